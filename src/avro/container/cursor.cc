/*
 * Serves small reads and long runs from any of four source kinds through one set of cursor
 * templates. Each read checks the request against `end`, then takes bytes from the buffer, after a
 * refill if needed, or straight from the source. Only `position` marks progress; `buffer_start`
 * ties the buffer to source offsets, so the buffer may lag behind after a skip or a long read, and
 * `covered` decides whether it is still usable. Length-prefixed data runs from `read_bytes`
 * through `read_length` and `read_varint` to `read_exact`.
 */
#include "avro/container/cursor.h"

#include <cstring>

#include "avro/container/format.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "iobase/allocation.h"
#include "iobase/io_handle.h"
#include "iobase/kind_support.h"

namespace tessmar::avro::container {
namespace {

// The size and the exact positional read of each source kind: handles
// through their own exact read, memory by copying.
std::uint64_t source_size(const iobase::IOHandle& source) { return source.size(); }
std::uint64_t source_size(const iobase::IOBase& source) { return source.size(); }
std::uint64_t source_size(const holder::Buffer& source) { return source.bytes().size(); }
std::uint64_t source_size(const MemorySource& source) { return source.bytes.size(); }

// An offset at or past the end counts as zero bytes available, which keeps the subtraction from
// wrapping. On a short read the available prefix is still copied before the error: 10 bytes read
// at offset 8 into a 4-byte destination copy 2 and report "got 2".
Status copy_exact(std::string_view bytes, std::uint64_t offset, std::span<char> dest) {
  const std::uint64_t have = offset >= bytes.size() ? 0 : std::min<std::uint64_t>(dest.size(), bytes.size() - offset);
  if (have > 0) std::memcpy(dest.data(), bytes.data() + offset, static_cast<std::size_t>(have));
  if (have < dest.size()) {
    return iobase::message_error(IoKind::UnexpectedEof, "expected " + std::to_string(dest.size()) +
                                                            " bytes at offset " + std::to_string(offset) + ", got " +
                                                            std::to_string(have));
  }
  return ok_status();
}

Status source_read(const iobase::IOHandle& source, std::uint64_t offset, std::span<char> dest) {
  return source.pread_exact(offset, dest);
}
Status source_read(const iobase::IOBase& source, std::uint64_t offset, std::span<char> dest) {
  return source.pread_exact(offset, dest);
}
Status source_read(const holder::Buffer& source, std::uint64_t offset, std::span<char> dest) {
  return copy_exact(source.bytes(), offset, dest);
}
Status source_read(const MemorySource& source, std::uint64_t offset, std::span<char> dest) {
  return copy_exact(source.bytes, offset, dest);
}

// A failed allocation comes back as an OutOfMemory error instead of going on to the read. A zero
// length returns an empty string without touching the source.
template <class Source>
Result<std::string> read_fresh(const Source& source, std::uint64_t offset, std::uint64_t n) {
  std::string out;
  if (auto refused = iobase::try_resize(out, n)) {
    return iobase::message_error(IoKind::OutOfMemory, std::move(*refused));
  }
  if (n > 0) TM_TRY(source_read(source, offset, std::span<char>(out.data(), out.size())));
  return out;
}

Error end_error(std::uint64_t position) {
  return container_error(position, "expected another byte, got the end of the container");
}

Error short_error(std::uint64_t position, std::uint64_t n, std::uint64_t remaining) {
  return container_error(position,
                         "expected " + std::to_string(n) + " bytes, got " + std::to_string(remaining) + " bytes");
}

template <class Source>
std::uint64_t remaining_of(const ByteCursor<Source>& cursor) {
  return cursor.position >= cursor.end ? 0 : cursor.end - cursor.position;
}

// True when the next `n` bytes all lie in the buffer. Comparing `n` with what is left after `at`
// avoids a sum that could overflow. With buffer_start 100, 50 buffered bytes and position 140,
// `at` is 40, so 10 bytes are covered and 11 are not.
template <class Source>
bool covered(const ByteCursor<Source>& cursor, std::uint64_t n) {
  if (cursor.position < cursor.buffer_start) return false;
  const std::uint64_t at = cursor.position - cursor.buffer_start;
  return at <= cursor.buffer.size() && n <= cursor.buffer.size() - at;
}

}  // namespace

template <class Source>
ByteCursor<Source>::ByteCursor(const Source& s) : source(&s), end(source_size(s)) {}

// Replaces the whole buffer and leaves `position` alone. The new bytes go into a separate string
// first, so a failed read leaves the old buffer and its `buffer_start` still matching each other.
template <class Source>
Status refill(ByteCursor<Source>& cursor) {
  const std::uint64_t n = std::min(kChunkSize, remaining_of(cursor));
  TM_ASSIGN_OR_RETURN(std::string fresh, read_fresh(*cursor.source, cursor.position, n));
  cursor.buffer = std::move(fresh);
  cursor.buffer_start = cursor.position;
  return ok_status();
}

// Gathers seven bits per byte, lowest group first, until a byte below 0x80, then undoes the
// zigzag. Bytes 0x96 0x01 give 22 + 128 = 150, which is 75; a single 0x03 gives -2. On an error
// the bytes already read stay consumed, unlike in `read_exact`.
template <class Source>
Result<std::int64_t> read_varint(ByteCursor<Source>& cursor) {
  if (cursor.position >= cursor.end) return end_error(cursor.position);
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    // `position` is below `end` here, so a successful refill holds at least one byte and the index
    // below is valid.
    if (!covered(cursor, 1)) TM_TRY(refill(cursor));
    const auto b = static_cast<unsigned char>(cursor.buffer[cursor.position - cursor.buffer_start]);
    cursor.position += 1;
    // Ten bytes use shifts 0 to 63. An eleventh would shift by 70, which is undefined for a 64-bit
    // value, so this test must come before the shift.
    if (shift > 63) return container_error(cursor.position, "expected a variable-length integer of at most 10 bytes");
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return static_cast<std::int64_t>((value >> 1) ^ (0 - (value & 1)));
    shift += 7;
    if (cursor.position >= cursor.end) return end_error(cursor.position);
  }
}

