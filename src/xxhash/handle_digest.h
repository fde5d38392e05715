// Digests of byte sources: the byte-value check and the streamed digests of
// storage handles, and the draining of a readable into a streaming state.
// One body each, over any handle (its `kind`, `url_text` and `pstream_bytes`)
// and any state that answers `write`.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "digest/digest.h"
#include "error/error.h"
#include "iobase/byte_stream.h"
#include "xxhash/xxhash.h"

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::digest {

/// The batch size of handle digests and the window of `write_reader`.
inline constexpr std::uint64_t kDigestWindow = 65536;

/// Passes a handle addressing one byte value (memory, file, unknown, or a
/// role inquiry that failed); refuses a container with `NotAtomic` naming
/// "digest", the handle's location and the role asked a second time.
Status require_byte_value(const iobase::IOHandle& handle);

/// The digest of every byte the handle presents, read in 64 KiB batches into
/// a fresh seed-0 state. A failed batch answers its error, never a digest.
Result<Digest> read_digest(const iobase::IOHandle& handle, DigestAlgorithm algorithm);

/// The digest of at most `length` bytes from `offset`; the check runs first,
/// a zero length opens no stream, and a window past the end is cut.
Result<Digest> read_range_digest(const iobase::IOHandle& handle, std::uint64_t offset, std::uint64_t length,
                                 DigestAlgorithm algorithm);

/// Drains a readable into a state through one 64 KiB window: interrupted
/// reads are retried, any other failure ends the call (what was fed stays).
/// Answers the bytes this call fed.
template <class State>
Result<std::uint64_t> write_reader(State& state, iobase::ByteReader& reader) {
  std::unique_ptr<char[]> window(new (std::nothrow) char[kDigestWindow]);
  if (window == nullptr) {
    return Error(err::Io{IoError::with_message(IoKind::OutOfMemory, "cannot allocate the 65536-byte reader window")});
  }
  const std::span<char> buffer(window.get(), kDigestWindow);
  std::uint64_t consumed = 0;
  for (;;) {
    auto n = reader.read_retrying(buffer);
    if (!n.ok()) return std::move(n).error();
    if (*n == 0) return consumed;
    if (*n > kDigestWindow) {
      return Error(err::Io{IoError::with_message(IoKind::InvalidData, "reader reported " + std::to_string(*n) +
                                                                          " bytes for a 65536-byte buffer")});
    }
    state.write(window.get(), *n);
    consumed += *n;
  }
}

}  // namespace tessmar::digest
