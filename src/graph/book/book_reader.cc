#include "graph/book/book_reader.h"

#include <limits>
#include <string>
#include <utility>

#include "arrow/root_schema.h"
#include "arrow/rows/row_batch_reader.h"
#include "graph/arrow/book_row.h"
#include "graph/arrow/schema.h"

namespace tessmar::graph::book {

namespace book_reading {

using arrow_records::rows::RowItem;

// The records of an iterator, numbered across batches, each through the row
// writer; the first failure ends the rows.
class BookRows final : public arrow_records::rows::RowSource {
 public:
  explicit BookRows(BookIterator iterator) : iterator_(std::move(iterator)) {}

  std::optional<Result<RowItem>> next() override {
    while (!done_) {
      if (std::optional<BookItem> item = iterator_.take()) {
        if (!item->ok()) return fail(std::move(*item).error());
        Result<Scalar> row = graph::arrow::write_book_row(item->value(), row_);
        if (!row.ok()) return fail(std::move(row).error());
        ++row_;
        // The reader measures each row against its byte budget itself.
        return Result<RowItem>(RowItem{std::move(row).value(), 0, false});
      }
      if (!iterator_.step()) done_ = true;
    }
    return std::nullopt;
  }

 private:
  std::optional<Result<RowItem>> fail(Error error) {
    done_ = true;
    return Result<RowItem>(std::move(error));
  }

  BookIterator iterator_;
  std::uint64_t row_ = 0;
  bool done_ = false;
};

}  // namespace book_reading

Result<std::optional<std::int64_t>> snapshot_width(std::uint64_t snapshot_millis) {
  if (snapshot_millis == 0) return std::optional<std::int64_t>();
  std::uint64_t nanoseconds = 0;
  if (__builtin_mul_overflow(snapshot_millis, std::uint64_t{1000000}, &nanoseconds) ||
      nanoseconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid_record("$.snapshot_millis",
                          std::to_string(snapshot_millis) + " milliseconds exceeds an i64 nanosecond grid");
  }
  return std::optional<std::int64_t>(static_cast<std::int64_t>(nanoseconds));
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> book_arrow_reader(std::unique_ptr<OperationSource> source,
                                                                    const BookReaderOptions& options) {
  TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> width, snapshot_width(options.snapshot_millis));
  TM_ASSIGN_OR_RETURN(Field root, graph::arrow::book_schema());
  if (auto columns = arrow_records::require_tabular_root(root); !columns.ok()) {
    return error_from_arrow_record(columns.error());
  }
  auto schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return error_from_arrow_record(schema.error());
  arrow_records::rows::RowBatchSettings settings;
  settings.batch_rows = std::max<std::uint64_t>(options.batch_row_size, 1);
  settings.batch_bytes = options.batch_byte_size;
  settings.rows_canonical = true;
  auto rows = std::make_unique<book_reading::BookRows>(BookIterator(std::move(source), width, options.global_mode));
  return std::shared_ptr<::arrow::RecordBatchReader>(std::make_shared<arrow_records::rows::RowBatchReader>(
      std::move(rows), std::make_shared<const Field>(std::move(root)), std::move(schema).value(), settings));
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> book_arrow_reader(
    std::unique_ptr<fix::market::MessageSource> messages, const BookReaderOptions& options) {
  return book_arrow_reader(stream_source(fix::market::MarketOperationStream(std::move(messages))), options);
}

}  // namespace tessmar::graph::book
