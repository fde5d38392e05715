#include "fix/batch/format_rows.h"

#include <arrow/api.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "arrow/full_validation.h"
#include "arrow/root_schema.h"
#include "error/arrow_status.h"
#include "parallel/ordered_chunk_map.h"
#include "arrow/rows/ordered_stage.h"
#include "fix/fixed_root.h"
#include "fix/msgtype/batches.h"
#include "fix/root_plan.h"
#include "fix/schema/rows.h"
#include "iomedia/record_media.h"
#include "cast/cast_options.h"
#include "serie/arrow_bridge.h"
#include "serie/serie_reader.h"
#include "value/canonical.h"

namespace tessmar::fix::batch {

namespace {

using arrow_records::rows::RowItem;

// A boxed message source the ordered stage can move and pull.
struct BoxedMessages {
  std::unique_ptr<MessageSource> source;
  std::optional<Result<FixMsg>> next() { return source ? source->next() : std::nullopt; }
};

struct LayOut {
  Result<RowItem> operator()(const tessmar::Field& root, Result<FixMsg>&& item) const {
    return format_message_row(root, std::move(item));
  }
};

class StreamMessages final : public MessageSource {
 public:
  explicit StreamMessages(msgtype::MessageStream stream) : stream_(std::move(stream)) {}
  std::optional<Result<FixMsg>> next() override {
    if (!stream_) return std::nullopt;
    std::optional<Result<FixMsg>> item = stream_->next();
    // The stream ends at its first error: the workers are joined now.
    if (!item || !item->ok()) stream_.reset();
    return item;
  }

