// What a Parquet footer tells of its rows without decoding them: row groups,
// column chunks with their sizes, null counts and raw bounds, and the
// geospatial statistics of geometry columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessmar::parquet {

/// The bounds of a geometry column; z and m only when the column has them.
struct ParquetBoundingBox {
  double xmin = 0;
  double xmax = 0;
  double ymin = 0;
  double ymax = 0;
  std::optional<double> zmin, zmax, mmin, mmax;
};

/// The geospatial statistics of one column: bounds and geometry type codes.
struct ParquetGeospatialStatistics {
  std::optional<ParquetBoundingBox> bounding_box;
  std::vector<std::int32_t> geometry_types;
};

/// One column chunk of a row group.
struct ParquetColumnChunkStatistics {
  std::string path;
  std::int64_t compressed_size = 0;
  std::int64_t uncompressed_size = 0;
  std::optional<std::int64_t> null_count;
  std::optional<std::string> min_bytes;
  std::optional<std::string> max_bytes;
  std::optional<ParquetGeospatialStatistics> geospatial;
};

/// One row group, its compressed size the sum over its column chunks.
struct ParquetRowGroupStatistics {
  std::optional<std::int64_t> file_offset;
  std::int64_t num_rows = 0;
  std::int64_t compressed_size = 0;
  std::vector<ParquetColumnChunkStatistics> columns;
};

/// The statistics of a whole footer, in footer order.
struct ParquetFooterStatistics {
  std::int64_t num_rows = 0;
  std::optional<std::string> created_by;
  std::vector<std::pair<std::string, std::optional<std::string>>> key_value_metadata;
  std::vector<ParquetRowGroupStatistics> row_groups;
};

}  // namespace tessmar::parquet
