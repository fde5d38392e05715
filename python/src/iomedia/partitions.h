// The partition columns of partitioned folders from Python: the directory
// text of a value, and rows widened with or narrowed of the columns a path
// spells.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "media/partition.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::py::iomedia {

/// The stream without the columns of these names: the stream itself when it
/// carries none of them, else a reader dropping them from every batch, its
/// schema computed once, before the first pull.
Result<std::shared_ptr<arrow::RecordBatchReader>> without_partition_columns(
    std::shared_ptr<arrow::RecordBatchReader> stream, std::vector<std::string> names);

/// The stream widened with the partition columns: the stream itself without
/// partitions, else a reader appending the values to every batch, each cast to
/// the type the field declares for its column; the widened schema is known
/// before the first pull, a value that does not cast fails at its batch.
Result<std::shared_ptr<arrow::RecordBatchReader>> with_partition_columns(
    std::shared_ptr<arrow::RecordBatchReader> stream, std::vector<media::partition::PartitionPair> partitions,
    std::optional<Field> field);

/// Adds `partition_text`, `with_partitions`, `without_partitions`, then the
/// constants `NULL_PARTITION`, `DEFAULT_RECORD_BATCH_ROW_SIZE` and
/// `AVRO_MAX_SCHEMA_DEPTH`; false with an exception set.
bool register_partition_functions(PyObject* module);

}  // namespace tessmar::py::iomedia
