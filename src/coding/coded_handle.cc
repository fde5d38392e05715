/*
 * Presents the decoded form of another handle's bytes. A read is answered from value_ when the
 * plain bytes are held; otherwise source_at supplies a decoder, and keep parks it in cursor_ so
 * that the next forward read can go on from there. Changes go the other way: materialise decodes
 * the value into memory, the change marks it dirty, and publish encodes it whole for the inner
 * handle. Before stored bytes change here, forget_cursor drops the parked decoder and raises a
 * generation count that shuts out decoders still lent to streams.
 */
#include "coding/coded_handle.h"

#include <algorithm>
#include <cstring>

#include "coding/byte_buffer.h"
#include "coding/coding.h"
#include "coding/coding_stream.h"
#include "coding/decoding_source.h"
#include "holder/io_base.h"
#include "iobase/allocation.h"
#include "iobase/read_target.h"
#include "uri/uri.h"

namespace tessmar::coding {
namespace {

constexpr std::uint64_t kBatch = 65536;
// The most a whole decode reserves on the word of the stored bytes alone.
constexpr std::uint64_t kAnnouncedLimit = std::uint64_t{1} << 30;

}  // namespace

// The source of a stream the handle answers: when the stream is dropped the
// decoder goes back to the handle, so a reader that opens a stream per step
// still decodes the value once. Streams never outlive their handle.
class KeptSource final : public iobase::ByteSource {
 public:
  // The generation is noted when the stream opens, not when it is dropped, so keep can tell
  // whether the handle changed in between.
  KeptSource(const CodedHandle& owner, std::unique_ptr<DecodingSource> source)
      : owner_(&owner), source_(std::move(source)), generation_(owner.generation_) {}
  ~KeptSource() override { owner_->keep(std::move(source_), generation_); }
  Result<std::size_t> read(std::span<char> buffer) override { return source_->read(buffer); }

