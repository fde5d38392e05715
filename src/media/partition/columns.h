// Partition columns added to the rows of a leaf and dropped from rows before
// they are written: a tree keeps its partition values in its directory
// names, not in its leaves.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "media/partition.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::media::partition {

/// The rows with one column added per pair whose column they do not hold
/// (exact names; a column the rows carry wins), after their own columns in
/// pair order, each marked "FIELD:partition" = "true": non-nullable text
/// without a declared child of that name, else the value text cast into the
/// declared child (a text that does not convert is null in a nullable child
/// and refused in a non-nullable one). No pairs: the rows themselves.
Result<std::shared_ptr<arrow::RecordBatch>> with_partitions(const std::shared_ptr<arrow::RecordBatch>& rows,
                                                            const std::vector<PartitionPair>& pairs,
                                                            const std::optional<Field>& declared);

/// The rows without the columns of these names (exact names); the rows
/// themselves when no column goes.
Result<std::shared_ptr<arrow::RecordBatch>> without_partitions(const std::shared_ptr<arrow::RecordBatch>& rows,
                                                               std::span<const std::string> names);

/// A reader widening every batch of `inner` as `with_partitions` does, its
/// schema known before the first pull; `inner` itself without pairs. Fails
/// when an empty batch of the inner schema cannot be widened.
Result<std::shared_ptr<arrow::RecordBatchReader>> widening_reader(std::shared_ptr<arrow::RecordBatchReader> inner,
                                                                  std::vector<PartitionPair> pairs,
                                                                  std::optional<Field> declared);

/// A reader narrowing every batch of `inner` as `without_partitions` does;
/// `inner` itself without names.
Result<std::shared_ptr<arrow::RecordBatchReader>> narrowing_reader(std::shared_ptr<arrow::RecordBatchReader> inner,
                                                                   std::vector<std::string> names);

}  // namespace tessmar::media::partition
