// The documents of a `DataType`: its structural mapping as a dict, JSON, YAML
// and TOML, written from a copy and read into new objects with every mark clear.
#include <optional>

#include "datatype/object.h"
#include "lib/documents.h"

namespace tessmar::py::datatype {
namespace {

struct DataTypeDocuments {
  using Value = DataType;
  // A copy taken under a shared borrow: children are shared and copied on
  // write, so the writers run on a value no other thread can change.
  static std::optional<DataType> copy(PyObject* self) {
    std::optional<DataType> out;
    PyObject* done = read_datatype(self, [&](const DataType& t) -> PyObject* {
      out = t;
      Py_RETURN_NONE;
    });
    if (done == nullptr) return std::nullopt;
    Py_DECREF(done);
    return out;
  }
  // What was read is validated once more before it becomes an object.
  static PyObject* wrap(Result<DataType> dtype) { return validated(std::move(dtype)); }
};

const MemberFamily g_documents_family([](PyObject* type) {
  return add_methods(type, documents::method_table<DataTypeDocuments>("from_json(value)\n--\n\n"));
});

}  // namespace
}  // namespace tessmar::py::datatype
