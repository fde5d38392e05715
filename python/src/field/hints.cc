// `Field` and Python types: fields inferred from annotations, the annotation
// of a field, dataclasses of struct roots, and compatibility targets. The
// Python side of the first three is the package's own pure-Python modules.
#include <nanobind/nanobind.h>

#include "field/object.h"
#include "fs/uri_scheme.h"
#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py::field {
namespace {

// An optional `str` argument: absent or `None` leaves `out` unset.
bool optional_text(PyObject* o, const char* name, nb::object* out) {
  // A null slot is an argument the caller left out. An explicit None is treated the same way.
  if (o == nullptr || o == Py_None) return true;
  // The conversion only checks that the object is text. The view is dropped, because the original
  // object is what gets passed on to Python.
  if (!host::argument(name, [&] {
        std::string_view ignored;
        return host::text(o, &ignored);
      })) {
    return false;
  }
  *out = nb::borrow(o);
  return true;
}

// Checks the name, lets the pure-Python function read the annotation, then copies its answer into
// a new Field object. It is a static method, so the first parameter is unused.
PyObject* from_pyhint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_pyhint", {"name", "hint", "metadata"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    // The name is checked before the package function is looked up, so a wrong type fails without
    // that lookup.
    if (!host::argument("name", [&] { return host::text(a[0], &name); })) return nullptr;
    nb::object function = nb::steal(host::package_function("tessmar._hints", "field_from_pyhint"));
    if (!function.is_valid()) return nullptr;
    nb::object name_text = nb::steal(to_str(name));
    if (!name_text.is_valid()) return nullptr;
    // With metadata missing or None the function is called with two arguments, so its own default
    // applies instead of an explicit None.
    const bool with_metadata = a[2] != nullptr && a[2] != Py_None;
    nb::object result = nb::steal(with_metadata
                                      ? PyObject_CallFunctionObjArgs(function.ptr(), name_text.ptr(), a[1], a[2],
                                                                     nullptr)
                                      : PyObject_CallFunctionObjArgs(function.ptr(), name_text.ptr(), a[1], nullptr));
    if (!result.is_valid()) return nullptr;
    // The Python function could return anything, so its result must be a native Field object. The
    // error names the type that came back.
    if (field_object(result.ptr()) == nullptr) {
      PyErr_Format(PyExc_TypeError, "field_from_pyhint must return a Field, got '%.200s'",
                   Py_TYPE(result.ptr())->tp_name);
      return nullptr;
    }
    // The result is copied, so the caller gets a new object and not one that the Python side may
    // still hold.
    std::optional<Field> copied = field_from_python(result.ptr());
    if (!copied) return nullptr;
    return new_field(std::move(*copied));
  });
}

// Hands the package function a copy of the field instead of the object itself. The copy is made
// inside read_field and the Python call comes after it has returned.
PyObject* default_pyhint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("default_pyhint", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  nb::object copy = nb::steal(read_field(self, [](const PyField& f) {
    nb::object made = nb::steal(new_field(f.field, f.frozen));
    // The hashed mark is not a parameter of new_field, so it is carried over by hand. Without this
    // the copy would differ from the receiver in that state.
    if (made.is_valid()) field_self(made.ptr()).hashed = f.hashed;
    // Releasing passes the reference out of the callback, where the outer steal takes it over;
    // returning the pointer without it would leave a dead object.
    return made.release().ptr();
  }));
  if (!copy.is_valid()) return nullptr;
  nb::object function = nb::steal(host::package_function("tessmar._defaults", "_default_pyhint_from_field"));
  if (!function.is_valid()) return nullptr;
  return PyObject_CallOneArg(function.ptr(), copy.ptr());
}

