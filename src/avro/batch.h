// Avro container blocks decoded straight into Arrow record batches: one
// column builder per kept field of the writer's record, the per-row walk,
// the block frames, and the readers that cut the rows into batches on the
// calling thread or over ranges of blocks on worker threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "avro/container/format.h"
#include "avro/schema.h"
#include "codec/decode_limits.h"
#include "error/error.h"

namespace arrow {
class Array;
class Buffer;
class DataType;
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar {
class MediaType;
}  // namespace tessmar

namespace tessmar::avro::datum {
struct DatumCursor;
struct DecodeContext;
}  // namespace tessmar::avro::datum

namespace tessmar::avro::batch {

/// The rows of a full batch when the options name none.
inline constexpr std::uint64_t DEFAULT_RECORD_BATCH_ROW_SIZE = 65'536;
/// The least stored payload worth reading over worker threads.
inline constexpr std::uint64_t kParallelPayloadFloor = 1'048'576;

/// "expected the arrow shape of an Avro {kind}, got {type}".
Error arrow_shape_error(AvroKind kind, const ::arrow::DataType& type);

/// One column under construction: Avro datums of one schema node appended
/// straight into Arrow buffers. The append of each node is chosen when the
/// builder is made, so a row costs one call per column.
class AvroColumnBuilder {
 public:
  /// The builder of a node whose column has the Arrow type `type`; nested
  /// types are taken from `type`, leaves follow the Avro kind.
  static Result<std::unique_ptr<AvroColumnBuilder>> make(const AvroNode& node, const AvroNamedTypes& named,
                                                         const std::shared_ptr<::arrow::DataType>& type);
  virtual ~AvroColumnBuilder();

  /// Reads one datum at the cursor and appends it, one node of `budget` spent first.
  virtual Status append_datum(datum::DatumCursor& cursor, std::uint64_t max_nodes, std::uint64_t& budget) = 0;
  /// Appends a null row (an empty value under the null bit).
  virtual Status append_null() = 0;
  /// The rows since the last finish as one array; the builder is empty afterwards.
  virtual Result<std::shared_ptr<::arrow::Array>> finish() = 0;
};

/// The decoder of one container's rows into Arrow columns: a builder per kept
/// field of the writer's root record and a skip for every other field.
class BatchDecoder {
 public:
  /// Columns are the root field's children; `columns` keeps the fields whose
  /// names equal one of them after ASCII case folding (all when none is given).
  static Result<BatchDecoder> make(const AvroSchema& writer, std::string_view root_name,
                                   const std::optional<std::vector<std::string>>& columns);
  BatchDecoder(BatchDecoder&&) noexcept;
  BatchDecoder& operator=(BatchDecoder&&) noexcept;
  ~BatchDecoder();

  /// One row at the cursor under a fresh node budget.
  Status decode_row(const datum::DecodeContext& context, datum::DatumCursor& cursor);
  /// The rows decoded since the last batch, `rows` of them, as a batch.
  Result<std::shared_ptr<::arrow::RecordBatch>> finish_batch(std::int64_t rows);
  /// Whether any field is walked at all (a root record of no fields walks none).
  bool has_slots() const;
  const std::shared_ptr<::arrow::Schema>& schema() const;

  struct Slot;

 private:
  BatchDecoder() = default;
  std::vector<Slot> slots_;
  std::shared_ptr<::arrow::Schema> schema_;
};

/// A block's frame: its declared rows and its payload as stored.
struct BlockFrame {
  std::uint64_t rows = 0;
  std::string_view payload;
};

/// The frame at the cursor: the count, the payload, then the marker, the
/// count checked against `max_nodes` only once the marker matched.
Result<BlockFrame> next_block(datum::DatumCursor& cursor, const container::SyncMarker& marker,
                              std::uint64_t max_nodes);

/// Everything a read of a container's blocks needs; the image is shared read-only.
struct DecodeSettings {
  std::shared_ptr<::arrow::Buffer> container;
  std::uint64_t first_block = 0;  ///< the offset just after the header
  container::SyncMarker sync_marker{};
  container::AvroCodec codec;
  AvroSchema writer;
  std::string root_name;
  std::optional<std::vector<std::string>> columns;
  std::uint64_t batch_row_size = DEFAULT_RECORD_BATCH_ROW_SIZE;  ///< at least 1
  std::uint64_t workers = 1;
  codec::DecodeLimits limits;
};

/// One block found by the header pass.
struct BlockSpan {
  std::uint64_t payload_start = 0;
  std::uint64_t payload_end = 0;
  std::uint64_t rows = 0;
};
/// Blocks [first, end) of a plan.
struct BlockRange {
  std::size_t first = 0;
  std::size_t end = 0;
};
struct BlockRangePlan {
  std::vector<BlockSpan> blocks;
  std::vector<BlockRange> ranges;  ///< at least two, covering every block in order
};

/// The ranges worth decoding on `workers` threads, or none: fewer than two
/// workers, blocks, ranges or 1 MiB of stored payload, or a frame that does
/// not read (the sequential reader then meets it in its turn).
std::optional<BlockRangePlan> block_ranges(std::string_view bytes, std::uint64_t position,
                                           const container::SyncMarker& marker, std::uint64_t max_nodes,
                                           std::uint64_t batch_row_size, std::uint64_t workers);

/// Refuses a media type that wraps the container in an outer content coding
/// (the block codec lives inside it), naming the outermost one.
Status require_no_outer_coding(const MediaType& media);

/// What a read of a whole container asks besides its bytes.
struct ContainerRead {
  std::string root_name;
  std::optional<std::vector<std::string>> columns;
  std::uint64_t batch_row_size = DEFAULT_RECORD_BATCH_ROW_SIZE;
  std::uint64_t workers = 1;
  codec::DecodeLimits limits;
};

/// The batches of a whole container held in `image`: its magic and header
/// read here, its blocks by `decode_blocks`.
Result<std::shared_ptr<::arrow::RecordBatchReader>> read_container(std::shared_ptr<::arrow::Buffer> image,
                                                                   ContainerRead read);

/// The batches of a container's blocks in container order: over ranges of
/// blocks on joined worker threads when a plan exists, on the caller's thread
/// otherwise. A failure comes once, after every batch before it.
Result<std::shared_ptr<::arrow::RecordBatchReader>> decode_blocks(DecodeSettings settings);

}  // namespace tessmar::avro::batch
