// `Field` as a container of its data type's children: reading one child by
// position or path, membership, iteration and length. Item access never
// reaches metadata.
#include "datatype/children.h"
#include "datatype/datatype.h"
#include "field/children.h"
#include "field/object.h"
#include "lib/host.h"

namespace tessmar::py::field {
namespace {

using structure::ChildKey;

// The child a selector names, read under a shared borrow; it carries the
// receiver's frozen mark.
PyObject* read_child(PyObject* self, const ChildKey& key) {
  return read_field(self, [&](const PyField& f) {
    // Lookup and wrapping both happen inside the callback, so the datatype stays borrowed until
    // the Python object for the child exists. The frozen flag is passed along because the child's
    // datatype alone does not carry the receiver's state.
    return child_object(child_by_selector(f.field.dtype(), key), f.frozen);
  });
}

PyObject* select_and_read(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  ChildKey key;
  // The selector is resolved from the arguments before the field is borrowed, so a wrong
  // combination of `key`, `idx` and `path` fails without touching the receiver.
  if (!structure::selected_key(params, args, nargs, kwnames, &key)) return nullptr;
  return read_child(self, key);
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params = structure::selector_params("field");
  // The result is returned as it comes, so a lookup failure reaches Python as an exception.
  // `get_field` runs the same helper and differs only in its last step.
  return guard([&] { return select_and_read(self, params, args, nargs, kwnames); });
}

PyObject* get_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params = structure::selector_params("get_field");
  // `or_none` receives the finished result of the same lookup `field` uses, so the two cannot
  // drift apart in how they find a child, only in how they report a missing one.
  return guard([&] { return structure::or_none(select_and_read(self, params, args, nargs, kwnames)); });
}

PyObject* read_at(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  ChildKey key;
  // The argument goes through `position_key` alone, so the two position methods have no fallback
  // to a path lookup, unlike the `key` argument of `field`.
  if (!structure::position_key(a[0], &key)) return nullptr;
  return read_child(self, key);
}

PyObject* field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("field_at", {"index"}, 1);
  return guard([&] { return read_at(self, params, args, nargs, kwnames); });
}

PyObject* get_field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_field_at", {"index"}, 1);
  // Shares `read_at` with `field_at`, so both read positions by the same rule, negative ones
  // included.
  return guard([&] { return structure::or_none(read_at(self, params, args, nargs, kwnames)); });
}

PyObject* read_by_path(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  ChildKey key;
  // The path counterpart of `read_at`: the argument is read as a path only, and the resulting key
  // takes the same `read_child` route as a position.
  if (!structure::path_key(a[0], &key)) return nullptr;
  return read_child(self, key);
}

PyObject* field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("field_by_path", {"path"}, 1);
  return guard([&] { return read_by_path(self, params, args, nargs, kwnames); });
}

PyObject* get_field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_field_by_path", {"path"}, 1);
  // Shares `read_by_path` with `field_by_path`; only the wrapping in `or_none` sets the two apart.
  return guard([&] { return structure::or_none(read_by_path(self, params, args, nargs, kwnames)); });
}

PyObject* index_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("index_of", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    // `name` is a view and owns no text. It depends on the argument object, which the caller keeps
    // alive until this function returns.
    if (!host::argument("name", [&] { return host::text(a[0], &name); })) return nullptr;
    return read_field(self, [&](const PyField& f) -> PyObject* {
      const DataType& dtype = f.field.dtype();
      // Name positions are offered for structs only. Another kind answers `None` without an error,
      // even if its datatype has children of its own.
      if (dtype.tag() != DataTypeTag::Struct) Py_RETURN_NONE;
      const std::optional<std::size_t> position = dtype.child_position(name);
      // The test is on the optional, not on the number, because 0 is a real position. For children
      // a and b, "a" gives 0, "b" gives 1 and "c" gives `None`.
      if (!position) Py_RETURN_NONE;
      return PyLong_FromSize_t(*position);
    });
  });
}

