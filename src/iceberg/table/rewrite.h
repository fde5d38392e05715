// The rewrites of a table's current snapshot: overwrite (all rows, or the
// rows filter pairs select), merge on key columns, and compaction of
// undersized files. Each plans the snapshot, reads back only the files it
// must, and commits one snapshot through `Table::write` with a carried base;
// none is rebased after a lost commit race.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/partition.h"
#include "iceberg/scan.h"
#include "iceberg/table/write.h"
#include "iceberg/table/write_plan.h"
#include "iceberg/table_metadata.h"
#include "scalar/scalar.h"

namespace arrow {
class RecordBatch;
}

namespace tessmar {
class Field;
}

namespace tessmar::iceberg {

/// What a merge hands through the write to the data-file writer: the row
/// key (the caller's key terms that are not identity partition columns) and
/// the cast strictness of the incoming rows.
struct MergeContext {
  expression::Selector row_key;
  bool safe = true;
};

namespace table {

/// The key range of one merge key term over the incoming rows: the smallest
/// and largest non-null value in the Iceberg single-value encoding, whether
/// the range may not rule a file out (`unbounded`) and whether a key is null.
struct MergeKeyRange {
  std::optional<std::string> lower;
  std::optional<std::string> upper;
  /// The key column's data type, or an expression key's output type.
  DataType datatype;
  /// The column's "PARQUET:field_id"; 0 without one.
  std::int32_t field_id = 0;
  bool unbounded = false;
  bool has_null = false;
};

/// One range per term, in term order. A plain column the schema lacks fails
/// with "expected a merge_by column the table schema declares, got {}; it
/// has {}"; an expression term is unbounded.
[[nodiscard]] Result<std::vector<MergeKeyRange>> merge_key_ranges(
    std::span<const std::shared_ptr<arrow::RecordBatch>> batches, const Field& schema,
    std::span<const expression::Projection> terms);

/// Whether a data file may hold a key within the ranges: no only when some
/// bounded range and the file's recorded bounds both decode and are
/// disjoint (incoming nulls rule out only a file recording no nulls).
bool may_hold_merge_keys(const manifest::DataFile& file, std::span<const MergeKeyRange> ranges);

/// The keys of one merge: the identity partition columns of the spec (in
/// spec order, each once ignoring ASCII case), then the other key terms.
struct MergeKeys {
  /// The identity partition columns, then the row key's terms.
  expression::Selector match_key;
  /// The key terms that are not identity partition columns; empty in
  /// partition-key mode.
  expression::Selector row_key;
  /// The identity partition columns with their positions in the spec.
  std::vector<std::pair<std::string, std::size_t>> identity_columns;
};
[[nodiscard]] Result<MergeKeys> merge_keys(const Field& schema, const PartitionSpec& spec,
                                           const expression::Selector& merge_by);

/// The predicate of the partitions the incoming groups touch, over the
/// identity columns: true without one; "c in (...) or c is null" with one;
/// else the disjunction of each group's conjunction of equalities.
Term touched_partitions(const MergeKeys& keys, std::span<const ScalarList> tuples);

/// The sum of the files' recorded sizes, or "expected compacted byte size
/// fitting i64, overflowed at {path}".
[[nodiscard]] Result<std::int64_t> compacted_byte_size(std::span<const manifest::DataFile* const> files);

/// The filter that keeps every row.
Term keep_all_filter();

/// The predicate of the rows an overwrite keeps from a file it rewrites:
/// those for which the pairs do not all hold, a null matching no value.
Term unselected_rows(const Field& schema, const std::vector<std::pair<std::string, std::string>>& pairs);

/// Adds the groups of `from` to `into`: the pieces of a group whose tuple
/// `into` holds join that group, other groups follow in order.
void merge_layouts(WriteLayout& into, WriteLayout from);

/// The plan's skipped manifests and excluded files as a carried base (they
/// move out of the plan, whose planned files stay).
CarriedBase carried_of(scan::PlannedScan& plan);

/// Refuses a rewrite of a format v3 table, whose rows carry row ids the
/// write path cannot keep: "{operation} is not supported for Iceberg format
/// v3: rewritten rows cannot yet preserve their existing row IDs".
[[nodiscard]] Status refuse_row_id_rewrite(FormatVersion version, std::string_view operation);

}  // namespace table

}  // namespace tessmar::iceberg
