// Arrow IPC streams stored in storage handles: the declared schema, the row
// count (an uncoded stream jumps over its bodies by position), and the
// decoded reader, its first bytes read ahead, over which the stored-record
// readers open Arrow's IPC reader. A handle whose media type names a content
// coding (gzip, zlib, zstd) is decoded on the fly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coding/content_coding.h"
#include "error/record_result.h"
#include "iobase/io_handle.h"
#include "ipc/stream_scan.h"

namespace tessmar::ipc {

/// Batch size of every handle byte stream opened here (`DEFAULT_STREAM_BATCH_SIZE`).
inline constexpr std::size_t kStreamBatchSize = 65536;
/// The block size in which `buffered_prefix_reader` reads its source.
inline constexpr std::size_t kPrefixSourceBuffer = 1048576;
/// The bytes `buffered_prefix_reader` reads ahead.
inline constexpr std::size_t kLookAhead = 64;

/// The schema the stored stream declares; none when it holds no byte.
RecordResult<std::shared_ptr<arrow::Schema>> read_stream_schema(const iobase::IOHandle& handle);

/// The schema and row count of the whole stored stream. An uncoded stream is
/// scanned by position: framing and metadata are read, bodies never.
RecordResult<IpcStreamSummary> scan_stored_stream(const iobase::IOHandle& handle);

/// The row count of a stored IPC file of `size` bytes through its footer's
/// record-batch blocks: each block's metadata is read and verified, bodies
/// never, and the metadata of blocks that lie close together comes in one
/// read. None wherever the count cannot vouch for the answer the general
/// file reader would give (a block unaligned, past the file or unlike its
/// message, a read failing, a footer it does not know): the caller asks that
/// reader then, and its answer stands, failures included.
std::optional<std::uint64_t> count_file_rows(const iobase::IOHandle& handle, std::uint64_t size);

/// The custom metadata of a stored IPC file's footer, pairs in stored order;
/// empty where the footer holds none or is no footer the readers take.
std::vector<std::pair<std::string, std::string>> read_file_footer_metadata(const iobase::IOHandle& handle,
                                                                           std::uint64_t size);

/// The row count of the stored stream, its failure as a core error.
Result<std::uint64_t> count_stream_rows(const iobase::IOHandle& handle);

/// The little-endian word at a position, advancing it; none when the handle
/// ends there, "truncated IPC stream value" when it ends inside the word.
RecordResult<std::optional<std::uint32_t>> read_u32_at(const iobase::IOHandle& handle, std::uint64_t& position);

/// The reader `buffered_prefix_reader` answers: the look-ahead bytes, then
/// the inner reader.
using PrefixReader = iobase::PrefixedReader;

/// The decoded source read through a 1 MiB buffer with its first 64 bytes
/// read ahead; none when it holds no byte. The decoder is built at the first
/// read of the source. Look-ahead bytes and later bytes never share a read.
RecordResult<std::unique_ptr<iobase::ByteReader>> buffered_prefix_reader(std::unique_ptr<iobase::ByteReader> source,
                                                                         ContentCoding coding);
/// The same over a handle read by position from its start.
RecordResult<std::unique_ptr<iobase::ByteReader>> buffered_prefix_reader(std::shared_ptr<const iobase::IOHandle> handle,
                                                                         ContentCoding coding);
/// The same over bytes already held in memory.
RecordResult<std::unique_ptr<iobase::ByteReader>> buffered_prefix_reader(std::string bytes, ContentCoding coding);

}  // namespace tessmar::ipc