 private:
  std::optional<msgtype::MessageStream> stream_;
};

// ---- Wire runs ----

// The rows of one worker job: small enough that every worker has a share of
// a single large batch.
constexpr std::int64_t kWireRows = 1024;

struct WireContext {
  std::shared_ptr<const FixRegistry> registry;
  tessmar::Field root;
  char separator;
  // The source columns a frame reads (all but the capture's own columns and
  // the residual count): each slice is cut to them, under `framed_root`,
  // before it is converted.
  std::optional<std::vector<int>> framed_columns;
  std::shared_ptr<arrow::Schema> framed_schema;
  tessmar::Field framed_root = tessmar::Field(SmallString("fix"), DataType(), false);
  // Where the framed columns hold the arrival record, and the framed columns
  // without it: a slice whose records are flat reads them straight from
  // their buffers and the rest of its row under `bare_root`.
  std::optional<int> record_column;
  std::shared_ptr<arrow::Schema> bare_schema;
  tessmar::Field bare_root = tessmar::Field(SmallString("fix"), DataType(), false);
  bool record_values_nullable = true;
};

// Whether an Arrow type is the arrival record's layout the buffers are read
// by: a list of (tag int32, name utf8, value utf8, entries list).
bool flat_record_layout(const arrow::DataType& type) {
  if (type.id() != arrow::Type::LIST) return false;
  const arrow::DataType& item = *static_cast<const arrow::ListType&>(type).value_type();
  if (item.id() != arrow::Type::STRUCT || item.num_fields() != 4) return false;
  return item.field(0)->type()->id() == arrow::Type::INT32 && item.field(1)->type()->id() == arrow::Type::STRING &&
         item.field(2)->type()->id() == arrow::Type::STRING && item.field(3)->type()->id() == arrow::Type::LIST;
}

// The arrival records of a validated column of that layout, one per row,
// read from its buffers; none when any row holds what only the general
// reading answers (a null entry, tag, name or entries list, a negative tag,
// a null value its field refuses, or entries nested under an entry), so the
// slice reads as before and fails where it did.
std::optional<std::vector<std::vector<entry::ArrivalEntry>>> flat_records(const arrow::Array& column,
                                                                          bool values_nullable) {
  const auto& list = static_cast<const arrow::ListArray&>(column);
  const auto& items = static_cast<const arrow::StructArray&>(*list.values());
  const auto tags = std::static_pointer_cast<arrow::Int32Array>(items.field(0));
  const auto names = std::static_pointer_cast<arrow::StringArray>(items.field(1));
  const auto values = std::static_pointer_cast<arrow::StringArray>(items.field(2));
  const auto nested = std::static_pointer_cast<arrow::ListArray>(items.field(3));
  std::vector<std::vector<entry::ArrivalEntry>> records(static_cast<std::size_t>(list.length()));
  for (std::int64_t row = 0; row < list.length(); ++row) {
    if (list.IsNull(row)) continue;
    const std::int64_t end = list.value_offset(row + 1);
    std::vector<entry::ArrivalEntry>& record = records[static_cast<std::size_t>(row)];
    record.reserve(static_cast<std::size_t>(end - list.value_offset(row)));
    for (std::int64_t at = list.value_offset(row); at < end; ++at) {
      if (items.IsNull(at) || tags->IsNull(at) || names->IsNull(at) || nested->IsNull(at)) return std::nullopt;
      if (tags->Value(at) < 0 || nested->value_length(at) != 0) return std::nullopt;
      if (values->IsNull(at) && !values_nullable) return std::nullopt;
      entry::ArrivalEntry& entry = record.emplace_back();
      entry.tag = tags->Value(at);
      entry.name = SmallString(names->GetView(at));
      if (!values->IsNull(at)) entry.value = SmallString(values->GetView(at));
    }
  }
  return records;
}

// Whether a frame leaves a column of the source unread: a capture's own
// column (untagged, uncounted, no "." in its name; or `sourceurl`) becomes a
// carried cell and the residual count is skipped, and neither is written.
bool unread_by_frame(const tessmar::Field& column, const schema::ColumnPlanEntry& entry) {
  if (column.name() == "fixentries") return false;
  if (column.name() == "nofixentries") return true;
  if (entry.has_tag != 0) return entry.tag == 65026;
  return entry.counted == 0 && column.name().find('.') == std::string_view::npos;
}

// The context of a source root: cut to the columns a frame reads, with the
// arrival record read apart where its layout allows, unless the root's plan
// fails (each row then fails as it reads).
WireContext wire_context(std::shared_ptr<const FixRegistry> registry, tessmar::Field root, const arrow::Schema& source,
                         char separator) {
  WireContext context{registry, root, separator, std::nullopt, nullptr};
  Result<schema::ColumnPlan> plan = schema::cached_root_column_plan(root, registry);
  if (!plan.ok()) return context;
  const auto children = root.dtype().children();
  if (children.size() != plan.value()->size() || children.size() != static_cast<std::size_t>(source.num_fields())) {
    return context;
  }
  std::vector<int> kept;
  arrow::FieldVector fields;
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (unread_by_frame(children[at], (*plan.value())[at])) continue;
    kept.push_back(static_cast<int>(at));
    fields.push_back(source.field(static_cast<int>(at)));
  }
  auto schema = arrow::schema(std::move(fields), source.metadata());
  Result<tessmar::Field> framed = msgtype::fix_root_column(*schema);
  if (!framed.ok()) return context;
  context.framed_root = std::move(framed).value();
  context.framed_columns = std::move(kept);
  context.framed_schema = std::move(schema);
  const int record = context.framed_schema->GetFieldIndex("fixentries");
  const auto framed_children = context.framed_root.dtype().children();
  if (record < 0 || !flat_record_layout(*context.framed_schema->field(record)->type())) return context;
  const tessmar::Field& record_field = framed_children[static_cast<std::size_t>(record)];
  if (record_field.kind() != DataTypeTag::Serie || record_field.dtype().item().kind() != DataTypeTag::Struct ||
      record_field.dtype().item().dtype().children().size() != 4) {
    return context;
  }
  auto bare = context.framed_schema->RemoveField(record);
  if (!bare.ok()) return context;
  Result<tessmar::Field> bare_root = msgtype::fix_root_column(**bare);
  if (!bare_root.ok()) return context;
  context.record_values_nullable = record_field.dtype().item().dtype().children()[2].nullable();
  context.record_column = record;
  context.bare_schema = std::move(bare).ValueOrDie();
  context.bare_root = std::move(bare_root).value();
  return context;
}

// One job: a slice of a source batch, under the full or the framed root,
// and whether its batch passed full validation whole.
struct WireSlice {
  std::shared_ptr<arrow::RecordBatch> batch;
  bool framed = false;
  bool validated = false;
};

using WireBatchItem = Result<WireSlice>;

// Whether a batch's data passes full validation and holds no union the
// array classes refuse.
bool valid_whole(const arrow::RecordBatch& batch) {
  if (!arrow_records::validate_full(batch).ok()) return false;
  for (const auto& column : batch.columns()) {
    if (serie::arrow::union_with_validity(*column->data())) return false;
  }
  return true;
}

// The source's batches cut to the framed columns and into zero-copy slices
// of at most `kWireRows` rows. A batch cut into several slices is validated
// here, once: a slice's own check would walk its list columns' children
// whole, once per slice.
struct WireBatchSource {
  std::shared_ptr<arrow::RecordBatchReader> reader;
  std::shared_ptr<const WireContext> context;
  WireSlice current;
  std::int64_t offset = 0;
  std::optional<WireBatchItem> next() {
    while (!current.batch || offset >= current.batch->num_rows()) {
      current = WireSlice{};
      if (!reader) return std::nullopt;
      std::shared_ptr<arrow::RecordBatch> batch;
      const arrow::Status status = reader->ReadNext(&batch);
      if (!status.ok()) {
        reader.reset();
        return WireBatchItem(arrow_status_error(status));
      }
      if (!batch) {
        reader.reset();
        return std::nullopt;
      }
      if (context->framed_columns &&
          batch->num_columns() == static_cast<int>(context->root.dtype().children().size())) {
        arrow::ArrayVector columns;
        columns.reserve(context->framed_columns->size());
        for (const int at : *context->framed_columns) columns.push_back(batch->column(at));
        batch = arrow::RecordBatch::Make(context->framed_schema, batch->num_rows(), std::move(columns));
        current.framed = true;
      }
      current.validated = batch->num_rows() > kWireRows && valid_whole(*batch);
      current.batch = std::move(batch);
      offset = 0;
    }
    const std::int64_t begin = offset;
    offset = std::min(current.batch->num_rows(), begin + kWireRows);
    if (begin == 0 && offset == current.batch->num_rows()) return WireBatchItem(current);
    WireSlice slice = current;
    slice.batch = current.batch->Slice(begin, offset - begin);
    return WireBatchItem(std::move(slice));
  }
};

// The messages of a framed slice whose arrival records are flat: the
// records read from their buffers, the rest of each row under the bare root.
std::optional<std::vector<Result<FixMsg>>> flat_slice(const WireContext& context, const WireSlice& slice) {
  if (!slice.framed || !context.record_column) return std::nullopt;
  const std::shared_ptr<arrow::Array> column = slice.batch->column(*context.record_column);
  // Buffers are read only once they are proved.
  if (!slice.validated && !arrow_records::validate_full(*column).ok()) return std::nullopt;
  auto records = flat_records(*column, context.record_values_nullable);
  if (!records) return std::nullopt;
  auto bare = slice.batch->RemoveColumn(*context.record_column);
  if (!bare.ok()) return std::nullopt;
  std::shared_ptr<arrow::RecordBatch> rest =
      arrow::RecordBatch::Make(context.bare_schema, slice.batch->num_rows(), (*bare)->columns());
  std::size_t next = 0;
  const msgtype::RowReader reader = [&](std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                        const Scalar& row) -> Result<FixMsg> {
    // Rows are read in order; the runs end at the first error.
    if (next >= records->size()) return Error(err::InvalidRecord{"$.fixentries", "expected a row's arrival record"});
    return schema::frame_message_from_row_and_record(std::move(registry), root, row, std::move((*records)[next++]));
  };
  return msgtype::messages_of_one_batch(context.registry, context.bare_root, *rest, reader, slice.validated);
}

struct FrameBatch {
  WireRun operator()(const WireContext& context, WireBatchItem&& item) const {
    WireRun run;
    if (!item.ok()) {
      run.error = std::move(item).error();
      return run;
    }
    const WireSlice slice = std::move(item).value();
    const tessmar::Field& root = slice.framed ? context.framed_root : context.root;
    std::vector<Result<FixMsg>> messages;
    if (auto flat = flat_slice(context, slice)) {
      messages = std::move(*flat);
    } else {
      messages = msgtype::messages_of_one_batch(context.registry, root, *slice.batch, schema::frame_message_from_row,
                                                slice.validated);
    }
    for (Result<FixMsg>& message : messages) {
      if (!message.ok()) {
        run.error = std::move(message).error();
        break;
      }
      run.text += message->into_bytes(context.separator);
      run.text.push_back('\n');
      ++run.lines;
    }
    return run;
  }
};

class MappedWireRuns final : public WireRuns {
 public:
  using Map = parallel::OrderedChunkMap<WireBatchSource, WireContext, FrameBatch>;
  explicit MappedWireRuns(std::optional<Error> error) : error_(std::move(error)) {}
  MappedWireRuns(WireBatchSource source, std::shared_ptr<const WireContext> context, std::uint64_t workers) {
    // One worker holds one batch; several hold about 64 batches between them.
    const std::uint64_t depth = workers == 1 ? 1 : std::max<std::uint64_t>(1, (64 + workers - 1) / workers);
    map_.emplace(std::move(source), std::move(context), FrameBatch{}, workers, 1, depth);
  }
  std::optional<WireRun> next() override {
    if (error_) {
      WireRun run;
      run.error = std::move(error_);
      error_.reset();
      return run;
    }
    if (!map_) return std::nullopt;
    std::optional<WireRun> run;
    try {
      run = map_->next();
    } catch (const std::exception& e) {
      run.emplace();
      run->error = Error(err::Io{IoError::with_message(IoKind::Other, e.what())});
    }
    // The runs end at the first error: the workers are joined now.
    if (!run || run->error) map_.reset();
    return run;
  }

