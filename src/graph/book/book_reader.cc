/*
 * Turns the book records of a `BookIterator` into Arrow record batches, pulled one at a time. The
 * factory functions settle the grid width, the schema and the builder first, so a bad option fails
 * at the call, and then hand them to a reader. Each `ReadNext` pulls records, checks them, appends
 * them to the builder and closes the batch at a row or byte bound. A failure met with rows in hand
 * is parked for the following pull; once the failure or the end of input has been told, further
 * pulls answer OK with a null batch.
 */
#include "graph/book/book_reader.h"

#include <limits>
#include <string>
#include <utility>

#include "arrow/root_schema.h"
#include "error/arrow_status.h"
#include "graph/arrow/book_batch.h"
#include "graph/arrow/book_row.h"
#include "graph/arrow/schema.h"

namespace tessmar::graph::book {

namespace book_reading {

// Stops at the u64 maximum in place of wrapping, so a huge byte count cannot drop back under the
// budget: with a at the maximum and b = 1, a > max - 1 holds and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The records of an iterator, numbered across batches, each checked and
// written straight into the columns of the open batch. A batch closes at
// the row cap, or once its rows measure the byte budget; the first failure
// ends the stream after the rows gathered before it.
class BookBatchReader final : public ::arrow::RecordBatchReader {
 public:
  BookBatchReader(BookIterator iterator, std::shared_ptr<::arrow::Schema> schema,
                  std::unique_ptr<graph::arrow::BookBatchBuilder> builder, std::uint64_t batch_rows,
                  std::uint64_t batch_bytes)
      : iterator_(std::move(iterator)),
        schema_(std::move(schema)),
        builder_(std::move(builder)),
        batch_rows_(batch_rows),
        batch_bytes_(batch_bytes) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }

  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* batch) override {
    // Cleared first, so the early returns for an error or the end leave the caller a null batch.
    batch->reset();
    // Tested before `done_`, because parking the failure has already set `done_`.
    if (pending_) {
      Error error = std::move(*pending_);
      pending_.reset();
      done_ = true;
      return error_status(error);
    }
    if (done_) return ::arrow::Status::OK();
    std::uint64_t bytes = 0;
    while (true) {
      // Tested only with a row in hand, so a budget of 0 or one oversized row still gives a batch
      // of one row. With a budget of 10 and rows of 6 bytes, two rows go out, measuring 12.
      if (builder_->rows() != 0 && bytes >= batch_bytes_) break;
      std::optional<BookItem> item = next();
      if (!item) {
        done_ = true;
        break;
      }
      // An error yielded by the iterator and a record refused by the check share the failure path
      // below.
      Status written =
          item->ok() ? graph::arrow::check_book_row(item->value(), row_, &checked_) : Status(item->error());
      Result<std::uint64_t> measured = std::uint64_t{0};
      if (written.ok()) {
        measured = builder_->append(item->value());
        // A row refused halfway leaves its batch unfinished: it goes with it.
        if (!measured.ok()) {
          done_ = true;
          return error_status(measured.error());
        }
      }
      if (!written.ok()) {
        done_ = true;
        // With rows already built the error waits in `pending_` so that they go out first; with
        // none it is returned at once.
        if (builder_->rows() != 0) {
          pending_ = std::move(written).error();
          break;
        }
        return error_status(written.error());
      }
      ++row_;
      bytes = saturating_add(bytes, *measured);
      if (static_cast<std::uint64_t>(builder_->rows()) >= batch_rows_) break;
    }
    // No rows here means the iterator ran out; OK with a null batch is Arrow's end of stream.
    if (builder_->rows() == 0) return ::arrow::Status::OK();
    Result<std::shared_ptr<::arrow::RecordBatch>> built = builder_->finish();
    if (!built.ok()) {
      // The build error takes the place of a parked failure, so the stream tells one error and
      // then ends.
      done_ = true;
      pending_.reset();
      return error_status(built.error());
    }
    *batch = std::move(built).value();
    return ::arrow::Status::OK();
  }

 private:
  // Drains what the last step made ready before stepping again. `exhausted_` latches on the first
  // false step, so the iterator is not stepped past its end.
  std::optional<BookItem> next() {
    while (!exhausted_) {
      if (std::optional<BookItem> item = iterator_.take()) return item;
      if (!iterator_.step()) exhausted_ = true;
    }
    return std::nullopt;
  }

  BookIterator iterator_;
  std::shared_ptr<::arrow::Schema> schema_;
  std::unique_ptr<graph::arrow::BookBatchBuilder> builder_;
  std::uint64_t batch_rows_;
  std::uint64_t batch_bytes_;
  // Live entries are shared by the records of a stream and never change:
  // one that passed its check is not digested again.
  graph::arrow::CheckedEntries checked_;
  std::uint64_t row_ = 0;
  // Set together with `done_`, and consumed by the next `ReadNext`.
  std::optional<Error> pending_;
  bool exhausted_ = false;
  bool done_ = false;
};

}  // namespace book_reading

Result<std::optional<std::int64_t>> snapshot_width(std::uint64_t snapshot_millis) {
  if (snapshot_millis == 0) return std::optional<std::int64_t>();
  std::uint64_t nanoseconds = 0;
  // The product must fit u64 and then i64: 9,223,372,036,855 ms passes the first test, but its
  // 9,223,372,036,855,000,000 ns is above the i64 maximum.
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
  // The builder reads the schema here, before it is moved into the reader below.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<graph::arrow::BookBatchBuilder> builder,
                      graph::arrow::BookBatchBuilder::make(*schema));
  return std::shared_ptr<::arrow::RecordBatchReader>(std::make_shared<book_reading::BookBatchReader>(
      BookIterator(std::move(source), width, options.global_mode), std::move(schema).value(), std::move(builder),
      std::max<std::uint64_t>(options.batch_row_size, 1), options.batch_byte_size));
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> book_arrow_reader(
    std::unique_ptr<fix::market::MessageSource> messages, const BookReaderOptions& options) {
  return book_arrow_reader(stream_source(fix::market::MarketOperationStream(std::move(messages))), options);
}

}  // namespace tessmar::graph::book
