// The per-column metrics of an Iceberg data file, keyed by field id: sizes,
// value and null counts and single-value bounds of the top-level columns,
// and the offsets at which a reader may split the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar {
class Field;
}

namespace tessmar::parquet {
struct ParquetFileStatistics;
}

namespace tessmar::iceberg::statistics {

/// A measured column: a direct child of the schema root that is neither a
/// struct nor of the null type.
struct LeafColumn {
  std::string name;
  std::int32_t field_id = 0;
  DataType dtype;
};

/// The metrics members of a data file; each list is in schema column order,
/// bounds as Iceberg single-value bytes.
struct DataFileMetrics {
  std::int64_t record_count = 0;
  std::vector<std::pair<std::int32_t, std::int64_t>> column_sizes;
  std::vector<std::pair<std::int32_t, std::int64_t>> value_counts;
  std::vector<std::pair<std::int32_t, std::int64_t>> null_value_counts;
  std::vector<std::pair<std::int32_t, std::int64_t>> nan_value_counts;
  std::vector<std::pair<std::int32_t, std::string>> lower_bounds;
  std::vector<std::pair<std::int32_t, std::string>> upper_bounds;
  std::vector<std::int64_t> split_offsets;

  friend bool operator==(const DataFileMetrics&, const DataFileMetrics&) = default;
};

/// The measured columns of a schema root, in order. Every direct child must
/// carry a "PARQUET:field_id", structs and null columns too; a root that is
/// not a struct has none.
Result<std::vector<LeafColumn>> leaf_columns(const Field& schema);

/// Whether a column of this type gets bounds: the types whose Parquet plain
/// minimum and maximum are their Iceberg single-value bytes.
bool bound_eligible(const DataType& dtype);

/// The metrics of a Parquet file from its footer statistics: chunks match a
/// measured column by their dotted path equal to its name; sizes and null
/// counts add up saturating, undecodable (or NaN) chunk bounds are ignored.
/// Only the measured columns can fail. A column's bound is left out where a
/// row group holding values of it records none that decodes.
Result<DataFileMetrics> file_metrics(const Field& schema, const parquet::ParquetFileStatistics& statistics);

/// Merges a candidate into a running lower (or upper) bound of a column of
/// `dtype`: a candidate that does not decode never enters; an empty bound
/// takes it; it replaces the bound only when strictly below (above) it.
/// Answers whether the candidate decoded.
bool merge_bound(std::optional<std::string>& bound, std::string_view candidate, const DataType& dtype, bool lower);

}  // namespace tessmar::iceberg::statistics
