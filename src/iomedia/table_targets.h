// Record writes that land in an Iceberg table: a folder handle at a table's
// root or at a partition folder below it writes into the table, one snapshot
// per commit group, instead of writing media files there.
#pragma once

#include <memory>
#include <optional>

#include "error/error.h"

namespace arrow {
class RecordBatchReader;
}
namespace tessmar::iobase {
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase
namespace tessmar::iceberg::catalog {
struct TableHandle;
}

namespace tessmar::media::partition {

/// Merges the rows into the table on `merge_by` below the handle's pairs:
/// the options checked, the rows cast to the current schema, one
/// `Table::merge` per commit group. No row commits nothing.
[[nodiscard]] Status merge_into_table(iceberg::catalog::TableHandle& table,
                                      std::shared_ptr<arrow::RecordBatchReader> source,
                                      const iobase::RecordOptions& options);
/// Appends the rows, one snapshot per commit group; no row (or a zero row or
/// byte limit) commits nothing. The handle's pairs select nothing here: the
/// rows land in the partitions their values place them in.
[[nodiscard]] Status append_into_table(iceberg::catalog::TableHandle& table,
                                       std::shared_ptr<arrow::RecordBatchReader> source,
                                       const iobase::RecordOptions& options);
/// Replaces the rows the handle's pairs select (every row at the root) with
/// the incoming ones: the first commit group overwrites, later ones append.
/// An input without rows still commits, emptying the selection.
[[nodiscard]] Status overwrite_into_table(iceberg::catalog::TableHandle& table,
                                          std::shared_ptr<arrow::RecordBatchReader> source,
                                          const iobase::RecordOptions& options);

}  // namespace tessmar::media::partition
