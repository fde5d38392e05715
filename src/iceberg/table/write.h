// The rows of one table write, laid out by partition of the table's
// default spec, and the names the write gives its files.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "scalar/scalar.h"

namespace arrow {
class Array;
class RecordBatch;
}

namespace tessmar::iceberg {

/// A batch cast to the table schema and, when only some of its rows belong
/// to a partition, their ascending row indices (an integer array).
struct PartitionPiece {
  std::shared_ptr<arrow::RecordBatch> batch;
  std::optional<std::shared_ptr<arrow::Array>> selection;
};

/// The rows of one partition: its tuple (one value per spec field, in spec
/// order) and the batch pieces that belong to it, cast to the table schema.
struct PartitionGroup {
  ScalarList partition;
  std::vector<PartitionPiece> pieces;
};

/// The partition groups of one write, in the order the layout made them.
struct WriteLayout {
  std::vector<PartitionGroup> groups;
};

}  // namespace tessmar::iceberg
