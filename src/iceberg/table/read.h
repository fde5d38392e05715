// Reading live data files back: the schema a read takes (the columns asked
// for plus those its filter tests), every planned file opened with the
// partition values its identity fields fill, and one reader over them,
// sequential on the consumer's thread or on a joined pool of workers whose
// batches come out in plan order. Rewrites read through here, and so do
// scans.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "holder/io_base.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/options/options.h"
#include "iceberg/partition.h"
#include "iceberg/scan.h"
#include "iceberg/snapshot.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"
#include "scalar/scalar.h"

namespace tessmar {
class Bound;
class Term;
}  // namespace tessmar

namespace tessmar::iceberg::table {

/// A column whose every row in one file holds the file's value of an
/// identity partition field: the partition struct's child and the value.
struct PartitionConstant {
  Field field;
  Scalar value;
};

/// One planned file opened for reading.
struct DataFileRead {
  /// Resolved below the table root, its media type set from the format.
  iobase::IOBase handle;
  /// The constants the read's columns name (ASCII case-insensitively).
  std::vector<PartitionConstant> constants;
  /// The recorded `file_size_in_bytes`.
  std::int64_t recorded_size = 0;
  /// The planned entry as the plan gave it (path, format, statistics).
  manifest::ManifestEntry entry;
  /// Positions of the bound filter's conjuncts still to test on the rows.
  std::vector<std::size_t> residuals;
};

/// How a read over files runs: on the pool or on the consumer's thread,
/// with how many workers, and the thread share each file decodes with.
struct ReadShape {
  bool parallel = false;
  std::size_t workers = 1;
  std::size_t per_file = 1;
};

/// Refuses a rewrite of a format v3 table: "{operation} is not supported for
/// Iceberg format v3: rewritten rows cannot yet preserve their existing row
/// IDs"; versions 1 and 2 pass.
[[nodiscard]] Status require_row_id_free_rewrite(FormatVersion format_version, std::string_view operation);

/// The read schema plus the table's top-level columns the filter reads and
/// the read schema lacks (a name it has in another ASCII case counts as
/// held; a name the table lacks is passed over), in the filter's order.
[[nodiscard]] Result<Field> widen_read_schema(const Field& read_schema, const Field& table_schema,
                                              const Term& filter);

/// The (partition struct child, value) pairs of the spec's identity fields
/// for one file, walked in step up to the shortest of fields, children and
/// values.
[[nodiscard]] Result<std::vector<PartitionConstant>> identity_partition_constants(const PartitionSpec& spec,
                                                                                 const Field& table_schema,
                                                                                 const manifest::DataFile& file);

/// One read per planned file, in plan order: the path resolved inside the
/// table, an object-store handle given its recorded size when positive, the
/// media type of the format, and the constants `widened` names. The tasks'
/// residual positions are kept; `all_residuals` replaces them with every
/// conjunct of a filter of that many.
[[nodiscard]] Result<std::vector<DataFileRead>> open_data_file_reads(const Table& table,
                                                                     std::vector<scan::ScanTask> files,
                                                                     const Field& table_schema, const Field& widened,
                                                                     std::optional<std::size_t> all_residuals);

/// Parallel when the read parallelism is at least 2, there are at least two
/// files and at least `min_files` of them are recorded with `min_file_size`
/// bytes or more; each file then decodes with the parallelism divided by the
/// files read at once (at least 1).
ReadShape read_shape(std::span<const std::int64_t> recorded_sizes, const ReadOptions& options);

/// The reader over the tasks, batches of `read_schema` in plan order. Rows
/// are read as `widened`, filtered, then cast to the projection when one is
/// given (which also cuts the filter-only columns). A parallel read's
/// workers are joined when the reader is closed, dropped or ends; a
/// worker's error surfaces at its batch. `read_schema` must be a non-null
/// struct root.
[[nodiscard]] Result<ScanReader> data_file_reader(std::vector<DataFileRead> tasks, const Field& read_schema,
                                                  const Field& widened, const std::optional<Field>& projection,
                                                  std::vector<Bound> filter, const ReadOptions& options,
                                                  bool renamed_columns);

/// What an overwrite planned with `plan` keeps: the manifests its summaries
/// skipped whole, then the live files it excluded, each with its entry
/// (location, statistics, sequence numbers) and spec.
CarriedBase carried_base(scan::PlannedScan plan);

}  // namespace tessmar::iceberg::table