// Both errors carry the position after the varint, which stays consumed.
template <class Source>
Result<std::uint64_t> read_length(ByteCursor<Source>& cursor, std::uint64_t max) {
  TM_ASSIGN_OR_RETURN(const std::int64_t v, read_varint(cursor));
  if (v < 0) {
    return container_error(cursor.position, "expected a non-negative byte length, got " + std::to_string(v));
  }
  if (static_cast<std::uint64_t>(v) > max) {
    return container_error(cursor.position,
                           "expected at most " + std::to_string(max) + " bytes, got " + std::to_string(v));
  }
  return static_cast<std::uint64_t>(v);
}

// The length is bounded before `read_exact` allocates anything for it.
template <class Source>
Result<std::string> read_bytes(ByteCursor<Source>& cursor) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t n, read_length(cursor, kHeaderStringBound));
  return read_exact(cursor, n);
}

template <class Source>
Result<std::string> read_exact(ByteCursor<Source>& cursor, std::uint64_t n) {
  const std::uint64_t remaining = remaining_of(cursor);
  if (n > remaining) return short_error(cursor.position, n, remaining);
  if (n == 0) return std::string();
  // A refill starts at `position` and reads the smaller of a chunk and the remaining bytes, so it
  // always covers an `n` that passed the checks above. With a full chunk from offset 0 and
  // position 60,000, a 10,000-byte read finds only 5,536 buffered and refills from 60,000.
  if (n <= kChunkSize && !covered(cursor, n)) TM_TRY(refill(cursor));
  if (covered(cursor, n)) {
    std::string out(cursor.buffer.data() + (cursor.position - cursor.buffer_start), static_cast<std::size_t>(n));
    cursor.position += n;
    return out;
  }
  // Reached only when `n` exceeds kChunkSize, since the buffer never holds more than that. The
  // position moves only after the read succeeds.
  TM_ASSIGN_OR_RETURN(std::string out, read_fresh(*cursor.source, cursor.position, n));
  cursor.position += n;
  return out;
}

// Checking `n` against the remainder first means the addition can neither wrap nor pass `end`. The
// buffer is kept, so a short skip may land inside it and need no new read.
template <class Source>
Status skip(ByteCursor<Source>& cursor, std::uint64_t n) {
  const std::uint64_t remaining = remaining_of(cursor);
  if (n > remaining) return short_error(cursor.position, n, remaining);
  cursor.position += n;
  return ok_status();
}

// The template bodies live here, so each source type must be instantiated here and declared extern
// in the header. A new source also needs its own `source_size` and `source_read` overloads.
#define TESSMAR_AVRO_CURSOR_INSTANCE(Source)                                    \
  template struct ByteCursor<Source>;                                           \
  template Result<std::int64_t> read_varint(ByteCursor<Source>&);               \
  template Result<std::uint64_t> read_length(ByteCursor<Source>&, std::uint64_t); \
  template Result<std::string> read_bytes(ByteCursor<Source>&);                 \
  template Result<std::string> read_exact(ByteCursor<Source>&, std::uint64_t);  \
  template Status skip(ByteCursor<Source>&, std::uint64_t);                     \
  template Status refill(ByteCursor<Source>&);
TESSMAR_AVRO_CURSOR_INSTANCE(iobase::IOHandle)
TESSMAR_AVRO_CURSOR_INSTANCE(iobase::IOBase)
TESSMAR_AVRO_CURSOR_INSTANCE(holder::Buffer)
TESSMAR_AVRO_CURSOR_INSTANCE(MemorySource)
#undef TESSMAR_AVRO_CURSOR_INSTANCE

}  // namespace tessmar::avro::container
