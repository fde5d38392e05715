// The batch decoder, the block frames and the two readers of a container's
// blocks: sequential, and over ranges of blocks on the ordered parallel map.
#include "avro/batch.h"

#include <arrow/api.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>

#include "arrow/root_schema.h"
#include "avro/arrow.h"
#include "avro/datum.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "media_type/media_type.h"
#include "parallel/ordered_chunk_map.h"

namespace tessmar::avro::batch {

// A slot has one of two roles, told apart by `column`: with a builder the field becomes a column
// and `skip` stays a default node; without one, `skip` is the node walked to get past the field.
struct BatchDecoder::Slot {
  AvroNode skip;  // stepped over when there is no column
  std::unique_ptr<AvroColumnBuilder> column;
};

namespace {

using BatchPtr = std::shared_ptr<::arrow::RecordBatch>;

// `position` counts within whatever buffer was being read: `block_end_error` gets an offset inside
// the decoded block, not one in the container. Failures that belong to no particular byte pass 0.
Error batch_error(std::uint64_t position, std::string message) {
  return Error(err::Codec{"avro", position, std::move(message)});
}

Error block_end_error(std::uint64_t position) {
  return batch_error(position, "expected the block to end after its declared rows");
}

// Equal after folding ASCII letters only; other bytes must match as they are.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  // Equal lengths are what let the loop index both views by `i`. "Id" equals "ID", while two names
  // that differ only in the case of an accented letter stay different.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string_view image_view(const ::arrow::Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(buffer.size())};
}

// Rows of a payload: the null codec's payload is decoded where it lies, the
// others go through `scratch`.
// A block may declare more rows than the node limit where its decoded bytes
// hold at least one a row: the batches window it, and the work stays bounded
// by the bytes (a writer's large blocks of small rows read). Rows of no bytes
// stay bounded by the limit.
Status check_block_rows(std::uint64_t rows, std::uint64_t bytes, std::uint64_t max_nodes) {
  if (rows <= max_nodes || rows <= bytes) return ok_status();
  // With a limit of 1000, a block of 5000 rows passes when it decodes to 5000 bytes or more; at
  // 4000 bytes it fails and the message names 4000, the larger of the two bounds.
  return batch_error(0, "expected at most " + std::to_string(std::max(max_nodes, bytes)) + " rows in a block");
}

Result<std::string_view> decoded_payload(const DecodeSettings& settings, std::string_view payload,
                                         std::string& scratch) {
  // The returned view aliases either the caller's payload or `scratch`, so it holds only while
  // that storage lives and `scratch` is left unchanged. Callers finish one block before they
  // decode the next into the same scratch.
  if (settings.codec == container::AvroCodec::Null) return payload;
  TM_TRY(settings.codec.decompress_block(payload, settings.limits.max_input_bytes, scratch));
  return std::string_view(scratch);
}

// Batches are cut without regard to block edges: `block_`, `block_position_` and `block_rows_`
// remember a half-read block between calls, so a batch may join several small blocks or be one
// window of a large one. With 100-row batches, blocks of 60 and 90 rows give batches of 100 and
// 50.
class BlockRows final : public ::arrow::RecordBatchReader {
 public:
  // `context_` and `position_` are set through the member `settings_`, since the parameter has
  // been moved from by then. That relies on `settings_` being declared ahead of them.
  BlockRows(std::shared_ptr<const DecodeSettings> settings, BatchDecoder decoder)
      : settings_(std::move(settings)),
        decoder_(std::move(decoder)),
        context_(settings_->writer.named_types(), settings_->limits),
        position_(settings_->first_block) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return decoder_.schema(); }

  ::arrow::Status ReadNext(BatchPtr* out) override {
    *out = nullptr;
    // After a failure the builders may hold part of a row, so the decoder is not used again. Later
    // calls answer OK with a null batch, which Arrow readers take as the end of the stream.
    if (failed_) return ::arrow::Status::OK();
    auto batch = next();
    if (!batch.ok()) {
      failed_ = true;
      return error_status(batch.error());
    }
    *out = std::move(batch).value();
    return ::arrow::Status::OK();
  }

