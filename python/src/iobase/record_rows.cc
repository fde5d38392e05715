// `RecordIterator`: the rows of a record read one at a time as Python
// values. It holds one batch as a record column and converts a row per
// step; the pull of the next batch and its conversion run with the
// interpreter released, the rows and the class built from them hold it.
// The plain columns of a batch become Python values in one pass when the
// batch arrives; the others are read row by row.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>
#include <pythread.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cast/cast_options.h"
#include "field/field.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/python_status.h"
#include "scalar/to_python.h"
#include "serie/object.h"
#include "serie/serie.h"
#include "serie/structure.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

// The columns of the batch in hand, ready for one row at a time: a column of
// a plain layout converted once into a list, any other read per row.
struct RowColumn {
  const Serie* serie = nullptr;
  nb::object name;
  nb::object values;  // a list of the column's rows, or empty
};

struct RecordIterator {
  std::shared_ptr<arrow::RecordBatchReader> reader;
  std::optional<Field> row_field;
  // Set when the column in hand is a record column without null rows.
  std::vector<RowColumn> columns;
  // `(from_dict, cls)` when rows are built as instances of a class.
  nb::object factory;
  Serie column;
  std::uint64_t next_row = 0;
  unsigned long thread = 0;
  BorrowFlag borrow;
};

PyTypeObject* g_record_iterator_type = nullptr;

bool on_own_thread(const RecordIterator& it) {
  if (it.thread == PyThread_get_thread_ident()) return true;
  PyErr_SetString(PyExc_RuntimeError, "RecordIterator is unsendable, but sent to another thread");
  return false;
}

RecordIterator& record_iterator(PyObject* self) { return *nb::inst_ptr<RecordIterator>(nb::handle(self)); }

PyObject* record_iter(PyObject* self) {
  RecordIterator& it = record_iterator(self);
  if (!on_own_thread(it)) return nullptr;
  SharedBorrow borrow(it.borrow);
  if (!borrow) return nullptr;
  return Py_NewRef(self);
}

// The children of the record column in hand as row columns: the plain ones
// (numbers, booleans, texts) converted at once, as `as_py` would convert
// them; none when the column is no record column or has null rows, whose
// rows are then read whole. False with the exception set.
bool prepare_columns(RecordIterator& it) {
  it.columns.clear();
  if (serie_family(it.column.tag()) != SerieFamily::Struct) return true;
  const auto& record = it.column.record<StructSerie>();
  if (record.validity) return true;
  std::vector<RowColumn> columns;
  columns.reserve(record.children.size());
  for (const Serie& child : record.children) {
    PyObject* name = PyUnicode_FromStringAndSize(child.name().data(), static_cast<Py_ssize_t>(child.name().size()));
    if (name == nullptr) return false;
    PyUnicode_InternInPlace(&name);
    RowColumn column{&child, nb::steal(name), {}};
    nb::object values = nb::steal(PyList_New(static_cast<Py_ssize_t>(child.len())));
    if (!values) return false;
    const int written = serie::plain_rows_into_list(child, values.ptr(), 0);
    if (written < 0) return false;
    if (written > 0) column.values = std::move(values);
    columns.push_back(std::move(column));
  }
  it.columns = std::move(columns);
  return true;
}

// One row of the prepared columns as a `dict`; null with the exception set.
PyObject* prepared_row(const RecordIterator& it, std::uint64_t row) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const RowColumn& column : it.columns) {
    nb::object value;
    if (column.values) {
      value = nb::borrow(PyList_GET_ITEM(column.values.ptr(), static_cast<Py_ssize_t>(row)));
    } else {
      Result<Scalar> read = column.serie->get(row);
      if (!read.ok()) return error_to_value_error(read.error());
      value = nb::steal(scalar::typed_scalar_to_python(*read, *column.serie->field()));
      if (!value) return nullptr;
    }
    if (PyDict_SetItem(dict.ptr(), column.name.ptr(), value.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

// Pulls batches until one has rows; false at the end of the stream (nothing
// raised) or with the exception set.
bool next_column(RecordIterator& it) {
  while (it.next_row >= it.column.len()) {
    std::shared_ptr<arrow::RecordBatch> batch;
    arrow::Status pulled;
    std::optional<RecordResult<Serie>> column;
    {
      Release release;
      pulled = it.reader->ReadNext(&batch);
      if (pulled.ok() && batch != nullptr) column.emplace(Serie::from_record_batch(nullptr, batch, CastOptions()));
    }
    if (!pulled.ok()) {
      raise_status(pulled);
      return false;
    }
    if (batch == nullptr) return false;
    if (!column->ok()) {
      record_error_to_value_error(column->error());
      return false;
    }
    it.column = std::move(*column).value();
    it.next_row = 0;
    if (!prepare_columns(it)) return false;
  }
  return true;
}

PyObject* record_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    RecordIterator& it = record_iterator(self);
    if (!on_own_thread(it)) return nullptr;
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    // The end of the stream is a null answer with nothing raised; a later
    // call asks the reader again.
    if (!next_column(it)) return nullptr;
    nb::object row;
    if (!it.columns.empty()) {
      row = nb::steal(prepared_row(it, it.next_row++));
    } else {
      Result<Scalar> value = it.column.get(it.next_row);
      if (!value.ok()) return error_to_value_error(value.error());
      ++it.next_row;
      row = nb::steal(scalar::typed_scalar_to_python(*value, *it.row_field));
    }
    if (!row || !it.factory) return row.release().ptr();
    return PyObject_CallFunctionObjArgs(PyTuple_GET_ITEM(it.factory.ptr(), 0), PyTuple_GET_ITEM(it.factory.ptr(), 1),
                                        row.ptr(), nullptr);
  });
}

// The class rows are built as may refer back to the iterator: the
// collector sees the factory, so such a cycle is freed.
int record_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(nb::handle(self))) return 0;
  Py_VISIT(record_iterator(self).factory.ptr());
  return 0;
}

int record_clear(PyObject* self) {
  record_iterator(self).factory.reset();
  return 0;
}

PyType_Slot g_record_iterator_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(record_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(record_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(record_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(record_next)},
    {0, nullptr},
};

}  // namespace

PyObject* new_record_iterator(std::shared_ptr<arrow::RecordBatchReader> reader, Field row_field, PyObject* factory) {
  return guard([&]() -> PyObject* {
    if (g_record_iterator_type == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "the RecordIterator class is not registered");
      return nullptr;
    }
    nb::object object = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(g_record_iterator_type)));
    if (!object.is_valid()) return nullptr;
    auto* it = new (nb::inst_ptr<RecordIterator>(object)) RecordIterator();
    it->reader = std::move(reader);
    it->row_field = std::move(row_field);
    if (factory != nullptr) it->factory = nb::borrow(factory);
    it->thread = PyThread_get_thread_ident();
    nb::inst_mark_ready(object);
    return object.release().ptr();
  });
}

bool register_record_iterator(PyObject* module) {
  if (int added = add_existing_class<RecordIterator>(module, "RecordIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<RecordIterator> iterator(nb::handle(module), "RecordIterator",
                                        "The rows of a record read, one at a time, as dicts or dataclass instances.",
                                        nb::type_slots(g_record_iterator_slots));
    g_record_iterator_type = reinterpret_cast<PyTypeObject*>(iterator.ptr());
    return set_unhashable(iterator.ptr());
  });
}

}  // namespace tessmar::py::iobase
