// The record batches of a stored Arrow IPC stream: Arrow's stream reader
// decodes them, but every message it sees was framed, bounded and verified
// here first, so no length read off the stream allocates more than the bytes
// really there and no unverified flatbuffer reaches the library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/ipc/options.h>

#include "error/record_result.h"
#include "iobase/byte_stream.h"

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace arrow {
class Buffer;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::ipc {

/// How `open_stream_reader` reads its source.
struct StreamReadOptions {
  /// The bytes the source holds when it knows them (an uncoded source):
  /// every length is held against the bytes left. Without it buffers grow
  /// as bytes arrive.
  std::optional<std::uint64_t> size;
  /// The top-level columns decoded, ascending; empty decodes every column.
  std::vector<int> included_fields;
  /// What the source reads through, kept as long as the reader.
  std::shared_ptr<const void> keep;
  /// The source's bytes when they are in memory: bodies are then slices of
  /// them, never copies.
  std::shared_ptr<arrow::Buffer> memory;
  /// An uncoded handle read by position from its start in place of
  /// `source` (`size` then holds its size): framing and metadata come
  /// through a small window, large bodies straight from the handle.
  std::shared_ptr<const iobase::IOHandle> handle;
};

/// The reader's batches, each fully validated before it is handed on (stored
/// bytes are outside data); a failure or an exception of a pull ends the
/// stream. `keep` lives as long as the reader, after the inner one.
std::shared_ptr<arrow::RecordBatchReader> validated_reader(std::shared_ptr<arrow::RecordBatchReader> inner,
                                                           std::shared_ptr<const void> keep);

/// Reads Arrow buffer bytes in order, sharing the buffer.
class BufferByteReader final : public iobase::ByteReader {
 public:
  explicit BufferByteReader(std::shared_ptr<arrow::Buffer> bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> dest) override;
  /// The next `n` bytes as a slice of the buffer (fewer at its end), passed over.
  std::shared_ptr<arrow::Buffer> take(std::uint64_t n);

 private:
  std::shared_ptr<arrow::Buffer> bytes_;
  std::uint64_t at_ = 0;
};

/// The options every read of stored IPC bytes decodes with: on the caller's
/// thread, from the system's pool, a buffer placed off its type's alignment
/// copied to an aligned one (the checks and kernels after the read load
/// values by type).
arrow::ipc::IpcReadOptions stored_read_options();

/// Opens Arrow's IPC stream reader over a decoded source (a stream in either
/// framing, or an IPC file read as the stream it holds after its magic). The
/// first message is read at once and must be the schema: "Expected schema
/// message, found empty stream.", "Expected a schema as the first message in
/// the stream, got: " and the type, "Failed to parse schema from message
/// header". Each pull answers one batch, fully validated, or fails ("Expected
/// a record batch, but found a schema", "Unsupported message header type in
/// IPC stream: '...'", the library's decoding errors) and ends the stream.
RecordResult<std::shared_ptr<arrow::RecordBatchReader>> open_stream_reader(std::unique_ptr<iobase::ByteReader> source,
                                                                           StreamReadOptions options);

}  // namespace tessmar::ipc