PyObject* into_dataclass(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // No argument is required and one may be positional, which makes module keyword-only, as the
  // documented signature shows.
  static const Params params("into_dataclass", {"name", "module"}, 0, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  nb::object name, module;
  if (!optional_text(a[0], "name", &name) || !optional_text(a[1], "module", &module)) return nullptr;
  // The borrow ends before the package function runs: it reads the field again.
  nb::object checked = nb::steal(read_field(self, [](const PyField& f) -> PyObject* {
    // The requirement is tested before any Python code runs. None is only a success marker here;
    // the caller looks at whether a result came back.
    if (f.field.kind() != DataTypeTag::Struct || f.field.nullable()) {
      PyErr_SetString(PyExc_TypeError, "into_dataclass requires a non-nullable Struct Field");
      return nullptr;
    }
    Py_RETURN_NONE;
  }));
  if (!checked.is_valid()) return nullptr;
  // Only the options that were given go into the dict, so the Python function's defaults cover the
  // others.
  nb::object options = nb::steal(PyDict_New());
  if (!options.is_valid()) return nullptr;
  if (name.is_valid() && PyDict_SetItemString(options.ptr(), "name", name.ptr()) != 0) return nullptr;
  if (module.is_valid() && PyDict_SetItemString(options.ptr(), "module", module.ptr()) != 0) return nullptr;
  nb::object function = nb::steal(host::package_function("tessmar._classes", "_dataclass_from_field"));
  if (!function.is_valid()) return nullptr;
  // The receiver itself is passed, not a copy as in default_pyhint.
  nb::object positional = nb::steal(PyTuple_Pack(1, self));
  if (!positional.is_valid()) return nullptr;
  return PyObject_Call(function.ptr(), positional.ptr(), options.ptr());
}

PyObject* into_scheme_compat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_scheme_compat", {"target"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // The view points into the caller's str, which stays alive for the length of the call.
  std::string_view target;
  if (!host::argument("target", [&] { return host::text(a[0], &target); })) return nullptr;
  return read_field(self, [&](const PyField& f) -> PyObject* {
    // An unknown target and a field that cannot be converted both surface as ValueError, from this
    // step and the next one.
    auto scheme = fs::uri::parse_scheme(target);
    if (!scheme.ok()) return error_to_value_error(scheme.error());
    // The receiver is only read; the converted field is returned as a new object.
    auto compatible = f.field.into_scheme_compat(*scheme);
    if (!compatible.ok()) return error_to_value_error(compatible.error());
    return new_field(std::move(*compatible));
  });
}

// The table must keep its null entry at the end. from_pyhint carries METH_STATIC because it is
// called on the class, without an instance.
PyMethodDef g_hints_methods[] = {
    method_def("from_pyhint", from_pyhint,
               "from_pyhint(name, hint, metadata=None)\n--\n\n"
               "Infers a native field from a name and Python type annotation.\n\n"
               "The annotation is read by `tessmar._hints.field_from_pyhint`.",
               METH_STATIC),
    method_def("default_pyhint", default_pyhint,
               "default_pyhint($self)\n--\n\n"
               "Returns the cached Python annotation corresponding to this Field.\n\n"
               "The annotation and its caching are `tessmar._defaults`'s."),
    method_def("into_dataclass", into_dataclass,
               "into_dataclass($self, name=None, *, module=None)\n--\n\n"
               "Builds a plain dataclass whose fields follow this native Struct field.\n\n"
               "Raises `TypeError` unless this field is a non-nullable Struct."),
    method_def("into_scheme_compat", into_scheme_compat,
               "into_scheme_compat($self, target)\n--\n\n"
               "Returns a recursively normalized field for a named compatibility target.\n\n"
               "The targets are \"arrow\", \"spark\", \"polars\", \"pandas\" and \"iceberg\"."),
    {nullptr, nullptr, 0, nullptr},
};

// The lambda captures nothing; the table it refers to has static storage, as Python needs.
const MemberFamily g_hints_family([](PyObject* type) { return add_methods(type, g_hints_methods); });

}  // namespace
}  // namespace tessmar::py::field
