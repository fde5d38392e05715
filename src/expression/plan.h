// The plan of a read in its least form: the offset-and-limit stage that
// skips the first rows of a batch stream and yields at most so many more.
// The where and select stages wait for the expression language.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::expression {

struct Plan {
  /// A reader over `reader` that drops its first `offset` rows, then hands
  /// out at most `limit` rows (none: every row left), cutting the batches it
  /// straddles. Its schema is the wrapped reader's, taken once here. Once
  /// the limit is spent no further batch is pulled; an error of the wrapped
  /// reader is passed on as it comes.
  static std::shared_ptr<arrow::RecordBatchReader> offset_limit_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                                                       std::uint64_t offset,
                                                                       std::optional<std::uint64_t> limit);
};

}  // namespace tessmar::expression
