// The read path of a stored Parquet file: the first read (whole, or a tail
// and its footer), the row groups a pushed-down row limit keeps, the merged
// prefetch of the column chunks the read needs, and the reader over them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "error/record_result.h"

namespace arrow {
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace parquet {
class FileMetaData;
}  // namespace parquet

namespace tessmar::iobase {
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::parquet {

/// A file of at most this size is read in one request.
inline constexpr std::uint64_t kWholeReadLimit = 1 << 20;
/// The first read of a larger file, from its end.
inline constexpr std::uint64_t kLargeTail = 65536;

/// What the read asks of the file.
struct StoredParquetRead {
  /// The row limit, pushed down to whole leading row groups when the read
  /// keeps every row.
  std::optional<std::uint64_t> max_row_size;
  bool keeps_every_row = true;
  std::optional<std::uint64_t> batch_row_size;
  /// The top-level columns to read, ascending, from the stored Arrow
  /// schema; none reads every column.
  std::function<std::optional<std::vector<int>>(const arrow::Schema&)> columns;
  /// The threads that may decode row groups at once; 1 reads sequentially.
  std::uint64_t workers = 1;
  /// The ranges read from the handle at once, for a handle whose positional
  /// reads overlap; 1 reads them one after another.
  std::uint64_t fetch_threads = 1;
  /// The options whose filter prunes row groups; none prunes nothing.
  const iobase::RecordOptions* options = nullptr;
};

/// The leading row groups that cover `limit` rows, in file order; none when
/// that is every row group.
std::optional<std::vector<int>> leading_row_groups(const ::parquet::FileMetaData& footer, std::uint64_t limit);

/// The rows per batch: `batch_row_size`, else 65,536 (the row limit when it
/// is pushed down and smaller, 1 for a limit of 0), never more than the
/// footer's rows and never less than 1.
std::uint64_t parquet_batch_rows(const StoredParquetRead& read, std::int64_t footer_rows);

/// The batches of the Parquet file of a `size`-byte handle (not empty, not
/// coded): every byte the reader decodes is fetched before it is built, so
/// it never reaches back to the handle.
RecordResult<std::shared_ptr<arrow::RecordBatchReader>> read_stored_parquet(const iobase::IOHandle& handle,
                                                                            std::uint64_t size,
                                                                            const StoredParquetRead& read);

/// Refuses a stored file holding an INT96 timestamp outside the signed
/// 64-bit nanoseconds (before 1677-09-21 or after 2262-04-11, as legacy
/// writers store far dates): the Arrow reader answers such a value wrapped
/// around, and a write of the stored rows would store it changed. Reads
/// only the INT96 column chunks; none is nothing read past the footer.
Status check_int96_nanoseconds(const iobase::IOHandle& handle);

}  // namespace tessmar::parquet
