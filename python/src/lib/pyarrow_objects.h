// PyArrow's own C++ objects, reached through the functions pyarrow.lib
// publishes for compiled extensions (the table Cython modules import them
// from). A chunked array made by pyarrow is read, and one handed back,
// without exporting every chunk through the C data interface and importing
// it again: one such crossing costs more than the rest of a small chunk's
// work. Callers fall back to the C data interface whenever these answer 0.
#pragma once

#include <Python.h>

#include <memory>
#include <vector>

namespace arrow {
class Array;
class ChunkedArray;
class DataType;
class RecordBatch;
class Schema;
class Table;
}  // namespace arrow

namespace tessmar::py::pyarrow_objects {

/// The chunks and type behind a `pyarrow.ChunkedArray`, or behind a
/// non-empty list of `pyarrow.Array`s of one type (metadata included), as
/// pyarrow holds them: nothing imported, nothing checked. False, with
/// nothing raised, for any other object or when pyarrow's functions are not
/// reachable.
bool unwrap_chunks(PyObject* object, std::vector<std::shared_ptr<arrow::Array>>* chunks,
                   std::shared_ptr<arrow::DataType>* type);

/// A `pyarrow.ChunkedArray` holding `chunked` itself; nullptr with the
/// exception set when pyarrow refuses, nullptr with nothing raised when
/// pyarrow's functions are not reachable.
PyObject* wrap_chunked_array(const std::shared_ptr<arrow::ChunkedArray>& chunked);

/// The table behind a `pyarrow.Table` itself (not a subclass, which may
/// export another stream), as pyarrow holds it; null with nothing raised for
/// any other object or when pyarrow's functions are not reachable.
std::shared_ptr<arrow::Table> unwrap_table(PyObject* object);

/// The same for the batch behind a `pyarrow.RecordBatch` itself.
std::shared_ptr<arrow::RecordBatch> unwrap_batch(PyObject* object);

/// The schema behind a `pyarrow.Schema`; null with nothing raised for any
/// other object or when pyarrow's functions are not reachable.
std::shared_ptr<arrow::Schema> unwrap_schema(PyObject* object);

/// A `pyarrow.RecordBatch` holding `batch` itself, nothing checked; nullptr
/// with the exception set when pyarrow refuses, nullptr with nothing raised
/// when pyarrow's functions are not reachable.
PyObject* wrap_batch(const std::shared_ptr<arrow::RecordBatch>& batch);

}  // namespace tessmar::py::pyarrow_objects
