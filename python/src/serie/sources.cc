#include "serie/sources.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <utility>

#include "chunked_serie/object.h"
#include "field/field.h"
#include "lib/arrow_import.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/pyarrow_objects.h"
#include "serie/arrays.h"
#include "serie/batch_source.h"
#include "serie/object.h"
#include "serie/reader.h"

namespace nb = nanobind;

namespace tessmar::py::serie {
namespace {

// The one column of an imported array, of its own layout under "item".
int array_source(const std::shared_ptr<arrow::Array>& array, ColumnSource* out) {
  std::optional<RecordResult<ChunkedSerie>> made;
  {
    Release unlocked;
    made.emplace(tessmar::chunked_serie::from_arrow_array(array, CastOptions{}));
  }
  if (!made->ok()) {
    record_error_to_value_error(made->error());
    return -1;
  }
  out->value = (*made)->chunks().front();
  return 1;
}

// The record column of a batch under the root "row" of its schema.
int record_source(const std::shared_ptr<arrow::RecordBatch>& batch, ColumnSource* out) {
  std::optional<RecordResult<Serie>> made;
  {
    Release unlocked;
    made.emplace(Serie::from_record_batch(nullptr, batch, CastOptions{}));
  }
  if (!made->ok()) {
    record_error_to_value_error(made->error());
    return -1;
  }
  out->value = std::move(*made).value();
  return 1;
}

// Whether the object is an instance of the named pyarrow class; a missing
// pyarrow answers false.
bool is_pyarrow_class(PyObject* value, const char* name) {
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) {
    PyErr_Clear();
    return false;
  }
  nb::object cls = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), name));
  if (!cls) {
    PyErr_Clear();
    return false;
  }
  const int is = PyObject_IsInstance(value, cls.ptr());
  if (is < 0) PyErr_Clear();
  return is > 0;
}

bool is_pyarrow_scalar(PyObject* value) { return is_pyarrow_class(value, "Scalar"); }

// The one-row column of a pyarrow scalar, its field renamed "value".
int named_value(ColumnSource* out) {
  Serie& column = std::get<Serie>(out->value);
  if (!column.field()) {
    error_to_value_error(err::InvalidRecord{"$", "a schema-free run declares no field"});
    return -1;
  }
  Field named = *column.field();
  named.set_name(SmallString("value"));
  RecordResult<Serie> cast = Serie::cast_to_field(column, named, CastOptions{});
  if (!cast.ok()) {
    record_error_to_value_error(cast.error());
    return -1;
  }
  column = std::move(cast).value();
  return 1;
}

// A structured one-dimensional NumPy array: one record column whose children
// are its named fields, in order. 1 when read, 0 for any other object.
int structured_numpy(PyObject* value, ColumnSource* out) {
  if (!is_python_type(Py_TYPE(value), "numpy", "ndarray")) return 0;
  nb::object ndim = nb::steal(PyObject_GetAttrString(value, "ndim"));
  if (!ndim) return -1;
  if (PyLong_AsLongLong(ndim.ptr()) != 1) return 0;  // the array import words the refusal
  nb::object dtype = nb::steal(PyObject_GetAttrString(value, "dtype"));
  if (!dtype) return -1;
  nb::object names = nb::steal(PyObject_GetAttrString(dtype.ptr(), "names"));
  if (!names) return -1;
  if (names.ptr() == Py_None) return 0;
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return -1;
  nb::object name_list = nb::steal(PySequence_List(names.ptr()));
  if (!name_list) return -1;
  const Py_ssize_t count = PyList_GET_SIZE(name_list.ptr());
  nb::object arrays = nb::steal(PyList_New(count));
  if (!arrays) return -1;
  for (Py_ssize_t i = 0; i < count; ++i) {
    nb::object part = nb::steal(PyObject_GetItem(value, PyList_GET_ITEM(name_list.ptr(), i)));
    if (!part) return -1;
    PyObject* array = PyObject_CallMethod(pyarrow.ptr(), "array", "O", part.ptr());
    if (array == nullptr) return -1;
    PyList_SET_ITEM(arrays.ptr(), i, array);
  }
  nb::object batch_class = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), "RecordBatch"));
  nb::object from_arrays = batch_class ? nb::steal(PyObject_GetAttrString(batch_class.ptr(), "from_arrays")) : nb::object();
  nb::object positional = nb::steal(PyTuple_Pack(1, arrays.ptr()));
  nb::object keywords = nb::steal(PyDict_New());
  if (!from_arrays || !positional || !keywords || PyDict_SetItemString(keywords.ptr(), "names", name_list.ptr()) != 0) {
    return -1;
  }
  nb::object batch_object = nb::steal(PyObject_Call(from_arrays.ptr(), positional.ptr(), keywords.ptr()));
  if (!batch_object) return -1;
  std::shared_ptr<arrow::RecordBatch> batch;
  if (!arrow_batch_from_python(batch_object.ptr(), &batch)) return -1;
  return record_source(batch, out);
}

}  // namespace

