// An Iceberg table, or a partition directory inside one, read as a record
// source: the directory's partition pairs and the read's filter pushed into
// the table's scan, what the scan cannot do applied to its batches.
#pragma once

#include <cstdint>
#include <memory>

#include "error/error.h"
#include "iceberg/table/table.h"

namespace arrow {
class RecordBatchReader;
}

namespace tessmar::iobase {
struct RecordOptions;
}

namespace tessmar::iceberg::catalog {

/// An opened table with the (column, value) pairs its handle's location
/// spells below the table root, already decoded; none for the root itself.
struct TableHandle {
  Table table;
  FilterPairs partitions;
};

/// The pairs whose column the current schema has, in order: a directory
/// named after a partition field no column carries (a transform's) filters
/// nothing.
[[nodiscard]] Result<FilterPairs> column_pairs(const TableHandle& handle);

/// The rows below the handle's column pairs, counted from metadata where it
/// settles them (`Table::logical_row_count`).
[[nodiscard]] Result<std::uint64_t> row_count(const TableHandle& handle);

/// The partition predicate of the pairs over the current schema: one
/// equality (or null test) per pair whose column the schema has, pairs on
/// other names passed over; true without any.
[[nodiscard]] Result<Term> partition_predicate(const TableHandle& handle);

/// The rows of the handle's table below its pairs under the read options.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatchReader>> open_records_reader(
    const TableHandle& handle, const iobase::RecordOptions& options);

}  // namespace tessmar::iceberg::catalog
