// Merge by keys: the rows a keyed medium holds after an upsert. Every stored
// row keeps its place and takes the values of the last incoming row with its
// key; every new key is added once, after the stored rows, at its first
// arrival with its last values. The stored side is held whole in memory; new
// rows wait in a private spill file until the result is served.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "error/error.h"
#include "expression/selector.h"

namespace arrow {
class Array;
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::media::merge {

/// The key columns of a batch: its own columns when the bound selector is the
/// identity or has no output column, else the bound selector's output columns.
[[nodiscard]] Result<std::vector<std::shared_ptr<arrow::Array>>> key_columns(
    const std::shared_ptr<arrow::RecordBatch>& batch, const expression::BoundSelector& keys);

/// Options a test can set; production merges use the defaults.
struct MergeSettings {
  /// Where the private spill directory is made; empty: the temporary folder.
  std::string spill_parent;
  /// Incoming rows matched together (cast batches are coalesced up to it).
  std::int64_t chunk_rows = 65536;
};

/// The merged rows of `stored` and `incoming` under the root's tabular schema.
/// Both readers are consumed (and released) before it answers; the whole
/// stored side is held in memory. Incoming batches are cast to the root under
/// `safe`. The result serves what was prepared and owns the spill file.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatchReader>> merge_by_keys(
    std::shared_ptr<arrow::RecordBatchReader> stored, std::shared_ptr<arrow::RecordBatchReader> incoming,
    const Field& root, const expression::Selector& merge_by, bool safe, const MergeSettings& settings = {});

/// The rows of `stored` whose key (the `merge_by` columns bound to the root)
/// no row of `keys_of` holds, in stored order; a null key matches a null
/// key. `keys_of` is in the root's tabular schema, as `stored` is; only its
/// keys are held, and the stored side is read batch by batch.
[[nodiscard]] Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> rows_without_keys(
    std::shared_ptr<arrow::RecordBatchReader> stored, std::span<const std::shared_ptr<arrow::RecordBatch>> keys_of,
    const Field& root, const expression::Selector& merge_by);

}  // namespace tessmar::media::merge
