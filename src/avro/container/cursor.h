// A forward reader over a byte source that offers only positional reads: a
// storage handle (through the handle interface or the handle enum), a memory
// buffer, or bytes in memory. Small reads of container framing are served
// from one chunk of at most 65,536 bytes; longer runs go straight from the
// source into their result; skipped bytes are never read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::iobase {
class IOHandle;
class IOBase;
}  // namespace tessmar::iobase
namespace tessmar::holder {
class Buffer;
}

namespace tessmar::avro::container {

/// The most bytes one refill reads.
inline constexpr std::uint64_t kChunkSize = 65'536;
/// The bound of `read_bytes` and of header keys and values.
inline constexpr std::uint64_t kHeaderStringBound = 67'108'864;

/// Bytes held in memory by the caller, as a source.
struct MemorySource {
  std::string_view bytes;
};

/// A cursor over one source, which it borrows; `end` is the source's size
/// when the cursor was made.
template <class Source>
struct ByteCursor {
  explicit ByteCursor(const Source& source);
  const Source* source;
  std::string buffer;
  std::uint64_t buffer_start = 0;
  std::uint64_t position = 0;
  std::uint64_t end = 0;
};

/// One zigzag long of at most ten bytes.
template <class Source>
Result<std::int64_t> read_varint(ByteCursor<Source>& cursor);
/// A non-negative length not above `max`.
template <class Source>
Result<std::uint64_t> read_length(ByteCursor<Source>& cursor, std::uint64_t max);
/// A length of at most 67,108,864 and that many bytes.
template <class Source>
Result<std::string> read_bytes(ByteCursor<Source>& cursor);
/// Exactly `n` bytes; too few before `end` leaves the position unchanged.
template <class Source>
Result<std::string> read_exact(ByteCursor<Source>& cursor, std::uint64_t n);
/// Moves past `n` bytes without reading them.
template <class Source>
Status skip(ByteCursor<Source>& cursor, std::uint64_t n);
/// Reads the chunk at the position into the buffer.
template <class Source>
Status refill(ByteCursor<Source>& cursor);

#define TESSMAR_AVRO_CURSOR_EXTERN(Source)                                             \
  extern template struct ByteCursor<Source>;                                           \
  extern template Result<std::int64_t> read_varint(ByteCursor<Source>&);               \
  extern template Result<std::uint64_t> read_length(ByteCursor<Source>&, std::uint64_t); \
  extern template Result<std::string> read_bytes(ByteCursor<Source>&);                 \
  extern template Result<std::string> read_exact(ByteCursor<Source>&, std::uint64_t);  \
  extern template Status skip(ByteCursor<Source>&, std::uint64_t);                     \
  extern template Status refill(ByteCursor<Source>&);
TESSMAR_AVRO_CURSOR_EXTERN(iobase::IOHandle)
TESSMAR_AVRO_CURSOR_EXTERN(iobase::IOBase)
TESSMAR_AVRO_CURSOR_EXTERN(holder::Buffer)
TESSMAR_AVRO_CURSOR_EXTERN(MemorySource)
#undef TESSMAR_AVRO_CURSOR_EXTERN

}  // namespace tessmar::avro::container
