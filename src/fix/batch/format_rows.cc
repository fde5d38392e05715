#include "fix/batch/format_rows.h"

#include <arrow/api.h>

#include <utility>

#include "arrow/root_schema.h"
#include "arrow/rows/ordered_stage.h"
#include "fix/fixed_root.h"
#include "fix/msgtype/batches.h"
#include "fix/schema/rows.h"
#include "iomedia/record_media.h"
#include "cast/cast_options.h"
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

}  // namespace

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
