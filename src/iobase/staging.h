// The staging step of copies: a byte stream drained into a file-system
// output stream.
#pragma once

#include <cstdint>

#include "error/error.h"
#include "iobase/stream.h"

namespace tessmar::fs {
class OutputStream;
}  // namespace tessmar::fs

namespace tessmar::iobase {

/// Drains the stream into the writer and answers the bytes written. A write
/// that takes nothing fails with "copy staging stream stopped" (`WriteZero`),
/// one that claims more than it was given with "copy staging stream
/// over-reported a write" (`InvalidData`); no write is retried.
Result<std::uint64_t> stage_stream(ByteStream& stream, fs::OutputStream& writer);

}  // namespace tessmar::iobase
