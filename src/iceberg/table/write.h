// The rows of one table write, laid out by partition of the table's
// default spec.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "iceberg/partition_values.h"
#include "scalar/scalar.h"

#include <arrow/type_fwd.h>

namespace tessmar::iceberg {

/// Some rows of one cast batch: the whole batch without a selection, else
/// the ascending row indices of the selection. The batch's buffers are
/// shared, never copied, until `rows` applies the selection.
struct PartitionPiece {
  std::shared_ptr<arrow::RecordBatch> batch;
  /// Unsigned 32-bit row indices, ascending.
  std::optional<std::shared_ptr<arrow::Array>> selection;

  std::int64_t num_rows() const;
  /// The selected rows as one batch (the batch itself without a selection).
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> rows() const;
};

/// Opens the stored rows a merge rewrites in one partition group, as
/// batches of the table schema; called on the group's writer thread.
using StoredRowsOpener = std::function<Result<std::shared_ptr<arrow::RecordBatchReader>>()>;

/// What a merge hands through the write to the data-file writer.
struct MergeContext;

/// The rows of one partition: its tuple (one value per spec field, in spec
/// order, null where the partition value is null), the pieces of cast
/// batches that belong to it, in stream order, and, in a merge, the stored
/// rows the incoming ones are merged into.
struct PartitionGroup {
  ScalarList partition;
  std::vector<PartitionPiece> pieces;
  StoredRowsOpener stored_rows = {};
};

/// The partition groups of one write, in order of first appearance, and
/// the merge context a merge's writers apply (none outside a merge).
struct WriteLayout {
  std::vector<PartitionGroup> groups;
  std::shared_ptr<const MergeContext> merge = {};
};

// Partition tuples ordered value by value (nulls equal), for the maps that
// group rows and files by partition.
struct TupleLess {
  bool operator()(const ScalarList& a, const ScalarList& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::strong_ordering c = Scalar::compare(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

namespace partition {

/// The resolved source of one spec field: the schema primitive, the
/// matching child of the partition value struct, the names from the
/// top-level column down to the primitive, and the transform's plan.
struct PartitionSourceColumn {
  Field source;
  Field partition;
  std::vector<std::string> path;
  PartitionColumnPlan plan;
};

/// The source columns of every spec field, after checking the spec's
/// transforms, the field count of `partition_struct` and each field's type.
[[nodiscard]] Result<std::vector<PartitionSourceColumn>> source_columns(const PartitionSpec& spec,
                                                                        const Field& schema,
                                                                        const Field& partition_struct);

/// Casts every batch of the stream to `schema` and places each row in the
/// group of its partition tuple under `spec`; groups come in order of
/// first appearance, a batch of one partition is one piece without a
/// selection. The whole stream is consumed; batches without rows are dropped.
[[nodiscard]] Result<std::vector<PartitionGroup>> group_rows(std::shared_ptr<arrow::RecordBatchReader> batches,
                                                             const Field& schema, const PartitionSpec& spec,
                                                             const Field& partition_struct, bool safe);

/// The partition tuple of one row of a cast batch, in spec order.
[[nodiscard]] Result<ScalarList> row_values(const arrow::RecordBatch& batch,
                                            std::span<const PartitionSourceColumn> columns, std::uint32_t row);

}  // namespace partition

}  // namespace tessmar::iceberg
