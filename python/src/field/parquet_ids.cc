// Parquet field identifiers of a field and of the tree below it: the
// "PARQUET:field_id" entries that Parquet files and Iceberg tables match
// columns by across schema evolution.
#include <cstdint>
#include <optional>

#include "field/object.h"
#include "iceberg/field_ids.h"
#include "lib/host.h"

namespace tessmar::py::field {
namespace {

// An identifier argument: a signed 32-bit integer, never a `bool`.
bool field_id_argument(PyObject* o, const char* name, std::int32_t* out) {
  // The conversion runs inside `host::argument` so that a failure is reported against the argument
  // called `name`; `*out` is meaningful only when the result is true.
  return host::argument(name, [&] {
    // Python's `bool` is a subclass of `int`, so this test has to come before the integer
    // conversion; otherwise `True` would be taken as identifier 1.
    if (PyBool_Check(o)) {
      PyErr_SetString(PyExc_TypeError, "field id must be an integer, not bool");
      return false;
    }
    return host::integer(o, out);
  });
}

// Folds three outcomes into one return: an error becomes a `ValueError`, an empty optional becomes
// `None`, and a number becomes an `int`. `*id` tests presence, not value, so identifier 0 comes
// back as 0 and not as `None`.
PyObject* optional_id(const Result<std::optional<std::int32_t>>& id) {
  if (!id.ok()) return error_to_value_error(id.error());
  if (!*id) Py_RETURN_NONE;
  return PyLong_FromLong(**id);
}

PyObject* get_parquet_field_id(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) { return optional_id(f.field.parquet_field_id()); });
}

PyObject* set_parquet_field_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // The last number is how many arguments are required. With 1, `a[0]` is set once `parse`
    // succeeds and needs no null test, unlike the optional `start` further down.
    static const Params params("set_parquet_field_id", {"id"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int32_t id = 0;
    // Converted before the field is taken for mutation, so a bad identifier is reported without
    // touching the field.
    if (!field_id_argument(a[0], "id", &id)) return nullptr;
    return field_for_mutation(self, [&](PyField& f) -> PyObject* {
      f.field.set_parquet_field_id(id);
      Py_RETURN_NONE;
    });
  });
}

PyObject* remove_parquet_field_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_parquet_field_id", {}, 0);
    // C++ has no zero-length arrays, so a method without parameters still hands `parse` an array
    // of one; nothing reads it afterwards.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return field_for_mutation(self, [](PyField& f) { return optional_id(f.field.remove_parquet_field_id()); });
  });
}

PyObject* max_parquet_field_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("max_parquet_field_id", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_field(self, [](const PyField& f) { return optional_id(iceberg::metadata::max_field_id(f.field)); });
  });
}

PyObject* assign_parquet_field_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("assign_parquet_field_ids", {"start"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Stays 1 when the argument is omitted, which shows as a null slot. An explicit `None` is not
    // null and goes through the integer conversion like any other value.
    std::int32_t start = 1;
    if (a[0] != nullptr && !field_id_argument(a[0], "start", &start)) return nullptr;
    return field_for_mutation(self, [&](PyField& f) -> PyObject* {
      // Checked before the copy is made, so a field whose datatype fails validation is never
      // numbered.
      if (auto valid = f.field.validate_datatype(); !valid.ok()) return error_to_value_error(valid.error());
      // Numbered on a copy: a refusal leaves the field as it was.
      Field numbered = f.field;
      // With `start` 1 and two leaf children that carry no identifier, the children get 1 and 2
      // and the call returns 3, ready to be the `start` of a next tree.
      auto next = iceberg::schema::assign_field_ids(numbered, start);
      if (!next.ok()) return error_to_value_error(next.error());
      // The commit point: everything that can refuse the numbering has already returned, so the
      // field changes as a whole or not at all.
      f.field = std::move(numbered);
      return PyLong_FromLong(*next);
    });
  });
}

PyObject* field_by_parquet_field_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("field_by_parquet_field_id", {"id"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int32_t id = 0;
    if (!field_id_argument(a[0], "id", &id)) return nullptr;
    return read_field(self, [&](const PyField& f) -> PyObject* {
      // `found` points into the tree of `f.field`, so it must not be used outside this callback,
      // where the field is no longer held for reading.
      const Field* found = iceberg::schema::field_by_id(f.field, id);
      // An identifier that nothing carries is an ordinary answer, not an error.
      if (found == nullptr) Py_RETURN_NONE;
      return new_field(*found);
    });
  });
}

// CPython reads the text before `--` as the method's signature, so it must agree with the `Params`
// of the function. The null entry ends the table and has to stay last.
PyMethodDef g_parquet_ids_methods[] = {
    method_def("set_parquet_field_id", set_parquet_field_id, "set_parquet_field_id($self, id)\n--\n\n"),
    method_def("remove_parquet_field_id", remove_parquet_field_id, "remove_parquet_field_id($self)\n--\n\n"),
    method_def("max_parquet_field_id", max_parquet_field_id,
               "max_parquet_field_id($self)\n--\n\n"
               "The highest Arrow/Parquet field identifier anywhere in this tree."),
    method_def("assign_parquet_field_ids", assign_parquet_field_ids,
               "assign_parquet_field_ids($self, start=1)\n--\n\n"
               "Number every field in this tree that carries no identifier yet.\n\n"
               "Children are numbered depth first in declaration order from `start`;\n"
               "this field itself is not. Identifiers already in the tree are kept\n"
               "and never handed out again. Returns the next identifier to hand out."),
    method_def("field_by_parquet_field_id", field_by_parquet_field_id,
               "field_by_parquet_field_id($self, id)\n--\n\n"
               "The field anywhere in this tree carrying one Parquet identifier."),
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes the attribute read-only; changes go through the set, remove and assign
// methods, which take the field for mutation.
PyGetSetDef g_parquet_ids_getsets[] = {
    {"parquet_field_id", get_parquet_field_id, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Nothing here calls this object: constructing it at load time hands over the callback that adds
// both tables to the type. The `&&` stops at the first failure, so the pending exception is not
// overwritten by further work.
const MemberFamily g_parquet_ids_family([](PyObject* type) {
  return add_methods(type, g_parquet_ids_methods) && add_getsets(type, g_parquet_ids_getsets);
});

}  // namespace
}  // namespace tessmar::py::field
