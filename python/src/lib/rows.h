// Python rows and readers read into one record batch stream: the argument
// every method that takes a stream of rows reads.
#pragma once

#include <Python.h>

#include <memory>

#include "lib/records.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::py::lib {

/// 1 when the value is a mapping (a dict, a subclass, or a registered
/// `collections.abc.Mapping`), 0 when not, -1 with the exception set.
int is_mapping(PyObject* value);

/// The batch reader of a Python value: a stream source (pandas or polars
/// frame, Arrow C stream exporter, PyArrow table, reader, dataset or
/// scanner) as its reader; one mapping refused (`TypeError`, it is one row);
/// any other iterable read by its first item (sources one after another, or
/// records shaped by the options). A value that is not iterable is a
/// `TypeError` naming what is expected. Null with the exception set.
std::shared_ptr<arrow::RecordBatchReader> rows_reader_from_python(PyObject* value, const RecordOptions& options);

/// `rows_reader_from_python` under the record options of an Arrow IPC
/// stream with no declared field: the entry of the series classes.
std::shared_ptr<arrow::RecordBatchReader> arrow_reader_argument(PyObject* value);

/// Adds the diagnostic function `_rows_reader`.
bool register_rows_functions(PyObject* module);

}  // namespace tessmar::py::lib
