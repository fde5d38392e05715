#include "lib/pyarrow_objects.h"

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include <cstring>

namespace tessmar::py::pyarrow_objects {
namespace {

// The functions, each typed as pyarrow declares it; a table with one missing
// is left empty as a whole.
struct Functions {
  int (*is_array)(PyObject*) = nullptr;
  int (*is_chunked_array)(PyObject*) = nullptr;
  std::shared_ptr<arrow::Array> (*unwrap_array)(PyObject*) = nullptr;
  std::shared_ptr<arrow::ChunkedArray> (*unwrap_chunked_array)(PyObject*) = nullptr;
  PyObject* (*wrap_chunked_array)(const std::shared_ptr<arrow::ChunkedArray>&) = nullptr;

  bool complete() const {
    return is_array != nullptr && is_chunked_array != nullptr && unwrap_array != nullptr &&
           unwrap_chunked_array != nullptr && wrap_chunked_array != nullptr;
  }
};

// The pointer behind one entry, only when its capsule names the very
// signature expected: another pyarrow with another signature is not called.
template <class F>
void look_up(PyObject* table, const char* name, const char* signature, F* out) {
  PyObject* capsule = PyDict_GetItemString(table, name);
  if (capsule == nullptr || !PyCapsule_CheckExact(capsule)) return;
  const char* named = PyCapsule_GetName(capsule);
  if (named == nullptr || std::strcmp(named, signature) != 0) return;
  void* pointer = PyCapsule_GetPointer(capsule, signature);
  if (pointer == nullptr) {
    PyErr_Clear();
    return;
  }
  *out = reinterpret_cast<F>(pointer);
}

// Runs `fill` over pyarrow.lib and the table of functions it publishes, when
// both are there; nothing is left raised.
template <class Fill>
void read_published(Fill&& fill) {
  PyObject* module = PyImport_ImportModule("pyarrow.lib");
  PyObject* table = module != nullptr ? PyObject_GetAttrString(module, "__pyx_capi__") : nullptr;
  if (table != nullptr && PyDict_Check(table)) fill(module, table);
  Py_XDECREF(table);
  Py_XDECREF(module);
  PyErr_Clear();
}

Functions load() {
  Functions found;
  read_published([&](PyObject*, PyObject* table) {
    look_up(table, "pyarrow_is_array", "int (PyObject *)", &found.is_array);
    look_up(table, "pyarrow_is_chunked_array", "int (PyObject *)", &found.is_chunked_array);
    look_up(table, "pyarrow_unwrap_array", "std::shared_ptr< arrow::Array>  (PyObject *)", &found.unwrap_array);
    look_up(table, "pyarrow_unwrap_chunked_array", "std::shared_ptr< arrow::ChunkedArray>  (PyObject *)",
            &found.unwrap_chunked_array);
    look_up(table, "pyarrow_wrap_chunked_array", "PyObject *(std::shared_ptr< arrow::ChunkedArray>  const &)",
            &found.wrap_chunked_array);
  });
  return found.complete() ? found : Functions{};
}

const Functions& functions() {
  static const Functions loaded = load();
  return loaded;
}

// The table and batch readers, with the two classes they are used for: a
// subclass may override its export, so only the classes themselves qualify.
struct RecordFunctions {
  PyTypeObject* table_class = nullptr;
  PyTypeObject* batch_class = nullptr;
  std::shared_ptr<arrow::Table> (*unwrap_table)(PyObject*) = nullptr;
  std::shared_ptr<arrow::RecordBatch> (*unwrap_batch)(PyObject*) = nullptr;
  std::shared_ptr<arrow::Schema> (*unwrap_schema)(PyObject*) = nullptr;
  PyObject* (*wrap_batch)(const std::shared_ptr<arrow::RecordBatch>&) = nullptr;

