// What a Parquet footer tells of its rows without decoding them: row groups,
// column chunks with their sizes, null counts and raw bounds, and the
// geospatial statistics of geometry columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace parquet {
class FileMetaData;
}  // namespace parquet

namespace tessmar {
class Scalar;
}  // namespace tessmar

namespace tessmar::parquet {

/// The bounds of a geometry column; z and m only when the column has them.
struct GeoBoundingBox {
  double xmin = 0;
  double xmax = 0;
  double ymin = 0;
  double ymax = 0;
  std::optional<double> zmin, zmax, mmin, mmax;
};

/// The geospatial statistics of one column: bounds and geometry type codes.
struct ParquetGeospatialStatistics {
  std::optional<GeoBoundingBox> bounding_box;
  std::vector<std::int32_t> geometry_types;
};

/// One column chunk of a row group.
struct ParquetColumnStatistics {
  std::string path;
  std::int64_t compressed_size = 0;
  std::int64_t uncompressed_size = 0;
  std::optional<std::uint64_t> null_count;
  std::optional<std::string> min_bytes;
  std::optional<std::string> max_bytes;
  std::optional<ParquetGeospatialStatistics> geospatial;
};

/// One row group, its compressed size the sum over its column chunks.
struct ParquetRowGroupStatistics {
  std::optional<std::int64_t> file_offset;
  std::int64_t num_rows = 0;
  std::int64_t compressed_size = 0;
  std::vector<ParquetColumnStatistics> columns;
};

/// The statistics of a whole footer, in footer order.
struct ParquetFileStatistics {
  std::int64_t num_rows = 0;
  std::optional<std::string> created_by;
  /// In stored order; an entry stored without a value holds the empty text.
  std::vector<std::pair<std::string, std::string>> key_value_metadata;
  std::vector<ParquetRowGroupStatistics> row_groups;

  /// The nulls the chunks of the leaf at `path` (its dotted path, matched
  /// exactly) record over every row group; none when no such chunk records
  /// a count, which prunes nothing where 0 would. A sum past 64 bits is a
  /// codec error.
  Result<std::optional<std::uint64_t>> null_count(std::string_view path) const;
  /// The file offsets the row groups record, in row-group order.
  std::vector<std::int64_t> split_offsets() const;
};

namespace metadata {

/// The statistics a decoded footer records, no page read. Sizes that do not
/// add up in 64 bits, and chunks the footer cannot describe, are codec errors
/// of format "parquet".
Result<ParquetFileStatistics> file_statistics(const ::parquet::FileMetaData& footer);

/// The statistics as one record value: a struct per level whose fields are
/// those of the structures above in name order, lists as series, absent
/// values null.
Result<Scalar> statistics_record(const ParquetFileStatistics& statistics);
Result<Scalar> row_group_record(const ParquetRowGroupStatistics& group);
Result<Scalar> column_record(const ParquetColumnStatistics& column);
/// Also the record of the bounds a column scan recomputes.
Result<Scalar> geospatial_record(const ParquetGeospatialStatistics& statistics);

}  // namespace metadata
}  // namespace tessmar::parquet
