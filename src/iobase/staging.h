// The staging step of copies: a byte stream drained into a file-system
// output stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error/error.h"
#include "iobase/stream.h"

namespace tessmar::fs {
class FileSystem;
class OutputStream;
struct FsBinding;
}  // namespace tessmar::fs

namespace tessmar::iobase {

/// The location a copy stages through: the path "copy-stage" on the given
/// in-memory file system, with the caller's URI text when given.
Result<fs::FsBinding> copy_stage_location(std::shared_ptr<fs::FileSystem> filesystem, std::optional<std::string> uri);

/// Drains the stream into the writer and answers the bytes written. A write
/// that takes nothing fails with "copy staging stream stopped" (`WriteZero`),
/// one that claims more than it was given with "copy staging stream
/// over-reported a write" (`InvalidData`); no write is retried.
Result<std::uint64_t> stage_stream(ByteStream& stream, fs::OutputStream& writer);

}  // namespace tessmar::iobase
