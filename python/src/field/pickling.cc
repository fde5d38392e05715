// Pickling a `Field`: its compact text and its frozen mark; the hashed mark
// stays behind, so an unpickled field can change unless it was frozen.
#include "field/object.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "parser/field_text.h"

namespace tessmar::py::field {
namespace {

PyObject* pickling_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyObject* state = read_field(self, [](const PyField& object) -> PyObject* {
      PyObject* text = to_str(object.field.display());
      if (text == nullptr) return nullptr;
      PyObject* pair = PyTuple_Pack(2, text, object.frozen ? Py_True : Py_False);
      Py_DECREF(text);
      return pair;
    });
    return reduce_with_from_pickle(self, state);
  });
}

PyObject* from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"value", "read_only"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::argument("value", [&] { return host::text(a[0], &text); })) return nullptr;
    bool read_only = false;
    if (!host::argument("read_only", [&] { return host::boolean(a[1], &read_only); })) return nullptr;
    // The text passes the same parser and metadata checks as any field text.
    Result<Field> field = parser::parse_field(text);
    if (!field.ok()) return error_to_value_error(field.error());
    return new_field(std::move(field).value(), read_only);
  });
}

PyMethodDef g_pickling_methods[] = {
    method_def("__reduce__", pickling_reduce, "__reduce__($self)\n--\n\n"),
    method_def("_from_pickle", from_pickle,
               "_from_pickle(value, read_only)\n--\n\nRebuild pickle state without carrying a transient hash lock.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_pickling_family([](PyObject* type) { return add_methods(type, g_pickling_methods); });

}  // namespace
}  // namespace tessmar::py::field
