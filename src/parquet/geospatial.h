// The bounds and geometry types of one stored binary column, recomputed from
// its well-known-binary values: the scanning counterpart of the geospatial
// statistics a Parquet writer records in the footer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "error/record_result.h"
#include "parquet/footer_statistics.h"
#include "wkb/wkb.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::parquet::geospatial {

/// Merges every non-null value of a binary, large binary or binary view
/// array (an extension array by its storage; any other layout is passed
/// over) into `bounds`, in row order; the first malformed value's error
/// stops it.
Status accumulate_wkb_array(const arrow::Array& array, GeospatialStatistics& bounds);

/// The statistics `bounds` hold, the type codes ascending.
ParquetGeospatialStatistics finish(const GeospatialStatistics& bounds);

/// The record error of a refused column at `path`.
ArrowRecordError invalid_value_text(std::string path, std::string expected, std::string found);

/// The bounds and types of the top-level binary column `column` of the
/// Parquet file `handle` stores, every value read as WKB. Only the footer and
/// that column's chunks are fetched (a small file whole); a coded handle is
/// refused before any read, and one malformed value fails the whole scan.
RecordResult<ParquetGeospatialStatistics> read_statistics(const iobase::IOHandle& handle, std::string_view column);

/// The rules the Parquet writer applies to the geospatial statistics of one
/// GEOMETRY column chunk, kept as their reference: libparquet computes them
/// itself and takes no accumulator of ours. A malformed value leaves the
/// chunk without statistics and never fails the write.
class WkbStatisticsAccumulator {
 public:
  bool is_valid() const { return !bounds_.invalid; }
  void update(std::string_view value) { bounds_.observe(value); }
  /// The chunk's statistics, none after a malformed value; the next chunk
  /// starts afresh.
  std::optional<ParquetGeospatialStatistics> finish();

 private:
  GeospatialStatistics bounds_;
};

/// Where the writer would take our accumulator: a no-op, guarded to run once
/// per process, since libparquet's writer has no accumulator hook and
/// computes GEOMETRY statistics by the same rules (none for GEOGRAPHY).
void install_statistics_factory();

/// `read_statistics` as a core error.
Result<ParquetGeospatialStatistics> read_column_statistics(const iobase::IOHandle& handle, std::string_view column);

}  // namespace tessmar::parquet::geospatial
