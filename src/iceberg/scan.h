// Planning an Iceberg scan from table metadata alone: which data files of a
// snapshot a scan opens (manifests pruned on their partition summaries,
// files on their partition tuples and column statistics) and which filters
// still have to be tested on each file's rows; the binding of scan filters
// and the text rule of the field ids Parquet fields carry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/manifest/manifest_file.h"
#include "iceberg/partition.h"

namespace arrow {
class RecordBatch;
class Schema;
}  // namespace arrow

namespace tessmar {
class ArrowCastPlan;
class Bound;
class Field;
class Scalar;
class Term;
}  // namespace tessmar

namespace tessmar::iceberg::scan {

/// A "PARQUET:field_id" value: an optional sign and one or more ASCII digits
/// within the signed 32-bit range; else an `InvalidMetadataValue`.
Result<std::int32_t> parse_parquet_field_id(std::string_view text);

/// One planned data file: its live entry after inheritance and row lineage,
/// the spec it was written under and the ascending positions of the filters
/// still to be tested on its rows.
struct ScanTask {
  manifest::ManifestEntry entry;
  std::shared_ptr<const PartitionSpec> spec;
  std::vector<std::size_t> residuals;
};

/// The outcome of one planning run, each list in planning order.
struct PlannedScan {
  std::vector<ScanTask> tasks;
  /// Live data files the statistics ruled out, with no residual filters.
  std::vector<ScanTask> skipped_files;
  /// Manifests the manifest-list summaries ruled out, never opened.
  std::vector<manifest::ManifestFile> skipped_manifests;
  std::uint64_t manifests_read = 0;
};

/// The partition spec with a spec id, or the lookup's failure.
using SpecLookup = std::function<Result<PartitionSpec>(std::int32_t spec_id)>;
/// The decoded entries of the manifest at a recorded path.
using ManifestOpener = std::function<Result<std::vector<manifest::ManifestEntry>>(std::string_view path)>;

/// Plans the manifests of one snapshot in order against the bound filters
/// (conjuncts bound against `schema`, positions naming residual filters).
/// Delete manifests that hold live entries and delete files are refused;
/// with `slim` the entries keep only what a read needs. The first error is
/// the answer; nothing partial is returned.
Result<PlannedScan> plan_files(std::span<const manifest::ManifestFile> manifests, const SpecLookup& specs,
                               const ManifestOpener& opener, std::span<const Bound> filters, const Field& schema,
                               bool slim);

/// The sum of the tasks' record counts; a negative count or an overflow is
/// an invalid record at "$.tasks[i].data_file.record_count".
Result<std::int64_t> record_count(std::span<const ScanTask> tasks);

/// The predicate simplified, split into its conjuncts and each bound against
/// the struct root and required to answer a boolean, in conjunct order; the
/// first failure is the answer.
Result<std::vector<Bound>> bind_filter_conjuncts(const Field& schema, const Term& predicate);

/// What every worker of one scan shares, read only: the scan schema (its
/// top-level columns carry their field ids), the optional projection the
/// rows are finally cast to, and the bound filters residual positions index.
struct ReadContext {
  std::shared_ptr<const Field> schema;
  std::shared_ptr<const Field> projection;
  std::shared_ptr<const std::vector<Bound>> filters;
  /// Whether an earlier schema of the table named a column otherwise, as
  /// the reads hand it on; columns meet by field id wherever a file
  /// records one, whatever the flag.
  bool renamed_columns = true;
};

/// The cast plans of one read job, compiled on its first batch and reused
/// while the batches keep their schema.
struct CastPlans {
  CastPlans();
  ~CastPlans();
  CastPlans(CastPlans&&) noexcept;
  CastPlans& operator=(CastPlans&&) noexcept;
  std::unique_ptr<ArrowCastPlan> to_schema;
  std::shared_ptr<arrow::Schema> to_schema_key;
  std::unique_ptr<ArrowCastPlan> to_projection;
  std::shared_ptr<arrow::Schema> to_projection_key;
};

/// A column a data file lacks, with the value every row of it holds.
struct MissingColumn {
  std::shared_ptr<const Field> field;
  std::shared_ptr<const Scalar> fill;
};

/// The usable field id of an Arrow field's "PARQUET:field_id": the value
/// with white space trimmed read by `parse_parquet_field_id`; none when the
/// key is absent or the value does not read.
std::optional<std::int32_t> stored_field_id(const arrow::Schema& schema, int column);

/// The scan columns a file of `file_schema` lacks, in scan order: by field
/// id for a scan column that has one, by name against the file's columns
/// without a usable id otherwise. Each is filled with its "initial-default"
/// when the column declares one, else null.
Result<std::vector<MissingColumn>> missing_columns(const Field& scan_schema, const arrow::Schema& file_schema);

/// One batch of a data file shaped as the scan reads it: columns whose id no
/// scan column carries dropped, columns renamed to the name of the scan
/// column with their id, missing columns appended with their fill value,
/// the cast to the scan schema, the residual filters, the projection.
Result<std::shared_ptr<arrow::RecordBatch>> read_data_file(const ReadContext& context, CastPlans& plans,
                                                           std::shared_ptr<arrow::RecordBatch> batch,
                                                           std::span<const MissingColumn> missing,
                                                           std::span<const std::size_t> residuals);

}  // namespace tessmar::iceberg::scan