  bool complete() const {
    return table_class != nullptr && batch_class != nullptr && unwrap_table != nullptr && unwrap_batch != nullptr &&
           unwrap_schema != nullptr && wrap_batch != nullptr;
  }
};

// A class of pyarrow.lib, held for the life of the process.
PyTypeObject* lib_class(PyObject* module, const char* name) {
  PyObject* found = PyObject_GetAttrString(module, name);
  if (found != nullptr && PyType_Check(found)) return reinterpret_cast<PyTypeObject*>(found);
  Py_XDECREF(found);
  return nullptr;
}

RecordFunctions load_records() {
  RecordFunctions found;
  read_published([&](PyObject* module, PyObject* table) {
    look_up(table, "pyarrow_unwrap_table", "std::shared_ptr< arrow::Table>  (PyObject *)", &found.unwrap_table);
    look_up(table, "pyarrow_unwrap_batch", "std::shared_ptr< arrow::RecordBatch>  (PyObject *)",
            &found.unwrap_batch);
    look_up(table, "pyarrow_unwrap_schema", "std::shared_ptr< arrow::Schema>  (PyObject *)", &found.unwrap_schema);
    look_up(table, "pyarrow_wrap_batch", "PyObject *(std::shared_ptr< arrow::RecordBatch>  const &)",
            &found.wrap_batch);
    found.table_class = lib_class(module, "Table");
    found.batch_class = lib_class(module, "RecordBatch");
  });
  if (found.complete()) return found;
  Py_XDECREF(reinterpret_cast<PyObject*>(found.table_class));
  Py_XDECREF(reinterpret_cast<PyObject*>(found.batch_class));
  return RecordFunctions{};
}

const RecordFunctions& record_functions() {
  static const RecordFunctions loaded = load_records();
  return loaded;
}

}  // namespace

bool unwrap_chunks(PyObject* object, std::vector<std::shared_ptr<arrow::Array>>* chunks,
                   std::shared_ptr<arrow::DataType>* type) {
  const Functions& f = functions();
  if (!f.complete()) return false;
  std::vector<std::shared_ptr<arrow::Array>> found;
  std::shared_ptr<arrow::DataType> shared;
  if (PyList_CheckExact(object)) {
    const Py_ssize_t count = PyList_GET_SIZE(object);
    if (count == 0) return false;
    found.reserve(static_cast<std::size_t>(count));
    // The last class whose object passed the test: another object of that
    // very class is an array too, as a static class's bases never change (and
    // it is never freed), so a list of one class is tested once. Read and set
    // under the interpreter lock.
    static PyTypeObject* known_array_class = nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* item = PyList_GET_ITEM(object, i);
      PyTypeObject* cls = Py_TYPE(item);
      if (cls != known_array_class) {
        if (f.is_array(item) != 1) {
          if (PyErr_Occurred() != nullptr) PyErr_Clear();
          return false;
        }
        if ((cls->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) known_array_class = cls;
      }
      std::shared_ptr<arrow::Array> array = f.unwrap_array(item);
      if (array == nullptr) return false;
      if (shared == nullptr) {
        shared = array->type();
      } else if (array->type() != shared && !array->type()->Equals(*shared, /*check_metadata=*/true)) {
        return false;
      }
      found.push_back(std::move(array));
    }
  } else {
    if (f.is_chunked_array(object) != 1) {
      if (PyErr_Occurred() != nullptr) PyErr_Clear();
      return false;
    }
    std::shared_ptr<arrow::ChunkedArray> chunked = f.unwrap_chunked_array(object);
    if (chunked == nullptr) return false;
    shared = chunked->type();
    for (const auto& chunk : chunked->chunks()) {
      if (chunk->type() != shared && !chunk->type()->Equals(*shared, /*check_metadata=*/true)) return false;
    }
    found = chunked->chunks();
  }
  *chunks = std::move(found);
  *type = std::move(shared);
  return true;
}

PyObject* wrap_chunked_array(const std::shared_ptr<arrow::ChunkedArray>& chunked) {
  const Functions& f = functions();
  if (!f.complete()) return nullptr;
  return f.wrap_chunked_array(chunked);
}

namespace {

// What `unwrap` answers for an object of the very class `cls`; null, nothing
// raised, for any other object.
template <class T>
std::shared_ptr<T> unwrap_exact(PyObject* object, PyTypeObject* cls, std::shared_ptr<T> (*unwrap)(PyObject*)) {
  if (cls == nullptr || Py_TYPE(object) != cls) return nullptr;
  std::shared_ptr<T> held = unwrap(object);
  if (held == nullptr && PyErr_Occurred() != nullptr) PyErr_Clear();
  return held;
}

}  // namespace

std::shared_ptr<arrow::Table> unwrap_table(PyObject* object) {
  const RecordFunctions& f = record_functions();
  return unwrap_exact(object, f.table_class, f.unwrap_table);
}

std::shared_ptr<arrow::RecordBatch> unwrap_batch(PyObject* object) {
  const RecordFunctions& f = record_functions();
  return unwrap_exact(object, f.batch_class, f.unwrap_batch);
}

std::shared_ptr<arrow::Schema> unwrap_schema(PyObject* object) {
  const RecordFunctions& f = record_functions();
  if (!f.complete()) return nullptr;
  std::shared_ptr<arrow::Schema> held = f.unwrap_schema(object);
  if (held == nullptr && PyErr_Occurred() != nullptr) PyErr_Clear();
  return held;
}

PyObject* wrap_batch(const std::shared_ptr<arrow::RecordBatch>& batch) {
  const RecordFunctions& f = record_functions();
  if (!f.complete()) return nullptr;
  return f.wrap_batch(batch);
}

}  // namespace tessmar::py::pyarrow_objects
