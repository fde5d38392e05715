// The rows of one table write, laid out by partition of the table's
// default spec.
#pragma once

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

/// The rows of one partition: its tuple (one value per spec field, in spec
/// order, null where the partition value is null) and the pieces of cast
/// batches that belong to it, in stream order.
struct PartitionGroup {
  ScalarList partition;
  std::vector<PartitionPiece> pieces;
};

/// The partition groups of one write, in order of first appearance.
struct WriteLayout {
  std::vector<PartitionGroup> groups;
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
