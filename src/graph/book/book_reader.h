// The book reader: a lazy record batch reader of the book records a
// `BookIterator` yields, one row each under the `book` root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/record_batch.h>

#include "error/error.h"
#include "fix/market/operations.h"
#include "graph/book/book_iterator.h"

namespace tessmar::graph::book {

/// What a book reader is opened with; the batch settings are copied from
/// the codec at the call.
struct BookReaderOptions {
  std::uint64_t snapshot_millis = 0;
  bool global_mode = false;
  /// 0 counts as 1.
  std::uint64_t batch_row_size = 32768;
  std::uint64_t batch_byte_size = 134217728;
};

/// The grid width in nanoseconds of `snapshot_millis` (none for 0); above
/// 9,223,372,036,854 it fails at "$.snapshot_millis".
[[nodiscard]] Result<std::optional<std::int64_t>> snapshot_width(std::uint64_t snapshot_millis);

/// The reader of the book records of `source`; nothing is read from the
/// source until the first batch is pulled. Rows before a failure are
/// answered first, the failure by the next pull, then the reader ends.
[[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> book_arrow_reader(
    std::unique_ptr<OperationSource> source, const BookReaderOptions& options);

/// The same over the market operations of a message source.
[[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> book_arrow_reader(
    std::unique_ptr<fix::market::MessageSource> messages, const BookReaderOptions& options);

}  // namespace tessmar::graph::book