 private:
  Result<BatchPtr> next() {
    const std::string_view image = image_view(*settings_->container);
    const std::uint64_t batch_rows = settings_->batch_row_size;
    std::uint64_t rows = 0;
    while (rows < batch_rows) {
      if (!in_block_) {
        if (position_ >= image.size()) break;
        datum::DatumCursor frames{image, position_};
        // The frame is read with no row limit, because the real bound depends on the decoded size.
        // `check_block_rows` applies it once the payload has been decompressed.
        TM_ASSIGN_OR_RETURN(const BlockFrame frame,
                            next_block(frames, settings_->sync_marker, std::numeric_limits<std::uint64_t>::max()));
        position_ = frames.position;
        TM_ASSIGN_OR_RETURN(block_, decoded_payload(*settings_, frame.payload, scratch_));
        TM_TRY(check_block_rows(frame.rows, block_.size(), settings_->limits.max_nodes));
        block_position_ = 0;
        block_rows_ = frame.rows;
        in_block_ = true;
      }
      // `take` stops at the block's end or the batch's end, whichever comes first. A block of zero
      // rows takes nothing, still has its end checked below, and the loop goes on to the next
      // frame.
      const std::uint64_t take = std::min(block_rows_, batch_rows - rows);
      if (decoder_.has_slots()) {
        datum::DatumCursor cursor{block_, block_position_};
        for (std::uint64_t i = 0; i < take; ++i) TM_TRY(decoder_.decode_row(context_, cursor));
        block_position_ = cursor.position;
      }
      rows += take;
      block_rows_ -= take;
      if (block_rows_ == 0) {
        // This runs before the loop can leave with a full batch, so a batch that ends on a block's
        // last row is not handed out until the block is known to have no bytes left. A decoder
        // without slots never moves `block_position_`, so for it only an empty payload passes.
        if (block_position_ < block_.size()) return block_end_error(block_position_);
        in_block_ = false;
      }
    }
    if (rows == 0) return BatchPtr();
    return decoder_.finish_batch(static_cast<std::int64_t>(rows));
  }

  std::shared_ptr<const DecodeSettings> settings_;
  BatchDecoder decoder_;
  datum::DecodeContext context_;
  std::uint64_t position_;
  bool in_block_ = false;
  std::string_view block_;
  std::string scratch_;
  std::uint64_t block_position_ = 0;
  std::uint64_t block_rows_ = 0;
  bool failed_ = false;
};

// What the workers share: the settings and the blocks of the plan.
struct RangeContext {
  std::shared_ptr<const DecodeSettings> settings;
  std::vector<BlockSpan> blocks;
};

// The batches of one range, and the failure that ended it early.
struct RangeAnswer {
  std::vector<BatchPtr> batches;
  std::optional<Error> failure;
};

class RangeSource {
 public:
  explicit RangeSource(std::vector<BlockRange> ranges) : ranges_(std::move(ranges)) {}
  std::optional<BlockRange> next() {
    if (next_ >= ranges_.size()) return std::nullopt;
    return ranges_[next_++];
  }

 private:
  std::vector<BlockRange> ranges_;
  std::size_t next_ = 0;
};

// Batches go into the caller's `answer` as they are completed, so those finished before an error
// survive the early return. The decoder and scratch are local to the call; ranges share nothing
// but the const context. No row-limit check is needed here, as `block_ranges` gives up on a plan
// when a block declares more than `max_nodes` rows.
Status decode_range_into(const RangeContext& context, const BlockRange& range, RangeAnswer& answer) {
  const DecodeSettings& settings = *context.settings;
  TM_ASSIGN_OR_RETURN(BatchDecoder decoder, BatchDecoder::make(settings.writer, settings.root_name, settings.columns));
  const datum::DecodeContext decode(settings.writer.named_types(), settings.limits);
  const std::string_view image = image_view(*settings.container);
  std::string scratch;
  std::uint64_t rows = 0;
  for (std::size_t b = range.first; b < range.end; ++b) {
    const BlockSpan& span = context.blocks[b];
    const std::string_view payload = image.substr(span.payload_start, span.payload_end - span.payload_start);
    TM_ASSIGN_OR_RETURN(const std::string_view block, decoded_payload(settings, payload, scratch));
    datum::DatumCursor cursor{block, 0};
    for (std::uint64_t i = 0; i < span.rows; ++i) {
      if (decoder.has_slots()) TM_TRY(decoder.decode_row(decode, cursor));
      // A batch that fills with the block's last row waits for the block's
      // end check, as on the sequential reader.
      if (++rows == settings.batch_row_size && i + 1 < span.rows) {
        TM_ASSIGN_OR_RETURN(BatchPtr batch, decoder.finish_batch(static_cast<std::int64_t>(rows)));
        answer.batches.push_back(std::move(batch));
        rows = 0;
      }
    }
    if (cursor.position < block.size()) return block_end_error(cursor.position);
    if (rows == settings.batch_row_size) {
      TM_ASSIGN_OR_RETURN(BatchPtr batch, decoder.finish_batch(static_cast<std::int64_t>(rows)));
      answer.batches.push_back(std::move(batch));
      rows = 0;
    }
  }
  // Leftover rows close with the range and are not carried into the next one, so batches from this
  // path can be shorter than `batch_row_size` in the middle of the stream, unlike on the
  // sequential reader.
  if (rows > 0) {
    TM_ASSIGN_OR_RETURN(BatchPtr batch, decoder.finish_batch(static_cast<std::int64_t>(rows)));
    answer.batches.push_back(std::move(batch));
  }
  return {};
}