 private:
  const CodedHandle* owner_;
  std::unique_ptr<DecodingSource> source_;
  std::uint64_t generation_;
};

// HTTP's deflate is the zlib format (RFC 9110); raw DEFLATE is only read.
CodedHandle::CodedHandle(iobase::IOBase inner, ContentCoding coding, std::uint8_t level)
    : inner_(std::make_unique<iobase::IOBase>(std::move(inner))),
      media_(coding == ContentCoding::Identity ? inner_->media_type()
                                               : inner_->media_type().without_coding(
                                                     coding == ContentCoding::Deflate ? ContentCoding::Zlib : coding)),
      coding_(coding == ContentCoding::Deflate ? ContentCoding::Zlib : coding),
      raw_fallback_(coding == ContentCoding::Deflate),
      level_(std::min<std::uint8_t>(level, 9)) {}

// Two bytes are enough to look at, as that is the length of a zlib header. With a decoded value
// held the answer is false, because reads then no longer touch the stored bytes.
bool CodedHandle::reads_raw_deflate() const {
  if (!raw_fallback_ || value_.buffer) return false;
  Result<std::string> head = inner_->read_range_bytes(0, 2);
  return head.ok() && http_deflate_coding(*head) == ContentCoding::Deflate;
}

// Destruction does not publish: writes still pending in value_ are lost unless flush, close or
// publish ran before.
CodedHandle::~CodedHandle() { forget_cursor(); }

iobase::IOBase CodedHandle::take_inner() && {
  forget_cursor();
  return std::move(*inner_);
}

// Emptying the slot is not enough, since a decoder may be out in a KeptSource. If a stream opened
// at generation 3 and this call moves the handle to 4, keep sees 3 against 4 when the stream is
// dropped and discards its decoder. Unlike source_at and keep, this waits for the lock, because
// the old decoder must not stay in the slot.
void CodedHandle::forget_cursor() {
  ++generation_;
  std::lock_guard<std::mutex> lock(cursor_lock_);
  cursor_.reset();
}

Result<std::unique_ptr<DecodingSource>> CodedHandle::source_at(std::uint64_t position, bool& kept) const {
  kept = false;
  {
    // advance_to runs under this lock and may take a while. A second reader that finds it busy
    // does not wait but pays for a fresh decoder.
    std::unique_lock<std::mutex> lock(cursor_lock_, std::try_to_lock);
    if (lock.owns_lock() && cursor_ && cursor_->advance_to(position)) {
      kept = true;
      // Moving the pointer out empties the slot, so two readers cannot share one decoder. The
      // caller has to pass it to keep for it to be used again.
      return std::move(cursor_);
    }
  }
  // A fresh decoder is fed from stored byte 0 whatever the position, because a decoded offset does
  // not tell where to start in the encoded bytes.
  TM_ASSIGN_OR_RETURN(iobase::ByteStream encoded, inner_->pstream_bytes(0, kEncodedWindow));
  return std::make_unique<DecodingSource>(coding_, std::move(encoded), position, raw_fallback_);
}

// A decoder that is refused, or that finds the lock busy, is simply destroyed; the cost is a fresh
// decode later, not a wrong answer.
void CodedHandle::keep(std::unique_ptr<DecodingSource> source, std::uint64_t generation) const {
  if (source->failed() || generation != generation_) return;
  std::unique_lock<std::mutex> lock(cursor_lock_, std::try_to_lock);
  if (lock.owns_lock()) cursor_ = std::move(source);
}

Result<std::size_t> CodedHandle::streamed_read(std::uint64_t position, std::span<char> buffer) const {
  bool kept = false;
  TM_ASSIGN_OR_RETURN(std::unique_ptr<DecodingSource> source, source_at(position, kept));
  std::size_t total = 0;
  // A source may return less than asked, so reading goes on until the buffer is full or a read
  // gives 0. For a 100-byte buffer, reads of 60 and 40 answer 100; 60 and then 0 answer 60.
  while (total < buffer.size()) {
    Result<std::size_t> n = source->read(buffer.subspan(total));
    if (!n.ok()) {
      // The bytes before a failure are answered; the failure comes with the
      // next read, which decodes afresh and meets it again.
      if (total != 0) return total;
      return std::move(n).error();
    }
    if (*n == 0) break;
    total += std::min(*n, buffer.size() - total);
  }
  keep(std::move(source), generation_);
  return total;
}

std::optional<std::uint64_t> CodedHandle::announced_size() const {
  if (identity()) return std::nullopt;
  std::optional<std::string_view> stored = inner_->memory_bytes();
  if (!stored) return std::nullopt;
  std::optional<std::uint64_t> hint = decoded_size_hint(coding_, *stored);
  if (!hint) return std::nullopt;
  // A payload announcing 5 GiB yields 1 GiB here, which bounds what a false header can make a
  // caller reserve.
  return std::min<std::uint64_t>(*hint, kAnnouncedLimit);
}

Result<std::string> CodedHandle::decode_whole() const {
  std::string out;
  iobase::StringTarget target(out);
  TM_TRY(decode_into(target, UINT64_MAX));
  return out;
}

Status CodedHandle::decode_into(iobase::ReadTarget& out, std::uint64_t length) const {
  if (length == UINT64_MAX && coding_ == ContentCoding::Zstd) {
    // A whole frame held in memory that states its size decodes in one step
    // into the target: the streaming decoder would pass every byte through
    // its window first. A failure here is met again, and worded, below.
    std::optional<std::string_view> stored = inner_->memory_bytes();
    std::optional<std::uint64_t> size = stored ? decoded_size_hint(coding_, *stored) : std::nullopt;
    // A stated size of 0 is left to the streaming path, as are sizes above the limit.
    if (size && *size != 0 && *size <= kAnnouncedLimit) {
      TM_ASSIGN_OR_RETURN(char* at, out.resize(*size));
      ByteBuffer whole(at, static_cast<std::size_t>(*size));
      // Success needs all three checks. If the frame holds more than it stated, the buffer moves
      // to the heap and the target lacks the result; if it states 1000 bytes and yields 900, the
      // target is too long. Either way the streaming path below decodes again.
      if (decode(coding_, *stored, whole).ok() && whole.is_external() && whole.size() == *size) return ok_status();
    }
  }
  // What the stored bytes announce is only a first capacity, bounded; the
  // value grows as bytes arrive.
  const std::uint64_t first = std::min(length, std::max(announced_size().value_or(kEncodedWindow), kEncodedWindow));
  TM_ASSIGN_OR_RETURN(iobase::ByteStream encoded, inner_->pstream_bytes(0, kEncodedWindow));
  DecodingSource source(coding_, std::move(encoded), 0, raw_fallback_);
  return iobase::read_growing(out, length, first,
                              [&](std::uint64_t, std::span<char> room) { return source.read(room); });
}

// The buffer is set only once the whole decode has succeeded, so a failure leaves the handle
// streaming as before. Once it is set, reads stop using the cursor, which is why that is dropped
// first.
Status CodedHandle::materialise() {
  if (value_.buffer) return ok_status();
  forget_cursor();
  TM_ASSIGN_OR_RETURN(std::string out, decode_whole());
  value_.buffer = std::move(out);
  return ok_status();
}

Status CodedHandle::publish() {
  if (!value_.dirty) return ok_status();
  // Encoding comes first, so a failure here leaves both the stored bytes and the cursor untouched.
  // A dirty value is taken to have its buffer, which is dereferenced unchecked.
  TM_ASSIGN_OR_RETURN(std::string encoded, encode_all(coding_, *value_.buffer, level_));
  // The parked decoder was reading the bytes about to be replaced, so it must go before the write,
  // even if the write then fails.
  forget_cursor();
  TM_TRY(inner_->write_bytes(iobase::SharedBytes::adopt(std::move(encoded))));
  value_.dirty = false;
  return ok_status();
}

Result<std::size_t> CodedHandle::pread(std::uint64_t offset, std::span<char> buffer) const {
  if (identity()) return inner_->pread(offset, buffer);
  if (value_.buffer) {
    const std::string& held = *value_.buffer;
    // This check also keeps the subtraction below from wrapping. With 10 bytes held, offset 8 and
    // a 5-byte buffer, n is 2.
    if (offset >= held.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(buffer.size(), held.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), held.data() + offset, n);
    return n;
  }
  if (buffer.empty()) return std::size_t{0};
  return streamed_read(offset, buffer);
}

Result<iobase::ByteStream> CodedHandle::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  if (identity()) return inner_->pstream_bytes(position, batch_size);
  if (value_.buffer) {
    if (batch_size == 0) return iobase::zero_batch_size_error();
    return iobase::ByteStream::make(std::make_unique<iobase::SliceSource>(*value_.buffer, position), batch_size);
  }
  bool kept = false;
  TM_ASSIGN_OR_RETURN(std::unique_ptr<DecodingSource> source, source_at(position, kept));
  if (batch_size == 0) {
    // source_at emptied the slot, so a decoder taken from it goes back before the error is
    // returned. A fresh one is dropped.
    if (kept) keep(std::move(source), generation_);
    return iobase::zero_batch_size_error();
  }
  // The wrapper returns the decoder to the slot when the stream is destroyed, so it keeps a
  // pointer to this handle.
  return iobase::ByteStream::make(std::make_unique<KeptSource>(*this, std::move(source)), batch_size);
}