 private:
  std::optional<Error> error_;
  std::optional<Map> map_;
};

}  // namespace

std::unique_ptr<WireRuns> wire_runs(const codec::FixCodec& codec, std::shared_ptr<arrow::RecordBatchReader> source,
                                    char separator) {
  if (!source) return std::make_unique<MappedWireRuns>(Error(err::Absent{"batch source", "fix"}));
  Result<tessmar::Field> root = msgtype::fix_root_column(*source->schema());
  if (!root.ok()) return std::make_unique<MappedWireRuns>(std::move(root).error());
  auto context = std::make_shared<const WireContext>(
      wire_context(codec.registry, std::move(root).value(), *source->schema(), separator));
  const std::uint64_t workers = codec.threads == 0 ? 1 : codec.threads;
  return std::make_unique<MappedWireRuns>(WireBatchSource{std::move(source), context, WireSlice{}, 0}, context, workers);
}

Result<Scalar> canonical_layout(const FixMsg& message, const tessmar::Field& root) {
  TM_ASSIGN_OR_RETURN(Scalar row, schema::format_messages(message, root));
  TM_TRY(value::canonical::canonical_struct(root, row));
  return value::canonical::canonical_row_values(root, row);
}

Result<RowItem> format_message_row(const tessmar::Field& root, Result<FixMsg>&& item) {
  if (!item.ok()) return std::move(item).error();
  TM_ASSIGN_OR_RETURN(Scalar row, canonical_layout(item.value(), root));
  const std::uint64_t bytes = arrow_records::rows::row_bytes(row);
  return RowItem{std::move(row), bytes, false};
}

