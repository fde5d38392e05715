#include "text/line.h"

#include "field/field_path.h"
#include "lib/binding.h"
#include "lib/errors.h"

namespace tessmar::py::text::line {

std::shared_ptr<const FieldPath> extract_field_path(PyObject* value) {
  if (auto path = field::field_path_of(value)) return path;
  if (!PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "expected a FieldPath or a path string");
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return nullptr;
  auto parsed = FieldPath::parse(std::string_view(data, static_cast<std::size_t>(size)));
  if (!parsed.ok()) {
    error_to_value_error(parsed.error());
    return nullptr;
  }
  return std::make_shared<const FieldPath>(std::move(*parsed));
}

}  // namespace tessmar::py::text::line