Result<std::size_t> CodedHandle::pwrite(std::uint64_t offset, std::string_view data) {
  if (identity()) return inner_->pwrite(offset, data);
  // The callback lets pwrite_decoded load the plain bytes into value_. Nothing is published here;
  // the inner handle sees the change at the next flush, close or publish.
  TM_ASSIGN_OR_RETURN(const std::uint64_t n, pwrite_decoded(value_, [this] { return materialise(); }, offset, data));
  return static_cast<std::size_t>(n);
}

// Without a held value the length is found by decoding everything in kBatch pieces and counting,
// so this costs a full pass.
Result<std::uint64_t> CodedHandle::try_size() const {
  if (identity()) return inner_->try_size();
  if (value_.buffer) return value_.buffer->size();
  bool kept = false;
  TM_ASSIGN_OR_RETURN(std::unique_ptr<DecodingSource> source, source_at(0, kept));
  std::uint64_t total = source->position();
  std::string scratch(kBatch, '\0');
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, source->read(std::span<char>(scratch.data(), scratch.size())));
    if (n == 0) break;
    if (total > UINT64_MAX - n) {
      return Error(err::Io{IoError::with_message(IoKind::Other, "decoded byte stream exceeds u64::MAX")});
    }
    total += n;
  }
  // The parked decoder now stands at the end of the value. A following read at an earlier offset
  // has to start afresh, even if a decoder in the middle was parked before the count.
  keep(std::move(source), generation_);
  return total;
}