Result<std::shared_ptr<arrow::RecordBatchReader>> message_rows_reader(const codec::FixCodec& codec,
                                                                      const tessmar::Field& root,
                                                                      std::unique_ptr<MessageSource> messages) {
  if (RecordResult<std::span<const tessmar::Field>> tabular = arrow_records::require_tabular_root(root); !tabular.ok()) {
    return tabular.error().into_error();
  }
  RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return schema.error().into_error();
  auto shared = std::make_shared<const tessmar::Field>(root);
  using Stage = arrow_records::rows::OrderedWorkerStage<BoxedMessages, tessmar::Field, LayOut>;
  Stage stage(BoxedMessages{std::move(messages)}, shared, LayOut{}, codec.threads);
  auto rows = std::make_unique<arrow_records::rows::MarkedRows<Stage>>(
      std::move(stage), arrow_records::rows::CloseMarks(codec.batch_byte_size, codec.batch_row_size));
  arrow_records::rows::RowBatchSettings settings;
  settings.close_marks = true;
  settings.rows_canonical = true;
  return std::shared_ptr<arrow::RecordBatchReader>(std::make_shared<arrow_records::rows::RowBatchReader>(
      std::move(rows), std::move(shared), std::move(schema).value(), settings));
}

std::unique_ptr<MessageSource> row_messages(const codec::FixCodec& codec,
                                            std::shared_ptr<arrow::RecordBatchReader> source) {
  return std::make_unique<StreamMessages>(msgtype::messages_of_batch(codec, std::move(source), schema::message_from_row));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> format_batches(const codec::FixCodec& codec,
                                                                 std::shared_ptr<arrow::RecordBatchReader> source,
                                                                 const tessmar::Field& field) {
  if (!source) return Error(err::Absent{"batch source", "fix"});
  TM_ASSIGN_OR_RETURN(const tessmar::Field source_root, msgtype::fix_root_column(*source->schema()));
  TM_ASSIGN_OR_RETURN(const tessmar::Field output_root, carrying_root(source_root, field));
  bool has_record = false;
  for (const tessmar::Field& child : source_root.dtype().children()) has_record = has_record || child.name() == "fixentries";
  if (has_record) return message_rows_reader(codec, output_root, row_messages(codec, std::move(source)));
  RecordResult<SerieReader> reader = SerieReader::create(&output_root, std::move(source), CastOptions{});
  if (!reader.ok()) return reader.error().into_error();
  return iomedia::into_batch_reader(std::move(reader).value());
}

}  // namespace tessmar::fix::batch
