// The message rules both IPC scans share: the sequential one over a byte
// reader and the positional one over a storage handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error/record_result.h"
#include "ipc/stream_scan.h"

namespace arrow {
class Buffer;
class ResizableBuffer;
namespace ipc {
class Message;
}  // namespace ipc
}  // namespace arrow

namespace tessmar::ipc::internal {

/// The continuation marker that precedes a length word.
inline constexpr std::uint32_t kContinuationMarker = 0xFFFFFFFFu;
/// The longest metadata a flatbuffer may be: longer ones are refused.
inline constexpr std::uint64_t kMaxMetadataLength = 2147483646u;
/// Metadata buffers start at this size and double as bytes arrive.
inline constexpr std::size_t kMetadataChunk = 64 * 1024;
/// The scratch buffer through which bodies are discarded.
inline constexpr std::size_t kScratchSize = 8192;

/// The first word of a Feather version 1 file ("FEA1"), a format of its own
/// before the Arrow IPC file: read as a legacy length prefix it would ask
/// for some 826 MB of metadata.
inline constexpr std::uint32_t kFeatherV1Magic = 0x31414546u;
/// The refusal of a Feather version 1 file.
ArrowRecordError feather_v1_refused();

/// The Arrow error of the IPC kind carrying a message (the `Arrow` kind).
ArrowRecordError ipc_error(std::string message);
/// "invalid IPC message metadata: " and the reason.
ArrowRecordError invalid_metadata(std::string reason);
/// The refusal of a metadata length past the flatbuffer limit.
ArrowRecordError metadata_too_long(std::uint64_t length);
/// A zero-filled metadata buffer of `size` bytes, or the allocation failure.
RecordResult<std::shared_ptr<arrow::ResizableBuffer>> metadata_buffer(std::int64_t size);
/// Grows a metadata buffer to `size` bytes, keeping what it holds.
RecordStatus grow_metadata_buffer(arrow::ResizableBuffer& buffer, std::int64_t size);

/// The message header types the IPC format defines.
inline constexpr std::uint8_t kHeaderNone = 0;
inline constexpr std::uint8_t kHeaderSchema = 1;
inline constexpr std::uint8_t kHeaderDictionaryBatch = 2;
inline constexpr std::uint8_t kHeaderRecordBatch = 3;

/// The name the IPC format gives a header type ("Schema", "Tensor", ...).
std::string header_type_name(std::uint8_t type);

/// The fields of a `Message` table the readers act on.
struct MessageFields {
  std::uint8_t header_type = kHeaderNone;
  bool has_header = false;
  std::int64_t body_length = 0;
  std::int64_t record_batch_length = 0;
};
/// Verifies the `Message` table under the scan's limits (depth 64, 1,000,000
/// tables) and reads its fields; false when it does not verify.
bool read_fields(const std::uint8_t* data, std::size_t size, MessageFields& out);

/// Whether the Arrow library opens a message's flatbuffer as it would from
/// a file: verified whole, its metadata version one it reads.
bool arrow_opens_message(const std::uint8_t* data, std::size_t size);

/// One block of an IPC file's footer, as stored.
struct FileBlock {
  std::int64_t offset = 0;
  std::int32_t metadata_length = 0;
  std::int64_t body_length = 0;
};
/// The record-batch blocks of an IPC file's footer flatbuffer, verified
/// under the scan's limits; false when it does not verify.
bool read_footer_record_blocks(const std::uint8_t* data, std::size_t size, std::vector<FileBlock>& out);
/// The custom metadata of an IPC file's footer flatbuffer, pairs in stored
/// order, verified under the scan's limits; false when it does not verify.
bool read_footer_custom_metadata(const std::uint8_t* data, std::size_t size,
                                 std::vector<std::pair<std::string, std::string>>& out);

/// One message's metadata of `length` bytes read from the reader, the buffer
/// growing as bytes arrive; "IPC message metadata ends past the stream" when
/// the reader ends before its first byte.
RecordResult<std::shared_ptr<arrow::Buffer>> read_message_metadata(iobase::ByteReader& reader, std::uint64_t length);

enum class ScanMode { Schema, Count };

/// What to do after one message: skip `body_length` bytes, or stop with the
/// summary (`read_schema` at the schema message).
struct MessageStep {
  std::uint64_t body_length = 0;
  bool stop = false;
  std::uint8_t header_type = kHeaderNone;
};

/// The state of one scan.
class MessageScan {
 public:
  explicit MessageScan(ScanMode mode) : mode_(mode) {}

  /// Verifies one message's metadata and acts on its header.
  RecordResult<MessageStep> on_message(const std::shared_ptr<arrow::Buffer>& metadata);
  /// The same, handing out the fields it read once the message verified.
  RecordResult<MessageStep> on_message(const std::shared_ptr<arrow::Buffer>& metadata, MessageFields& fields);
  /// Acts on a dictionary or record-batch message whose metadata bytes
  /// verified before: the checks answer for bytes alone, so they pass again.
  RecordResult<MessageStep> on_verified(const MessageFields& fields);
  /// The input ended where a prefix word would start.
  RecordResult<IpcStreamSummary> at_input_end();
  /// The end-of-stream marker was read.
  RecordResult<IpcStreamSummary> at_end_marker();
  /// The summary so far.
  IpcStreamSummary take() { return std::move(summary_); }

 private:
  RecordResult<MessageStep> act(const MessageFields& fields, const arrow::ipc::Message* message);

  ScanMode mode_;
  IpcStreamSummary summary_;
  bool seen_ = false;
};

}  // namespace tessmar::ipc::internal