std::uint64_t CodedHandle::size() const {
  Result<std::uint64_t> counted = try_size();
  return counted.ok() ? *counted : 0;
}

std::uint64_t CodedHandle::capacity() const {
  if (identity()) return inner_->capacity();
  if (value_.buffer) return std::max<std::uint64_t>(value_.buffer->capacity(), value_.buffer->size());
  return size();
}

Status CodedHandle::reserve(std::uint64_t capacity) {
  if (identity()) return inner_->reserve(capacity);
  TM_TRY(materialise());
  if (std::optional<std::string> reason = iobase::try_reserve(*value_.buffer, capacity)) {
    return Error(err::Io{IoError::with_message(
        IoKind::OutOfMemory, "unable to reserve " + std::to_string(capacity) + " decoded bytes: " + *reason)});
  }
  // The value is not marked dirty, since spare capacity changes no bytes and needs no publishing.
  return ok_status();
}

Status CodedHandle::truncate(std::uint64_t size) {
  if (identity()) return inner_->truncate(size);
  TM_TRY(materialise());
  // Growth is asked of the allocator fallibly: an end out of reach is refused, never an abort.
  if (std::optional<std::string> reason = iobase::try_resize(*value_.buffer, size)) {
    return Error(err::Io{IoError::with_message(IoKind::InvalidInput,
                                               "unable to hold " + std::to_string(size) + " decoded bytes: " + *reason)});
  }
  // Set only after the resize succeeded, so a refused size does not cause a rewrite of the stored
  // bytes.
  value_.dirty = true;
  return ok_status();
}

// A decoded value is the handle's own to change: only the bytes of an
// identity coding are shared.
std::optional<iobase::SharedBytes> CodedHandle::shared_memory_bytes() const {
  if (identity()) return inner_->shared_memory_bytes();
  return std::nullopt;
}

std::optional<std::string_view> CodedHandle::memory_bytes() const {
  if (identity()) return inner_->memory_bytes();
  if (value_.buffer) return std::string_view(*value_.buffer);
  return std::nullopt;
}

Result<std::string> CodedHandle::read_bytes() const {
  if (identity()) return inner_->read_bytes();
  if (value_.buffer) return *value_.buffer;
  return decode_whole();
}

Status CodedHandle::read_bytes_into(iobase::ReadTarget& out) const {
  if (identity()) return inner_->read_bytes_into(out);
  if (value_.buffer) return out.assign_copy(*value_.buffer);
  return decode_into(out, UINT64_MAX);
}

Result<iobase::Tail> CodedHandle::read_tail(std::uint64_t length) const {
  if (identity()) return inner_->read_tail(length);
  // The inner handle's tail would be encoded bytes, so the base class method is used on this
  // handle instead.
  return IOHandle::read_tail(length);
}

Status CodedHandle::read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const {
  if (identity()) return inner_->read_range_into(offset, length, out);
  // An empty range clears the target without creating a decoder, so it cannot meet a decoding
  // error.
  if (length == 0) return out.assign_copy({});
  if (value_.buffer) return iobase::read_held_into(*value_.buffer, offset, length, out);
  // The whole value asked for from its start: decoded in large windows.
  if (offset == 0 && length == UINT64_MAX) return decode_into(out, length);
  bool kept = false;
  TM_ASSIGN_OR_RETURN(std::unique_ptr<DecodingSource> source, source_at(offset, kept));
  // Grown as the bytes arrive, so a long range over a short value costs
  // what the value holds.
  TM_TRY(iobase::read_growing(out, length, std::min<std::uint64_t>(length, kBatch),
                              [&](std::uint64_t, std::span<char> room) { return source->read(room); }));
  // Reached only on success; a failed read returns above and drops its decoder.
  keep(std::move(source), generation_);
  return ok_status();
}

