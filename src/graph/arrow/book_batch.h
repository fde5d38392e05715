// Book rows written straight into the Arrow columns of the book record, a
// batch at a time, without building a value per row first.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/record_batch.h>
#include <arrow/type_fwd.h>

#include "error/error.h"
#include "graph/book/order_book.h"

namespace tessmar::graph::arrow {

/// The rows of checked book records as Arrow columns of the book schema.
/// A row holds exactly what the record's row value (`write_book_row`) holds
/// and measures what that value measures. The live entries and deltas are
/// shared between records: each distinct one is laid out once per batch and
/// gathered into the rows that hold it.
class BookBatchBuilder {
 public:
  /// A builder for the schema of the `book` root's 39 children; refused
  /// when a column is not of the type the record lays out there.
  static Result<std::unique_ptr<BookBatchBuilder>> make(std::shared_ptr<::arrow::Schema> schema);
  ~BookBatchBuilder();
  BookBatchBuilder(const BookBatchBuilder&) = delete;
  BookBatchBuilder& operator=(const BookBatchBuilder&) = delete;

  /// Appends the row of a record that passed its checks; answers the row's
  /// measured size: the payload length of its row value plus 16.
  [[nodiscard]] Result<std::uint64_t> append(const book::OrderBook& record);
  /// The rows appended since the last batch.
  std::int64_t rows() const;
  /// Those rows as one validated batch; the builder starts empty again.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> finish();

  struct Columns;

 private:
  explicit BookBatchBuilder(std::unique_ptr<Columns> columns);
  std::unique_ptr<Columns> columns_;
};

}  // namespace tessmar::graph::arrow
