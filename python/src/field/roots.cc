// `Field` as a record schema root: the struct-shape checks, dropping named
// columns, and the two flattened views of a node's children. Nothing here
// changes the field; every field handed out is new and unmarked.
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "field/children.h"
#include "field/object.h"
#include "lib/host.h"
#include "value/canonical.h"

namespace tessmar::py::field {
namespace {

// Shared parse for the methods that take nothing. False means the caller must return null at once
// and leave the exception in place. The single slot exists only because an empty array is not
// valid C++.
bool roots_no_arguments(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* none[1];
  return params.parse(args, nargs, kwnames, none);
}

// Maps a core status to Python's convention: success becomes `None`, failure a `ValueError`
// carrying the core's error.
PyObject* status_answer(const Status& status) {
  if (!status.ok()) return error_to_value_error(status.error());
  Py_RETURN_NONE;
}

PyObject* get_is_struct(PyObject* self, void*) {
  // Answers the question without raising, for callers that want to branch; `require_struct` is the
  // form that raises.
  return read_field(self, [](const PyField& f) { return PyBool_FromLong(f.field.kind() == DataTypeTag::Struct); });
}

PyObject* require_struct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("require_struct", {}, 0);
    if (!roots_no_arguments(params, args, nargs, kwnames)) return nullptr;
    // Uses the plain struct check, not the non-null one that `validate_struct_root` calls. Passing
    // here therefore does not stand in for full root validation.
    return read_field(self,
                      [](const PyField& f) { return status_answer(value::canonical::require_struct_root(f.field)); });
  });
}

PyObject* validate_struct_root(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("validate_struct_root", {}, 0);
    if (!roots_no_arguments(params, args, nargs, kwnames)) return nullptr;
    return read_field(self, [](const PyField& f) -> PyObject* {
      // The datatype is validated before the root's shape and a failure returns straight away. If
      // the datatype is invalid and the field is also nullable, the datatype error is the one
      // raised.
      if (auto status = f.field.validate_datatype(); !status.ok()) return status_answer(status);
      return status_answer(value::canonical::require_non_null_struct_root(f.field));
    });
  });
}

PyObject* without_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("without_fields", {"names"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<std::string> names;
    if (!host::extract_string_list(a[0], &names)) return nullptr;
    // These views borrow from `names`, which is declared outside the callback and so outlives the
    // `without_children` call. Filling or changing `names` after this point would leave them
    // dangling.
    const std::vector<std::string_view> views(names.begin(), names.end());
    return read_field(self, [&](const PyField& f) -> PyObject* {
      // The core returns a new root or an error and leaves the receiver alone. On success the root
      // is moved into a fresh Python object.
      auto root = f.field.without_children(views);
      if (!root.ok()) return error_to_value_error(root.error());
      return new_field(std::move(*root));
    });
  });
}

PyObject* unnest_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("unnest_fields", {}, 0);
    if (!roots_no_arguments(params, args, nargs, kwnames)) return nullptr;
    // Only the datatype is consulted, so the receiver's own name and nullability do not affect the
    // result. There is no struct check and no error branch here: what other kinds give is up to
    // `leaf_fields`.
    return read_field(self, [](const PyField& f) { return field_list(f.field.dtype().leaf_fields()); });
  });
}

PyObject* explode_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("explode_fields", {}, 0);
    if (!roots_no_arguments(params, args, nargs, kwnames)) return nullptr;
    // Follows the same route as `unnest_fields` but takes the datatype's exploded view instead of
    // its leaves. It likewise does not require a struct receiver.
    return read_field(self, [](const PyField& f) { return field_list(f.field.dtype().exploded_fields()); });
  });
}

// The method names here repeat the strings given to each `Params`, so a rename has to change both
// places, and the signature line in the docstring too.
PyMethodDef g_roots_methods[] = {
    method_def("require_struct", require_struct,
               "require_struct($self)\n--\n\n"
               "Require struct children, raising `ValueError` naming what this is."),
    method_def("validate_struct_root", validate_struct_root,
               "validate_struct_root($self)\n--\n\n"
               "Require what a record schema root is: valid, non-null, and a struct."),
    method_def("without_fields", without_fields,
               "without_fields($self, names)\n--\n\n"
               "This struct root with the named children removed.\n\n"
               "Names the root does not carry are ignored; the other children keep\n"
               "their order."),
    method_def("unnest_fields", unnest_fields,
               "unnest_fields($self)\n--\n\n"
               "Every leaf under this node, named by its dotted path."),
    method_def("explode_fields", explode_fields,
               "explode_fields($self)\n--\n\n"
               "This node's children with every collection replaced by what it holds."),
    {nullptr, nullptr, 0, nullptr},
};

// `is_struct` has no setter because it is derived from the datatype on each read and is not stored
// as a flag.
PyGetSetDef g_roots_getsets[] = {
    {"is_struct", get_is_struct, nullptr,
     "Whether this field's datatype carries struct children.\n\n"
     "A struct field is the only shape a record schema root can take.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool roots_add_members(PyObject* type) {
  // The short-circuit matters: if adding the methods fails, no further call is made while a Python
  // exception may be pending.
  return add_methods(type, g_roots_methods) && add_getsets(type, g_roots_getsets);
}

// A namespace-scope object, so it is constructed during static initialisation. `roots_add_members`
// is only handed over here and runs later, when a type is passed to it.
const MemberFamily g_roots_family(roots_add_members);

}  // namespace
}  // namespace tessmar::py::field
