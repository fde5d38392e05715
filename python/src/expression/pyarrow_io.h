// Arrow schemas read from Python objects, and record batches and batch
// readers handed to PyArrow (the import of data is lib/arrow_import.h).
#pragma once

#include <Python.h>

#include <memory>
#include <string>

namespace arrow {
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar::py::expression {

/// The schema an object offers through `__arrow_c_schema__` or as a
/// `pyarrow.Schema`, read by the bounded reader. False with an exception set.
bool schema_from_python(PyObject* object, std::shared_ptr<arrow::Schema>* out);

/// The name refusals give a value's type: its module and qualified name
/// joined by a dot, the bare name of a built-in type, "an unnameable value"
/// when the type cannot be named.
std::string bridge_type_name(PyObject* value);

/// The record batch of a `pyarrow.RecordBatch` (nothing else): `TypeError`
/// "expected a pyarrow.RecordBatch, got {type}" otherwise. False with an
/// exception set.
bool batch_from_pyarrow(PyObject* value, std::shared_ptr<arrow::RecordBatch>* out);

/// A reader over the batches of a `pyarrow.Table` (nothing else), read
/// lazily: `TypeError` "expected a pyarrow.Table, got {type}" otherwise. Null
/// with an exception set.
std::shared_ptr<arrow::RecordBatchReader> table_from_pyarrow(PyObject* value);

/// A reader over a batch stream: a `pyarrow.RecordBatchReader` or any object
/// with `__arrow_c_stream__`, except tables, batches and pandas or polars
/// frames, which export streams too: `TypeError` "expected a
/// pyarrow.RecordBatchReader or Arrow C stream reader, got {type}". Null with
/// an exception set.
std::shared_ptr<arrow::RecordBatchReader> reader_from_python(PyObject* value);

/// The batch as a `pyarrow.RecordBatch`; null with an exception set.
PyObject* batch_into_pyarrow(const std::shared_ptr<arrow::RecordBatch>& batch);

/// A `pyarrow.RecordBatchReader` pulling the reader one batch at a time
/// through an `_ArrowBatchIterator`; null with an exception set.
PyObject* reader_into_pyarrow(std::shared_ptr<arrow::RecordBatchReader> reader);

}  // namespace tessmar::py::expression