// A worker's body: every failure, thrown ones included, becomes the range's answer.
struct DecodeRange {
  RangeAnswer operator()(const RangeContext& context, BlockRange&& range) const {
    // Declared outside the `try` so that batches finished before an exception are still returned
    // along with the failure.
    RangeAnswer answer;
    try {
      if (Status done = decode_range_into(context, range, answer); !done.ok()) answer.failure = done.error();
    } catch (const std::bad_alloc&) {
      answer.failure = batch_error(0, "expected memory for an Avro block range, got an allocation failure");
    } catch (const std::exception& e) {
      answer.failure = batch_error(0, std::string("expected an Avro decoder thread to finish its blocks, got ") + e.what());
    } catch (...) {
      answer.failure = batch_error(0, "expected an Avro decoder thread to finish its blocks, got one that stopped");
    }
    return answer;
  }
};

class ParallelBlockRows final : public ::arrow::RecordBatchReader {
 public:
  using Map = parallel::OrderedChunkMap<RangeSource, RangeContext, DecodeRange>;

  ParallelBlockRows(std::shared_ptr<::arrow::Schema> schema, std::shared_ptr<const RangeContext> context,
                    std::vector<BlockRange> ranges, std::uint64_t workers)
      : schema_(std::move(schema)),
        map_(parallel::map_chunks_ordered(RangeSource(std::move(ranges)), std::move(context), DecodeRange{}, workers,
                                          1, 1)) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }

  ::arrow::Status ReadNext(BatchPtr* out) override {
    *out = nullptr;
    // Batches are drained before `failure_` is looked at, which keeps the error behind the rows
    // that precede it. An answer with two batches and a failure gives two batches, then the error,
    // then end of stream. An answer with neither just makes the loop ask for the next range.
    while (!stopped_ && ready_.empty()) {
      if (failure_) {
        stopped_ = true;
        return error_status(*failure_);
      }
      std::optional<RangeAnswer> answer;
      try {
        answer = map_.next();
      } catch (const parallel::SpawnFailure& e) {
        failure_ = batch_error(0, e.what());
        continue;
      } catch (...) {
        failure_ = batch_error(0, "expected an Avro decoder thread to finish its blocks, got one that stopped");
        continue;
      }
      if (!answer) {
        stopped_ = true;
        break;
      }
      for (BatchPtr& batch : answer->batches) ready_.push_back(std::move(batch));
      // Nothing is overwritten here: the loop only gets this far when `failure_` was empty.
      failure_ = std::move(answer->failure);
    }
    if (ready_.empty()) return ::arrow::Status::OK();
    *out = std::move(ready_.front());
    ready_.pop_front();
    return ::arrow::Status::OK();
  }

 private:
  std::shared_ptr<::arrow::Schema> schema_;
  Map map_;
  std::deque<BatchPtr> ready_;
  std::optional<Error> failure_;
  bool stopped_ = false;
};

}  // namespace

// The special members are defined here because `Slot` is incomplete in the header, and moving or
// destroying a vector of slots needs the full type.
BatchDecoder::BatchDecoder(BatchDecoder&&) noexcept = default;
BatchDecoder& BatchDecoder::operator=(BatchDecoder&&) noexcept = default;
BatchDecoder::~BatchDecoder() = default;