Result<std::unique_ptr<iobase::CommitHold>> CodedHandle::hold_for_commit(bool keeps_stored) {
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::CommitHold> held, inner_->hold_for_commit(keeps_stored));
  // A clean value is a copy that can be decoded again, so it is dropped and later reads see what
  // is stored by then. A dirty one is the sole copy of unpublished writes and must stay.
  if (!value_.dirty) {
    value_.buffer.reset();
    forget_cursor();
  }
  return held;
}

void CodedHandle::refresh_stored() const { inner_->refresh_stored(); }

Status CodedHandle::replace_whole(std::string_view data) {
  if (identity()) return inner_->write_bytes(data);
  TM_TRY(materialise());
  value_.buffer->assign(data);
  // Marked before publishing, so if the write fails the new bytes stay pending for another
  // attempt.
  value_.dirty = true;
  TM_TRY(publish());
  return inner_->flush();
}

Status CodedHandle::adopt_whole(iobase::SharedBytes data) {
  if (identity()) return inner_->write_bytes(std::move(data));
  return replace_whole(data.bytes);
}

Uri CodedHandle::uri() const { return inner_->uri(); }
std::optional<Url> CodedHandle::url() const { return inner_->url(); }
bool CodedHandle::has_fs_binding() const { return inner_->has_fs_binding(); }
const fs::FsBinding* CodedHandle::fs_binding() const { return inner_->fs_binding(); }

const fs::FsBinding* CodedHandle::copy_binding() const {
  return identity() ? inner_->copy_binding() : nullptr;
}

const MediaType& CodedHandle::media_type() const { return identity() ? inner_->media_type() : media_; }

void CodedHandle::set_media_type(MediaType media_type) {
  if (identity()) {
    inner_->set_media_type(std::move(media_type));
  } else {
    media_ = std::move(media_type);
  }
}

Status CodedHandle::flush() {
  // Publishing must come first, or the inner flush would miss the bytes still waiting here.
  if (!identity()) TM_TRY(publish());
  return inner_->flush();
}

Status CodedHandle::open() {
  TM_TRY(inner_->open());
  if (identity()) return ok_status();
  return materialise();
}

// With a coding, being opened means holding the decoded value, so reserve or truncate also makes
// this true without a call to open.
bool CodedHandle::opened() const { return identity() ? inner_->opened() : value_.buffer.has_value(); }

Status CodedHandle::close() {
  if (!identity()) {
    // A failure returns before the buffer is reset, so pending writes survive and close can be
    // called again.
    TM_TRY(publish());
    value_.buffer.reset();
    forget_cursor();
  }
  return inner_->close();
}

std::optional<iobase::IOBase> CodedHandle::parent() const { return inner_->parent(); }
Result<iobase::IOBase> CodedHandle::joinpath(std::string_view path) const { return inner_->joinpath(path); }
IOKind CodedHandle::kind() const { return inner_->kind(); }
bool CodedHandle::is_container() const { return inner_->is_container(); }

bool CodedHandle::is_atomic() const {
  if (identity()) return inner_->is_atomic();
  if (media_.is_tabular() || media_.is_directory()) return false;
  return !is_container();
}

// Pending writes are discarded along with the held value; otherwise a later flush could write the
// old content back. They are gone even if the inner call fails.
Status CodedHandle::clear() {
  forget_cursor();
  value_ = DecodedValue{};
  return inner_->clear();
}

Status CodedHandle::remove(bool recursive) {
  forget_cursor();
  value_ = DecodedValue{};
  return inner_->remove(recursive);
}


}  // namespace tessmar::coding
