// The documents of a `Field`: its structural mapping as a dict, JSON, YAML
// and TOML, written from a copy and read into new, unfrozen objects.
#include <optional>

#include "field/object.h"
#include "lib/documents.h"

namespace tessmar::py::field {
namespace {

struct FieldDocuments {
  using Value = Field;
  // The copy every writer works on, taken under a shared borrow.
  static std::optional<Field> copy(PyObject* self) { return field_from_python(self); }
  static PyObject* wrap(Result<Field> field) {
    if (!field.ok()) return error_to_value_error(field.error());
    return new_field(std::move(field).value());
  }
};

const MemberFamily g_documents_family([](PyObject* type) {
  return add_methods(type, documents::method_table<FieldDocuments>(
                               "from_json(value)\n--\n\nDeserialize and validate from structural JSON text, bytes "
                               "or a mapping."));
});

}  // namespace
}  // namespace tessmar::py::field