Result<BatchDecoder> BatchDecoder::make(const AvroSchema& writer, std::string_view root_name,
                                        const std::optional<std::vector<std::string>>& columns) {
  TM_ASSIGN_OR_RETURN(Field root, avro::arrow::record_root_field(writer, root_name));
  auto checked = arrow_records::require_tabular_root(root);
  if (!checked.ok()) return batch_error(0, checked.error().display());
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::DataType> root_type, root.dtype().to_arrow());
  const ::arrow::FieldVector& children = root_type->fields();
  BatchDecoder decoder;
  ::arrow::FieldVector kept;
  auto add_column = [&](const AvroNode& node, std::size_t i) -> Status {
    // Columns are matched to Avro fields by position, so `i` must be the field's index in the
    // writer's record, counting the fields that are not kept.
    if (i >= children.size()) return arrow_shape_error(node.kind(), *root_type);
    TM_ASSIGN_OR_RETURN(auto builder, AvroColumnBuilder::make(node, writer.named_types(), children[i]->type()));
    decoder.slots_.push_back(Slot{AvroNode(), std::move(builder)});
    kept.push_back(children[i]);
    return {};
  };
  const AvroNode& top = writer.root();
  const AvroNode* record_node = &top;
  if (top.kind() == AvroKind::Reference) {
    TM_ASSIGN_OR_RETURN(record_node, datum::find_named_type(writer.named_types(), top.reference_name()));
  }
  // Slots follow the writer's field order, since Avro's binary records carry no field tags and
  // each value must be read or skipped in turn. An empty `columns` list keeps no field, unlike an
  // absent one; a requested name that matches nothing is ignored. A root that is not a record
  // becomes a single column, whatever `columns` says.
  if (record_node->kind() == AvroKind::Record) {
    const auto& fields = record_node->as_record()->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      bool keep = !columns.has_value();
      if (columns) {
        for (const std::string& name : *columns) keep = keep || ascii_case_equal(name, fields[i].name.view());
      }
      if (keep) {
        TM_TRY(add_column(fields[i].type, i));
      } else {
        decoder.slots_.push_back(Slot{fields[i].type, nullptr});
      }
    }
  } else {
    TM_TRY(add_column(top, 0));
  }
  decoder.schema_ = ::arrow::schema(std::move(kept));
  return decoder;
}

Status BatchDecoder::decode_row(const datum::DecodeContext& context, datum::DatumCursor& cursor) {
  // One budget covers the whole row, skipped fields included: what an early field spends is gone
  // for later ones. If a field fails, the columns before it already hold this row, so the caller
  // must not go on to `finish_batch`.
  std::uint64_t budget = context.max_nodes;
  for (Slot& slot : slots_) {
    if (slot.column) {
      TM_TRY(slot.column->append_datum(cursor, context.max_nodes, budget));
    } else {
      TM_TRY(datum::skip_value(context, slot.skip, cursor, 0, budget));
    }
  }
  return {};
}

Result<std::shared_ptr<::arrow::RecordBatch>> BatchDecoder::finish_batch(std::int64_t rows) {
  ::arrow::ArrayVector arrays;
  arrays.reserve(slots_.size());
  for (Slot& slot : slots_) {
    if (!slot.column) continue;
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> array, slot.column->finish());
    arrays.push_back(std::move(array));
  }
  // `rows` is passed in because a batch without columns has no array to take its length from.
  // Validation then catches a column whose length differs from it. The arrays line up with
  // `schema_` since both were built in slot order, kept fields only.
  auto batch = ::arrow::RecordBatch::Make(schema_, rows, std::move(arrays));
  if (const ::arrow::Status valid = batch->Validate(); !valid.ok()) return batch_error(0, valid.ToString());
  return batch;
}

bool BatchDecoder::has_slots() const { return !slots_.empty(); }

const std::shared_ptr<::arrow::Schema>& BatchDecoder::schema() const { return schema_; }

Result<BlockFrame> next_block(datum::DatumCursor& cursor, const container::SyncMarker& marker,
                              std::uint64_t max_nodes) {
  TM_ASSIGN_OR_RETURN(const std::int64_t count, datum::read_long(cursor));
  if (count < 0) return container::block_count_error(cursor.position, count);
  TM_ASSIGN_OR_RETURN(const std::string_view payload, datum::read_bytes(cursor));
  TM_ASSIGN_OR_RETURN(const std::string_view seen, datum::take_bytes(cursor, container::kSyncSize));
  if (std::memcmp(seen.data(), marker.data(), container::kSyncSize) != 0) {
    return container::sync_marker_error(cursor.position);
  }
  if (static_cast<std::uint64_t>(count) > max_nodes) {
    return batch_error(0, "expected at most " + std::to_string(max_nodes) + " rows in a block");
  }
  return BlockFrame{static_cast<std::uint64_t>(count), payload};
}

