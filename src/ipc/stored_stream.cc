#include "ipc/stored_stream.h"

#include <arrow/buffer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/coding_stream.h"
#include "ipc/message_scan_internal.h"

namespace tessmar::ipc {
namespace {

using internal::ipc_error;

ArrowRecordError core(Error error) { return ArrowRecordError::from_core(std::move(error)); }

ArrowRecordError truncated_value() {
  return core(err::Io{IoError::with_message(IoKind::UnexpectedEof, "truncated IPC stream value")});
}

RecordStatus advance(std::uint64_t& position, std::uint64_t by) {
  if (position > std::numeric_limits<std::uint64_t>::max() - by) return ipc_error("IPC stream offset exceeds u64::MAX");
  position += by;
  return {};
}

// Up to `buffer.size()` bytes at the position, fewer only where the handle
// ends; the position moves on by what was read.
RecordResult<std::size_t> pread_some(const iobase::IOHandle& handle, std::uint64_t& position, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = handle.pread(position, buffer.subspan(filled));
    if (!n.ok()) {
      if (iobase::is_interrupted(n.error())) continue;
      return core(std::move(n).error());
    }
    if (*n == 0) break;
    const std::size_t got = std::min(*n, buffer.size() - filled);
    TM_TRY(advance(position, got));
    filled += got;
  }
  return filled;
}

// Fills the buffer by positional reads: false when the handle ends before
// its first byte, "truncated IPC stream value" when it ends inside it.
RecordResult<bool> pread_exact(const iobase::IOHandle& handle, std::uint64_t& position, std::span<char> buffer) {
  TM_ASSIGN_OR_RETURN(const std::size_t filled, pread_some(handle, position, buffer));
  if (filled == buffer.size()) return true;
  if (filled == 0) return false;
  return truncated_value();
}

using Scan = RecordResult<IpcStreamSummary> (*)(std::unique_ptr<iobase::ByteReader>);

// The sequential scan of a handle's byte stream, decoded when coded. A coded
// stream with no byte at all answers an empty summary without a decoder.
RecordResult<IpcStreamSummary> scan_byte_stream(const iobase::IOHandle& handle, Scan scan) {
  auto stream = handle.pstream_bytes(0, kStreamBatchSize);
  if (!stream.ok()) return core(std::move(stream).error());
  const ContentCoding coding = handle.codec();
  if (coding == ContentCoding::Identity) {
    return scan(std::make_unique<iobase::ByteStreamReader>(std::move(*stream)));
  }
  auto first = stream->next_batch();
  if (!first.ok()) return core(std::move(first).error());
  if (!first->has_value()) return IpcStreamSummary{};
  auto raw = std::make_unique<iobase::PrefixedReader>(std::move(**first),
                                                      std::make_unique<iobase::ByteStreamReader>(std::move(*stream)));
  return scan(coding::decoder(coding, std::move(raw)));
}

// The metadata bytes read in one go with a message's prefix, at most. The
// messages of a stream repeat in a pattern of equal metadata lengths (a
// dictionary, then a batch, then a dictionary...), so the length that last
// followed a message of the same header type is read along and a message
// costs one positional read; a shorter metadata reads the difference into
// its body, never more than this.
constexpr std::uint64_t kMaxReadAhead = internal::kMetadataChunk;

std::uint32_t word_at(const char* bytes) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

RecordResult<IpcStreamSummary> positional_scan(const iobase::IOHandle& handle) {
  const std::uint64_t size = handle.size();
  std::uint64_t position = 0;
  internal::MessageScan state(internal::ScanMode::Count);
  std::shared_ptr<arrow::ResizableBuffer> metadata;
  std::vector<char> window;
  // By the header type of the message before: the metadata length that
  // followed it last (0 while unknown or past the bound).
  std::array<std::uint64_t, 4> followed{};
  std::optional<std::uint8_t> before;
  // The metadata bytes of the last batch or dictionary that verified, and
  // their fields. The batches of a stream often repeat their metadata byte
  // for byte, and the checks answer for the bytes alone: the same bytes
  // again are counted without verifying or copying them once more.
  std::string verified;
  internal::MessageFields verified_fields;
  while (true) {
    const std::uint64_t ahead = before ? followed[*before] : 0;
    // The prefix, a continuation marker and a length word (or a length
    // word alone), then the metadata bytes read along.
    window.resize(8 + ahead);
    const std::uint64_t start = position;
    TM_ASSIGN_OR_RETURN(const std::size_t got, pread_some(handle, position, window));
    if (got == 0) return state.at_input_end();
    if (got < 4) return truncated_value();
    std::uint32_t length = word_at(window.data());
    if (start == 0 && length == internal::kFeatherV1Magic) return internal::feather_v1_refused();
    std::size_t prefix = 4;
    if (length == internal::kContinuationMarker) {
      if (got == 4) return ipc_error("truncated IPC continuation-marker prefix");
      if (got < 8) return truncated_value();
      length = word_at(window.data() + 4);
      prefix = 8;
    }
    if (length == 0) return state.at_end_marker();
    position = start + prefix;
    // The length is held against the bytes left before anything is allocated.
    const std::uint64_t left = position < size ? size - position : 0;
    if (length > left) {
      if (left == 0) return ipc_error("IPC message metadata ends past the stream");
      return truncated_value();
    }
    if (length > internal::kMaxMetadataLength) return internal::metadata_too_long(length);
    const std::size_t held = std::min<std::size_t>(got - prefix, length);
    const char* read_along = window.data() + prefix;
    internal::MessageStep step;
    if (held == length && length == verified.size() && std::memcmp(read_along, verified.data(), length) == 0) {
      TM_TRY(advance(position, held));
      TM_ASSIGN_OR_RETURN(step, state.on_verified(verified_fields));
    } else {
      // One buffer serves every message; each message is done with before the next.
      if (metadata == nullptr) {
        TM_ASSIGN_OR_RETURN(metadata, internal::metadata_buffer(length));
      } else {
        TM_TRY(internal::grow_metadata_buffer(*metadata, length));
      }
      char* into = reinterpret_cast<char*>(metadata->mutable_data());
      std::copy_n(read_along, held, into);
      TM_TRY(advance(position, held));
      if (held < length) {
        TM_ASSIGN_OR_RETURN(const bool any, pread_exact(handle, position, {into + held, length - held}));
        if (!any) {
          if (held == 0) return ipc_error("IPC message metadata ends past the stream");
          return truncated_value();
        }
      }
      internal::MessageFields fields;
      TM_ASSIGN_OR_RETURN(step, state.on_message(metadata, fields));
      if (length <= kMaxReadAhead &&
          (fields.header_type == internal::kHeaderDictionaryBatch ||
           fields.header_type == internal::kHeaderRecordBatch)) {
        verified.assign(into, length);
        verified_fields = fields;
      }
    }
    if (position > std::numeric_limits<std::uint64_t>::max() - step.body_length ||
        position + step.body_length > size) {
      return ipc_error("IPC message body ends past the stream");
    }
    position += step.body_length;
    if (before) followed[*before] = length <= kMaxReadAhead ? length : 0;
    before.reset();
    if (step.header_type < followed.size()) before = step.header_type;
  }
}

// The metadata of blocks whose metadata ends within this many bytes of the
// first one's start comes in one read; a block farther off is read alone.
constexpr std::uint64_t kBlockWindow = 64 * 1024;
// A block's metadata longer than this is left to the general reader.
constexpr std::int64_t kMaxBlockMetadata = 16 * internal::kMetadataChunk;

bool multiple_of_8(std::int64_t value) { return (value & 7) == 0; }

// The footer flatbuffer of a stored IPC file of `size` bytes; none when the
// file does not end in one of a length the readers take.
std::optional<std::string> read_file_footer(const iobase::IOHandle& handle, std::uint64_t size) {
  constexpr std::uint64_t kTail = 10;  // the footer's length word and "ARROW1"
  constexpr std::uint64_t kHead = 8;   // "ARROW1" and its padding
  if (size < kHead + kTail || size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  std::array<char, kTail> tail{};
  if (!handle.pread_exact(size - kTail, tail).ok() || std::string_view(tail.data() + 4, 6) != "ARROW1") {
    return std::nullopt;
  }
  const std::uint32_t footer_length = word_at(tail.data());
  if (footer_length == 0 || footer_length > size - kHead - kTail ||
      footer_length > static_cast<std::uint64_t>(kMaxBlockMetadata) * 64) {
    return std::nullopt;
  }
  std::string footer(footer_length, '\0');
  if (!handle.pread_exact(size - kTail - footer_length, footer).ok()) return std::nullopt;
  return footer;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_file_footer_metadata(const iobase::IOHandle& handle,
                                                                           std::uint64_t size) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::optional<std::string> footer = read_file_footer(handle, size);
  if (!footer ||
      !internal::read_footer_custom_metadata(reinterpret_cast<const std::uint8_t*>(footer->data()), footer->size(),
                                             pairs)) {
    pairs.clear();
  }
  return pairs;
}

std::optional<std::uint64_t> count_file_rows(const iobase::IOHandle& handle, std::uint64_t size) {
  using Blocks = std::vector<internal::FileBlock>;
  const std::optional<std::string> read = read_file_footer(handle, size);
  if (!read) return std::nullopt;
  const std::string& footer = *read;
  Blocks blocks;
  if (!internal::read_footer_record_blocks(reinterpret_cast<const std::uint8_t*>(footer.data()), footer.size(),
                                           blocks)) {
    return std::nullopt;
  }
  const auto file_size = static_cast<std::int64_t>(size);
  // Every block is checked as the general reader checks it before any read.
  for (const internal::FileBlock& block : blocks) {
    if (!multiple_of_8(block.offset) || !multiple_of_8(block.metadata_length) || !multiple_of_8(block.body_length) ||
        block.offset < 0 || block.metadata_length < 8 || block.metadata_length > kMaxBlockMetadata ||
        block.body_length < 0 || block.offset > file_size - block.metadata_length ||
        block.body_length > file_size - block.offset - block.metadata_length) {
      return std::nullopt;
    }
  }
  std::string window;
  std::int64_t window_start = 0;
  std::int64_t rows = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const internal::FileBlock& block = blocks[i];
    const std::int64_t end = block.offset + block.metadata_length;
    if (block.offset < window_start || end > window_start + static_cast<std::int64_t>(window.size())) {
      // Read along the metadata of the blocks that follow close behind.
      std::int64_t read_end = end;
      for (std::size_t j = i + 1; j < blocks.size(); ++j) {
        const std::int64_t next_end = blocks[j].offset + blocks[j].metadata_length;
        if (blocks[j].offset < block.offset || next_end - block.offset > static_cast<std::int64_t>(kBlockWindow)) break;
        read_end = std::max(read_end, next_end);
      }
      window.resize(static_cast<std::size_t>(read_end - block.offset));
      window_start = block.offset;
      if (!handle.pread_exact(static_cast<std::uint64_t>(window_start), window).ok()) return std::nullopt;
    }
    const char* bytes = window.data() + (block.offset - window_start);
    // The framing the writers use: the continuation marker and a length that
    // fills the block's metadata exactly.
    if (word_at(bytes) != internal::kContinuationMarker ||
        std::int64_t{word_at(bytes + 4)} + 8 != block.metadata_length) {
      return std::nullopt;
    }
    const auto* metadata = reinterpret_cast<const std::uint8_t*>(bytes + 8);
    const auto metadata_size = static_cast<std::size_t>(block.metadata_length - 8);
    internal::MessageFields fields;
    if (!internal::read_fields(metadata, metadata_size, fields) || fields.header_type != internal::kHeaderRecordBatch ||
        !fields.has_header || fields.body_length != block.body_length || fields.record_batch_length < 0 ||
        !internal::arrow_opens_message(metadata, metadata_size) ||
        rows > std::numeric_limits<std::int64_t>::max() - fields.record_batch_length) {
      return std::nullopt;
    }
    rows += fields.record_batch_length;
  }
  return static_cast<std::uint64_t>(rows);
}

RecordResult<std::optional<std::uint32_t>> read_u32_at(const iobase::IOHandle& handle, std::uint64_t& position) {
  std::array<char, 4> word{};
  TM_ASSIGN_OR_RETURN(const bool any, pread_exact(handle, position, word));
  if (!any) return std::optional<std::uint32_t>();
  const auto* b = reinterpret_cast<const std::uint8_t*>(word.data());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

RecordResult<std::shared_ptr<arrow::Schema>> read_stream_schema(const iobase::IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(IpcStreamSummary summary, scan_byte_stream(handle, &IpcStreamReader::read_schema));
  return std::move(summary.schema);
}

RecordResult<IpcStreamSummary> scan_stored_stream(const iobase::IOHandle& handle) {
  if (handle.codec() != ContentCoding::Identity) return scan_byte_stream(handle, &IpcStreamReader::count_rows);
  return positional_scan(handle);
}

Result<std::uint64_t> count_stream_rows(const iobase::IOHandle& handle) {
  auto summary = scan_stored_stream(handle);
  if (!summary.ok()) return summary.error().into_error();
  return summary->row_count;
}

RecordResult<std::unique_ptr<iobase::ByteReader>> buffered_prefix_reader(std::unique_ptr<iobase::ByteReader> source,
                                                                         ContentCoding coding) {
  auto buffered = std::make_unique<iobase::BufferedReader>(std::move(source), kPrefixSourceBuffer);
  if (coding != ContentCoding::Identity) {
    // No stored byte at all is no stream, coded or not; a coded payload
    // that begins and is cut off still fails as its decoder says.
    auto first = buffered->fill_buf();
    if (!first.ok()) return core(std::move(first).error());
    if (first->empty()) return std::unique_ptr<iobase::ByteReader>();
  }
  std::unique_ptr<iobase::ByteReader> inner = std::move(buffered);
  if (coding != ContentCoding::Identity) inner = std::make_unique<coding::CodingReader>(coding, std::move(inner));
  std::string look_ahead(kLookAhead, '\0');
  auto filled = inner->read_full(look_ahead);
  if (!filled.ok()) {
    Error error = std::move(filled).error();
    if (error.kind() != ErrorKind::Io) error = err::Io{IoError::with_message(IoKind::Other, error.display())};
    return core(std::move(error));
  }
  if (*filled == 0) return std::unique_ptr<iobase::ByteReader>();
  look_ahead.resize(*filled);
  return std::unique_ptr<iobase::ByteReader>(
      std::make_unique<iobase::PrefixedReader>(std::move(look_ahead), std::move(inner)));
}

RecordResult<std::unique_ptr<iobase::ByteReader>> buffered_prefix_reader(std::shared_ptr<const iobase::IOHandle> handle,
                                                                         ContentCoding coding) {
  return buffered_prefix_reader(std::make_unique<iobase::HandleReader>(std::move(handle)), coding);
}

RecordResult<std::unique_ptr<iobase::ByteReader>> buffered_prefix_reader(std::string bytes, ContentCoding coding) {
  return buffered_prefix_reader(std::make_unique<iobase::OwnedMemoryReader>(std::move(bytes)), coding);
}

}  // namespace tessmar::ipc
