#include "holder/buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "iobase/allocation.h"
#include "holder/io_base.h"
#include "media/overwrite.h"

namespace tessmar::holder {
namespace {

Error buffer_error(std::string message) { return Error(err::Io{IoError::with_message(IoKind::Other, std::move(message))}); }

// Identities are numbered, not addresses: an address would leak the heap
// layout and repeat once storage is freed and reused.
std::atomic<std::uint64_t> g_next_identity{1};

Url make_identity() {
  const std::uint64_t n = g_next_identity.fetch_add(1, std::memory_order_relaxed);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(n));
  const std::string text = "mem://" + std::to_string(::getpid()) + "/0x" + hex;
  if (auto url = Url::parse(text); url.ok()) return std::move(url).value();
  return std::move(Url::parse("mem://0/0x0")).value();
}

// A copy of a few KiB whose target lies less than a cache line past its
// source, modulo the 4 KiB page, stalls its loads behind the stores it just
// made (4K aliasing in the string-move instruction the C library uses for
// such sizes): measured on AMD EPYC, 4 KiB take 1.4 us instead of 70 ns, up
// to about 512 KiB, where the library moves to other stores. A buffer that
// grows right after the caller's bytes object lands there on most writes of
// that object. A loop of 32-byte vector moves does not stall so (4 KiB in
// about 130 ns at any distance, where a bounce costs two copies, some 210
// ns), so such a copy goes through it where the processor has the moves,
// else through a bounce area half a page from both. Up to a page the vector
// loop also beats the string move at any distance, the target cached or not
// (4 KiB from a cached source in 45 to 70 ns against 60 to 115, or 90 to 150
// against 150 to 270 into memory out of the cache), so those copies take it
// too. Larger copies keep the string move: from about 8 KiB on it gains
// again, writing memory that is not cached without reading it first.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kAliasedBelow = 64;
constexpr std::size_t kBounceFrom = 2048;
constexpr std::size_t kBounceBelow = std::size_t{512} << 10;

// The pieces go through the library's copy: inlined with their bounded
// size, the compiler's own string-move loop is slower than the library's.
void* (*const volatile g_library_copy)(void*, const void*, std::size_t) = std::memcpy;

#if defined(__x86_64__) && defined(__GNUC__)
#define TESSMAR_BUFFER_VECTOR_COPY 1
__attribute__((target("avx2"))) void vector_copy(char* to, const char* from, std::size_t n) {
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
  }
  if (i < n) g_library_copy(to + i, from + i, n - i);
}

// Asked once, on the first aliased copy: the feature table is filled
// explicitly, as static initialisers may run before the library's own.
bool vector_moves() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

void copy_in(char* to, const char* from, std::size_t n) {
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::size_t ahead = (at(to) - at(from)) % kPage;
  const bool aliased = ahead != 0 && ahead < kAliasedBelow;
  if (n <= kBounceFrom || n >= kBounceBelow || (!aliased && n > kPage)) {
    std::memcpy(to, from, n);
    return;
  }
#if defined(TESSMAR_BUFFER_VECTOR_COPY)
  if (vector_moves()) {
    vector_copy(to, from, n);
    return;
  }
#endif
  if (!aliased) {
    std::memcpy(to, from, n);
    return;
  }
  alignas(64) char area[2 * kPage];
  const std::size_t wanted = (at(from) + kPage / 2) % kPage;
  char* bounce = area + (wanted + kPage - at(area) % kPage) % kPage;
  for (std::size_t done = 0; done < n; done += kPage) {
    const std::size_t piece = std::min(kPage, n - done);
    g_library_copy(bounce, from + done, piece);
    g_library_copy(to + done, bounce, piece);
  }
}

// The kept mapping, its size in its first bytes. Exchanged whole, so no
// two stores ever hold it; the exchange orders the giver's last writes
// before the taker's first.
constexpr std::size_t kKeptUpTo = std::size_t{32} << 20;
constexpr std::size_t kKeptWaste = 64;
std::atomic<char*> g_kept{nullptr};

void keep_or_unmap(char* data, std::size_t length) {
  if (length > kKeptUpTo) {
    ::munmap(data, length);
    return;
  }
  std::memcpy(data, &length, sizeof length);
  // The newest is kept: its pages are the likeliest still cached.
  if (char* before = g_kept.exchange(data, std::memory_order_acq_rel)) {
    std::size_t n = 0;
    std::memcpy(&n, before, sizeof n);
    ::munmap(before, n);
  }
}

// The kept mapping where it holds `wanted` bytes with no more than the
// allowed waste, and its length in `length`; else null.
char* take_kept(std::size_t wanted, std::size_t* length) {
  if (wanted < BlockStorage::kMappedFrom / kKeptWaste) return nullptr;
  if (g_kept.load(std::memory_order_relaxed) == nullptr) return nullptr;
  char* kept = g_kept.exchange(nullptr, std::memory_order_acq_rel);
  if (kept == nullptr) return nullptr;
  std::size_t n = 0;
  std::memcpy(&n, kept, sizeof n);
  if (n < wanted || n / kKeptWaste > wanted) {
    keep_or_unmap(kept, n);
    return nullptr;
  }
  *length = n;
  return kept;
}

char* map_pages(std::size_t length) {
  void* made = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (made == MAP_FAILED) return nullptr;
  // A hint: where the system has no huge pages, plain ones serve.
  ::madvise(made, length, MADV_HUGEPAGE);
  return static_cast<char*>(made);
}

}  // namespace

