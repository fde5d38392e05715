// The rows argument of the table writes (`append` and the rewrites).
#pragma once

#include <Python.h>

#include <memory>

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::iceberg {
struct TableMetadata;
}  // namespace tessmar::iceberg

namespace tessmar::py::iceberg {

/// The rows a table write takes, under Parquet record options. With a
/// table whose current schema is found, a value of length 0 is an empty
/// stream typed by that schema (through the records door, so one mapping is
/// still refused); a value without a length, or a table without its schema,
/// is read as any rows are (`lib::rows_reader_from_python`). Null with the
/// exception set.
std::shared_ptr<arrow::RecordBatchReader> rows_argument(PyObject* value,
                                                        const ::tessmar::iceberg::TableMetadata* table);

}  // namespace tessmar::py::iceberg