Py_ssize_t field_length(PyObject* self) {
  // The count makes a round trip through a Python int because `read_field` is used here with
  // callbacks that return a `PyObject*`, while the length slot needs a plain number.
  PyObject* count = read_field(self, [](const PyField& f) { return PyLong_FromSize_t(f.field.dtype().child_count()); });
  // The length slot signals failure by -1 with an exception set. `PyLong_AsSsize_t` below follows
  // the same convention on overflow, so its result can be returned unchecked.
  if (count == nullptr) return -1;
  const Py_ssize_t n = PyLong_AsSsize_t(count);
  Py_DECREF(count);
  return n;
}

PyObject* field_subscript(PyObject* self, PyObject* key) {
  return read_field(self, [&](const PyField& f) {
    // The raw Python key goes to `child_by_key`, with no `Params` parsing, since a subscript has
    // exactly one operand. The frozen flag travels with the child as it does in `read_child`.
    return child_object(child_by_key(f.field.dtype(), key), f.frozen);
  });
}

int field_contains(PyObject* self, PyObject* value) {
  PyObject* answer = read_field(
      self, [&](const PyField& f) { return PyBool_FromLong(structure::holds_child(f.field.dtype(), value)); });
  // This test has to come before the comparison: a null answer is not `Py_True`, so a failure
  // would otherwise be reported as "not contained" with an exception still pending.
  if (answer == nullptr) return -1;
  // Comparing pointers is enough because `PyBool_FromLong` returns one of the two bool singletons.
  // The slot's contract is 1, 0 or -1.
  const int truth = answer == Py_True;
  Py_DECREF(answer);
  return truth;
}

PyObject* field_iter(PyObject* self) {
  // The iterator is given the datatype and the frozen flag, not the field object, so the flag must
  // be passed here for the iterator to know of it.
  return read_field(self, [](const PyField& f) { return datatype::new_datatype_iterator(f.field.dtype(), f.frozen); });
}

PyMethodDef g_selection_methods[] = {
    method_def("field", field,
               "field($self, key=None, *, idx=None, path=None)\n--\n\n"
               "Returns the nested child a position or a path names.\n\n"
               "Give exactly one of `key` (an int position or a str path), `idx` or\n"
               "`path`: naming more than one is a `TypeError`, not a precedence rule.\n"
               "Raises `IndexError` or `KeyError` when there is no such child."),
    method_def("get_field", get_field,
               "get_field($self, key=None, *, idx=None, path=None)\n--\n\n"
               "Returns the nested child a position or a path names, or `None`."),
    method_def("field_at", field_at,
               "field_at($self, index)\n--\n\n"
               "Returns the nested child at `index`."),
    method_def("get_field_at", get_field_at,
               "get_field_at($self, index)\n--\n\n"
               "Returns the nested child at `index`, or `None`.\n\n"
               "Negative positions count from the end, as everywhere else."),
    method_def("field_by_path", field_by_path,
               "field_by_path($self, path)\n--\n\n"
               "Returns the nested child `path` resolves to.\n\n"
               "Raises `KeyError` when nothing resolves."),
    method_def("get_field_by_path", get_field_by_path,
               "get_field_by_path($self, path)\n--\n\n"
               "Returns the nested child `path` resolves to, or `None`."),
    method_def("index_of", index_of,
               "index_of($self, name)\n--\n\n"
               "The position of the first struct child with this exact name."),
    {nullptr, nullptr, 0, nullptr},
};

bool selection_add_members(PyObject* type) { return add_methods(type, g_selection_methods); }

// These entries are type slots, not named methods, so they are listed apart from the method table.
// The casts to `void*` switch off signature checking: each function must match its slot exactly,
// for example `field_length` returning `Py_ssize_t` and `field_contains` returning `int`.
const MemberFamily g_selection_family(selection_add_members, {
                                             {Py_mp_length, reinterpret_cast<void*>(field_length)},
                                             {Py_mp_subscript, reinterpret_cast<void*>(field_subscript)},
                                             {Py_sq_contains, reinterpret_cast<void*>(field_contains)},
                                             {Py_tp_iter, reinterpret_cast<void*>(field_iter)},
                                         });

}  // namespace
}  // namespace tessmar::py::field