char* BlockStorage::grow(char* data, std::size_t allocated, std::size_t used, std::size_t wanted, std::size_t* grown) {
  // Only a store still in small storage takes the kept mapping: a mapped
  // one grows with no copy.
  if (allocated < kMappedFrom) {
    if (char* kept = take_kept(wanted, grown)) {
      if (used > 0) std::memcpy(kept, data, used);
      std::free(data);
      return kept;
    }
  }
  if (wanted < kMappedFrom) {
    void* moved = std::realloc(data, wanted);
    if (moved == nullptr) return nullptr;
    *grown = wanted;
    return static_cast<char*>(moved);
  }
  if (wanted > SIZE_MAX - kMappedFrom) return nullptr;
  const std::size_t length = (wanted + kMappedFrom - 1) / kMappedFrom * kMappedFrom;
  char* fresh = nullptr;
  if (allocated >= kMappedFrom) {
    void* moved = ::mremap(data, allocated, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    fresh = static_cast<char*>(moved);
  } else {
    fresh = map_pages(length);
    if (fresh == nullptr) return nullptr;
    if (used > 0) std::memcpy(fresh, data, used);
    std::free(data);
  }
  *grown = length;
  return fresh;
}

void BlockStorage::release(char* data, std::size_t allocated) {
  if (allocated >= kMappedFrom) {
    keep_or_unmap(data, allocated);
  } else {
    std::free(data);
  }
}

Buffer::Buffer(std::string_view bytes, std::optional<MediaType> declared)
    : bytes_(bytes), declared_(std::move(declared)) {}

Result<Buffer> Buffer::make(std::string_view data, std::optional<std::uint64_t> capacity) {
  Buffer buffer;
  if (capacity) TM_TRY(buffer.reserve(*capacity));
  TM_TRY(buffer.pwrite_all(0, data));
  return buffer;
}

Result<std::size_t> Buffer::pread(std::uint64_t offset, std::span<char> buffer) const {
  if (offset >= bytes_.size()) return std::size_t{0};
  const std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, n);
  return n;
}

Result<std::size_t> Buffer::pwrite(std::uint64_t offset, std::string_view data) {
  if (data.size() > UINT64_MAX - offset) return iobase::unaddressable(UINT64_MAX);
  const std::uint64_t end = offset + data.size();
  if (end > bytes_.size()) {
    // Only a gap before the offset is zeroed: the write covers the rest.
    const std::uint64_t gap_end = std::max<std::uint64_t>(offset, bytes_.size());
    // Most appends fit the capacity and need no call to grow.
    if (!bytes_.extend_in_place(end, gap_end)) {
      if (std::optional<std::string> reason = bytes_.try_resize(end, gap_end)) {
        return buffer_error("unable to grow the buffer to " + std::to_string(end) + " bytes: " + *reason);
      }
    }
  } else if (!data.empty()) {
    if (std::optional<std::string> reason = bytes_.try_own()) {
      return buffer_error("unable to copy the buffer's " + std::to_string(bytes_.size()) + " bytes: " + *reason);
    }
  }
  if (!data.empty()) copy_in(bytes_.data() + offset, data.data(), data.size());
  // Emptying the cell takes a locked exchange: only when it holds a type.
  if (inferred_.get() != nullptr) changed();
  return data.size();
}

Status Buffer::reserve(std::uint64_t capacity) {
  if (std::optional<std::string> reason = bytes_.try_reserve(capacity)) {
    return buffer_error("unable to reserve " + std::to_string(capacity) + " buffer bytes: " + *reason);
  }
  return ok_status();
}

Status Buffer::truncate(std::uint64_t size) {
  if (std::optional<std::string> reason = bytes_.try_resize(size, size)) {
    return buffer_error("unable to grow the buffer to " + std::to_string(size) + " bytes: " + *reason);
  }
  changed();
  return ok_status();
}

Status Buffer::adopt_whole(iobase::SharedBytes data) {
  if (std::optional<std::string> reason = bytes_.try_adopt(data.bytes, std::move(data.owner))) {
    return buffer_error("unable to hold the buffer's " + std::to_string(data.bytes.size()) + " bytes: " + *reason);
  }
  changed();
  return ok_status();
}

Result<std::string> Buffer::read_range_bytes(std::uint64_t offset, std::uint64_t length) const {
  if (offset >= bytes_.size()) return std::string();
  const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
  std::string out;
  if (std::optional<std::string> reason = iobase::try_resize(out, n)) {
    return buffer_error("cannot allocate " + std::to_string(n) + " bytes to read: " + *reason);
  }
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return out;
}

const MediaType& Buffer::media_type() const {
  if (declared_) return *declared_;
  return sniff_once();
}

const MediaType& Buffer::sniff_once() const {
  return inferred_.get_or_init([&] { return MediaType::sniff(bytes()).value_or(MediaType()); });
}

std::optional<iobase::IOBase> Buffer::parent() const { return std::nullopt; }

Status Buffer::clear() {
  bytes_.clear();
  changed();
  return ok_status();
}

Status Buffer::remove(bool) {
  bytes_.release();
  changed();
  return ok_status();
}

Status Buffer::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                      const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Leaf>(*this, std::move(reader), options);
}

const Url& Buffer::identity() const { return identity_.get_or_init(make_identity); }

}  // namespace tessmar::holder