bool is_python_type(PyTypeObject* type, std::string_view module, std::string_view qualified_name) {
  nb::object qualname = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
  nb::object module_name = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!qualname || !module_name || !PyUnicode_Check(qualname.ptr()) || !PyUnicode_Check(module_name.ptr())) {
    PyErr_Clear();
    return false;
  }
  const char* q = PyUnicode_AsUTF8(qualname.ptr());
  const char* m = PyUnicode_AsUTF8(module_name.ptr());
  if (q == nullptr || m == nullptr) {
    PyErr_Clear();
    return false;
  }
  const std::string_view mod(m);
  return std::string_view(q) == qualified_name &&
         (mod == module || (mod.size() > module.size() && mod.starts_with(module) && mod[module.size()] == '.'));
}

int serie_from_python_object(PyObject* value, ColumnSource* out) {
  if (PySerie* held = serie_object(value)) {
    SharedBorrow borrow(held->borrow);
    if (!borrow) return -1;
    out->value = held->serie;
    return 1;
  }
  if (chunked_serie::PyChunkedSerie* held = chunked_serie::chunked_serie_object(value)) {
    SharedBorrow borrow(held->borrow);
    if (!borrow) return -1;
    out->value = held->value;
    return 1;
  }
  if (PySerieReader* held = serie_reader_object(value)) {
    // A reader busy elsewhere is refused at once: read down the ladder, its
    // columns would be taken for rows.
    ExclusiveBorrow borrow(held->borrow);
    if (!borrow) return -1;
    std::optional<SerieReader> taken = take_reader(*held);
    if (!taken.has_value()) return -1;
    out->value = std::move(*taken);
    return 1;
  }
  // A pyarrow table itself is none of the kinds probed below: its stream is
  // read at once, with no attribute looked up and refused on the way.
  if (pyarrow_objects::unwrap_table(value) != nullptr) {
    std::shared_ptr<arrow::RecordBatchReader> reader;
    const int streamed = exported_arrow_stream(value, &reader);
    if (streamed < 0) return -1;
    if (streamed > 0) {
      out->value = std::move(reader);
      return 1;
    }
  }
  if (PyObject_HasAttrString(value, "chunks") && PyObject_HasAttrString(value, "num_chunks")) {
    std::optional<ChunkedSerie> chunked = chunked_array_from_python(value, nullptr, CastOptions{});
    if (!chunked.has_value()) return -1;
    out->value = std::move(*chunked);
    return 1;
  }
  const int structured = structured_numpy(value, out);
  if (structured != 0) return structured;
  std::shared_ptr<arrow::Array> array;
  // Foreign series first: some offer a stream of one column.
  const int foreign = foreign_array_from_python(value, &array);
  if (foreign < 0) return -1;
  if (foreign > 0) {
    if (array_source(array, out) < 0) return -1;
    return is_pyarrow_scalar(value) ? named_value(out) : 1;
  }
  // A record batch is one record column, not a stream of one batch.
  if (is_pyarrow_class(value, "RecordBatch")) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!arrow_batch_from_python(value, &batch)) return -1;
    return record_source(batch, out);
  }
  std::shared_ptr<arrow::RecordBatchReader> reader;
  if (!batch_reader_from_python(value, &reader)) return -1;
  if (reader != nullptr) {
    out->value = std::move(reader);
    return 1;
  }
  const int read = arrow_array_from_python(value, &array);
  if (read != 0) return read < 0 ? -1 : array_source(array, out);
  return 0;
}

std::string_view source_name(const ColumnSource& source) {
  if (const auto* serie = std::get_if<Serie>(&source.value)) {
    return serie->field() ? serie->field()->name() : std::string_view("row");
  }
  if (const auto* chunked = std::get_if<ChunkedSerie>(&source.value)) return chunked->field()->name();
  if (const auto* reader = std::get_if<SerieReader>(&source.value)) return reader->root()->name();
  return "row";
}

}  // namespace tessmar::py::serie
