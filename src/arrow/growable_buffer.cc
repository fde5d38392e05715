#include "arrow/growable_buffer.h"

#include <arrow/memory_pool.h>

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arrow/pool.h"

namespace tessmar {

namespace {
constexpr std::int64_t kAlignment = 64;
constexpr std::int64_t kMinCapacity = 64;
constexpr std::int64_t kFourfoldFrom = std::int64_t{1} << 20;
// Past a quarter of a common last-level cache, most of a buffer is out of it.
constexpr std::int64_t kStreamFrom = std::int64_t{8} << 20;

// Copies bytes (a multiple of the alignment) between aligned buffers with
// stores that bypass the cache. A large buffer's old contents are mostly out
// of the cache and its next writes land past them, so caching the copy only
// evicts what the caller works on; the allocator's copy in a reallocation
// uses cached stores at these sizes and took twice as long (appends of 100 MiB
// columns, a third of their time).
void stream_copy(std::uint8_t* to, const std::uint8_t* from, std::int64_t bytes) {
#if defined(__SSE2__)
  for (std::int64_t i = 0; i < bytes; i += kAlignment) {
    const auto* in = reinterpret_cast<const __m128i*>(from + i);
    auto* out = reinterpret_cast<__m128i*>(to + i);
    const __m128i a = _mm_load_si128(in), b = _mm_load_si128(in + 1);
    const __m128i c = _mm_load_si128(in + 2), d = _mm_load_si128(in + 3);
    _mm_stream_si128(out, a);
    _mm_stream_si128(out + 1, b);
    _mm_stream_si128(out + 2, c);
    _mm_stream_si128(out + 3, d);
  }
  _mm_sfence();
#else
  std::memcpy(to, from, static_cast<std::size_t>(bytes));
#endif
}

// Capacities are padded to the alignment so bit writers may touch whole words.
std::int64_t padded(std::int64_t capacity) {
  if (capacity < 0 || capacity > INT64_MAX - kAlignment) throw std::bad_alloc();
  return (capacity + kAlignment - 1) / kAlignment * kAlignment;
}
}  // namespace

GrowableBuffer::GrowableBuffer() : arrow::ResizableBuffer(nullptr, 0), pool_(memory_pool()) {
  is_mutable_ = true;
  is_cpu_ = true;
}

GrowableBuffer::~GrowableBuffer() {
  if (capacity_ > 0) pool_->Free(bytes_, capacity_, kAlignment);
}

std::shared_ptr<GrowableBuffer> GrowableBuffer::with_capacity(std::int64_t capacity) {
  std::shared_ptr<GrowableBuffer> buffer(new GrowableBuffer());
  buffer->reserve_bytes(capacity);
  return buffer;
}

std::shared_ptr<GrowableBuffer> GrowableBuffer::with_size(std::int64_t size, std::int64_t capacity) {
  std::shared_ptr<GrowableBuffer> buffer = with_capacity(capacity > size ? capacity : size);
  buffer->size_ = size;
  return buffer;
}

std::shared_ptr<GrowableBuffer> GrowableBuffer::with_bits(std::uint64_t bits) {
  const std::int64_t bytes = bitmap_bytes(bits);
  std::shared_ptr<GrowableBuffer> buffer = with_size(bytes, bytes);
  if (bytes > 0) std::memset(buffer->bytes_, 0, static_cast<std::size_t>(bytes));
  return buffer;
}

void GrowableBuffer::reserve_bytes(std::int64_t capacity) {
  if (capacity < 0) throw std::bad_alloc();
  if (capacity <= capacity_) return;
  // Past 1 MiB a buffer grows fourfold: each growth copies what it holds
  // into pages the system must clear first, which costs more than the address
  // space of a capacity not yet written (no page backs it until then).
  const std::int64_t factor = capacity_ >= kFourfoldFrom ? 4 : 2;
  std::int64_t target = capacity_ > INT64_MAX / factor ? capacity : capacity_ * factor;
  if (target < capacity) target = capacity;
  if (target < kMinCapacity) target = kMinCapacity;
  target = padded(target);
  // The room asked for is what must fit; the growth beyond it only saves later
  // copies, so when the pool cannot give the grown size the exact one is tried.
  const std::int64_t needed = padded(capacity);
  if (!grow_to(target) && (target == needed || !grow_to(needed))) throw std::bad_alloc();
}

bool GrowableBuffer::grow_to(std::int64_t target) {
  if (capacity_ == 0 || capacity_ >= kStreamFrom) {
    // A large buffer moves by hand: mimalloc, the pool's allocator, grows no
    // block of these sizes in place, so its reallocation copies all the same.
    std::uint8_t* data = nullptr;
    if (!pool_->Allocate(target, kAlignment, &data).ok()) return false;
    if (capacity_ > 0) {
      stream_copy(data, bytes_, capacity_);
      pool_->Free(bytes_, capacity_, kAlignment);
    }
    bytes_ = data;
  } else if (!pool_->Reallocate(capacity_, target, kAlignment, &bytes_).ok()) {
    return false;
  }
  data_ = bytes_;
  capacity_ = target;
  return true;
}

void GrowableBuffer::resize_bytes(std::int64_t size) {
  reserve_bytes(size);
  size_ = size;
}

arrow::Status GrowableBuffer::Resize(const int64_t new_size, bool /*shrink_to_fit*/) {
  try {
    resize_bytes(new_size);
  } catch (const std::bad_alloc&) {
    return arrow::Status::OutOfMemory("growable buffer of ", new_size, " bytes");
  }
  return arrow::Status::OK();
}

arrow::Status GrowableBuffer::Reserve(const int64_t new_capacity) {
  try {
    reserve_bytes(new_capacity);
  } catch (const std::bad_alloc&) {
    return arrow::Status::OutOfMemory("growable buffer of ", new_capacity, " bytes");
  }
  return arrow::Status::OK();
}

GrowableBuffer* GrowableBuffer::sole(const std::shared_ptr<arrow::Buffer>& buffer) {
  if (!buffer || buffer.use_count() != 1) return nullptr;
  auto* own = dynamic_cast<GrowableBuffer*>(buffer.get());
  if (own == nullptr || !own->is_mutable() || own->parent() != nullptr) return nullptr;
  return own;
}

std::int64_t bitmap_bytes(std::uint64_t bits) {
  if (bits > static_cast<std::uint64_t>(INT64_MAX) - 7) throw std::bad_alloc();
  return static_cast<std::int64_t>((bits + 7) / 8);
}

}  // namespace tessmar