std::optional<BlockRangePlan> block_ranges(std::string_view bytes, std::uint64_t position,
                                           const container::SyncMarker& marker, std::uint64_t max_nodes,
                                           std::uint64_t batch_row_size, std::uint64_t workers) {
  if (workers < 2) return std::nullopt;
  BlockRangePlan plan;
  std::uint64_t payload_total = 0;
  std::uint64_t rows_total = 0;
  datum::DatumCursor cursor{bytes, position};
  while (cursor.position < bytes.size()) {
    auto frame = next_block(cursor, marker, max_nodes);
    if (!frame.ok()) return std::nullopt;
    // The cursor now stands just past the marker, so the payload's bounds are found by stepping
    // back. A 100-byte payload at offset 40 with Avro's 16-byte marker leaves the cursor at 156,
    // giving an end of 140 and a start of 40.
    const std::uint64_t end = cursor.position - container::kSyncSize;
    plan.blocks.push_back(BlockSpan{end - frame->payload.size(), end, frame->rows});
    payload_total += frame->payload.size();
    rows_total += frame->rows;
  }
  if (plan.blocks.size() < 2 || payload_total < kParallelPayloadFloor) return std::nullopt;
  const std::uint64_t share = rows_total / workers + (rows_total % workers != 0 ? 1 : 0);
  // For 100,000 rows, 4 workers and batches of 65,536, the share is 25,000 and so is the target;
  // ten blocks of 10,000 rows then pair up into five ranges, as a third block would reach 30,000.
  // With batches of 1,000 the target drops to 1,000 and each of those blocks is its own range.
  const std::uint64_t target = std::max<std::uint64_t>(1, std::min(batch_row_size, std::max<std::uint64_t>(8192, share)));
  BlockRange current{0, 0};
  std::uint64_t held = 0;
  for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
    const std::uint64_t rows = plan.blocks[i].rows;
    // The first test lets an empty range accept its first block whatever its size, so a block
    // above the target stands alone and no empty range is emitted.
    if (current.end > current.first && held + rows > target) {
      plan.ranges.push_back(current);
      current = BlockRange{i, i};
      held = 0;
    }
    current.end = i + 1;
    held += rows;
  }
  plan.ranges.push_back(current);
  if (plan.ranges.size() < 2) return std::nullopt;
  return plan;
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> decode_blocks(DecodeSettings settings) {
  // A batch size of zero would keep the sequential loop from starting, and its null batch would
  // read as the end of the data.
  if (settings.batch_row_size == 0) settings.batch_row_size = 1;
  // Made before `settings` is moved, and ahead of the choice of reader, so a schema or column
  // error is returned here in both cases. The parallel path keeps only its schema, as each range
  // builds a decoder of its own.
  TM_ASSIGN_OR_RETURN(BatchDecoder decoder, BatchDecoder::make(settings.writer, settings.root_name, settings.columns));
  auto shared = std::make_shared<const DecodeSettings>(std::move(settings));
  std::optional<BlockRangePlan> plan =
      block_ranges(image_view(*shared->container), shared->first_block, shared->sync_marker, shared->limits.max_nodes,
                   shared->batch_row_size, shared->workers);
  if (plan) {
    auto context = std::make_shared<const RangeContext>(RangeContext{shared, std::move(plan->blocks)});
    return std::shared_ptr<::arrow::RecordBatchReader>(std::make_shared<ParallelBlockRows>(
        decoder.schema(), std::move(context), std::move(plan->ranges), shared->workers));
  }
  return std::shared_ptr<::arrow::RecordBatchReader>(std::make_shared<BlockRows>(std::move(shared), std::move(decoder)));
}

Status require_no_outer_coding(const MediaType& media) {
  if (!media.is_encoded()) return ok_status();
  return Error(err::Codec{"avro", 0,
                          "expected an Avro container without an outer content coding, got " +
                              std::string(media.encodings().back().as_str())});
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> read_container(std::shared_ptr<::arrow::Buffer> image,
                                                                   ContainerRead read) {
  datum::DatumCursor cursor{image_view(*image), 0};
  TM_ASSIGN_OR_RETURN(const std::string_view magic, datum::take_bytes(cursor, container::kMagic.size()));
  TM_TRY(container::check_magic(magic));
  TM_ASSIGN_OR_RETURN(container::AvroHeader header, container::read_header(cursor, read.limits));
  // `cursor.position` is the first block's offset because `read_header` has just consumed the
  // header. Moving `image` hands over the pointer and leaves the bytes in place; the settings then
  // keep them alive for the reader.
  DecodeSettings settings{.container = std::move(image),
                          .first_block = cursor.position,
                          .sync_marker = header.sync_marker,
                          .codec = header.codec,
                          .writer = std::move(header.schema),
                          .root_name = std::move(read.root_name),
                          .columns = std::move(read.columns),
                          .batch_row_size = read.batch_row_size,
                          .workers = read.workers,
                          .limits = read.limits};
  return decode_blocks(std::move(settings));
}

}  // namespace tessmar::avro::batch
