#include "datatype/arguments.h"

#include "field/object.h"
#include "lib/host.h"

namespace tessmar::py::datatype {

bool text_argument(PyObject* o, const char* name, std::string_view* out) {
  return host::argument(name, [&] {
    if (!PyUnicode_Check(o)) return host::not_an_instance(o, "str");
    return host::text(o, out);
  });
}

bool bool_argument(PyObject* o, const char* name, bool* out) {
  return host::argument(name, [&] {
    if (host::boolean(o, out)) return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return host::not_an_instance(o, "bool");
  });
}

std::optional<Field> field_argument(PyObject* o, const char* name) {
  std::optional<Field> copy;
  host::argument(name, [&] {
    copy = field::field_from_python(o);
    return copy.has_value();
  });
  return copy;
}

}  // namespace tessmar::py::datatype
