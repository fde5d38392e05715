// Replacing and removing one child of a `Field` in place, by position or by
// path. Every edit works on a copy and the field takes it only at the end, so
// a failed edit leaves the field as it was.
#include "datatype/datatype.h"
#include "default/schema_limits.h"
#include "expression/field_path.h"
#include "field/children.h"
#include "field/object.h"

namespace tessmar::py::field {
namespace {

using structure::ChildKey;

// The arity check every positional edit makes before the core edit, so a
// position past the children is an `IndexError` on every data type.
std::optional<std::size_t> edit_position(const Field& field, std::int64_t position) {
  const auto at = structure::normalise_position(position, field.dtype().child_count());
  if (!at) index_error(position);
  return at;
}

// Takes the edited field when it passed; a child within the limits may still
// take its new parent past them.
bool take(PyField& object, Result<Field> edited) {
  if (!edited.ok()) {
    error_to_value_error(edited.error());
    return false;
  }
  if (auto status = defaults::check_schema_limits(edited->dtype(), "Field"); !status.ok()) {
    error_to_value_error(status.error());
    return false;
  }
  object.field = std::move(*edited);
  return true;
}

bool set_at_position(PyField& object, std::int64_t position, Field child) {
  const auto at = edit_position(object.field, position);
  if (!at) return false;
  Field edited = object.field;
  if (auto status = edited.set_child_at(*at, std::move(child)); !status.ok()) return take(object, status.error());
  return take(object, std::move(edited));
}

bool set_at_path(PyField& object, std::string_view path, Field child) {
  DataType edited = object.field.dtype();
  if (auto status = FieldPath::parse_address(edited, path, std::move(child)); !status.ok()) {
    return take(object, status.error());
  }
  return take(object, object.field.with_dtype(std::move(edited)));
}

std::optional<Field> remove_at_position(PyField& object, std::int64_t position) {
  const auto at = edit_position(object.field, position);
  if (!at) return std::nullopt;
  Field edited = object.field;
  auto removed = edited.remove_child_at(*at);
  if (!removed.ok()) {
    error_to_value_error(removed.error());
    return std::nullopt;
  }
  object.field = std::move(edited);
  return std::move(*removed);
}

std::optional<Field> remove_at_path(PyField& object, PyObject* path, std::string_view text) {
  DataType edited = object.field.dtype();
  auto removed = FieldPath::parse_edit_address(edited, text);
  Result<Field> rebuilt = removed.ok() ? object.field.with_dtype(std::move(edited)) : Result<Field>(removed.error());
  if (!rebuilt.ok()) {
    // Whatever made the removal fail, the caller only learns that the path names nothing removable.
    key_error(path);
    return std::nullopt;
  }
  object.field = std::move(*rebuilt);
  return std::move(*removed);
}

// The child a value stands for, converted while the receiver is held
// exclusively: the receiver itself is read directly, where the extraction's
// shared borrow would meet our own and refuse a plain self-insertion.
std::optional<Field> child_of(PyObject* self, PyField& object, PyObject* child) {
  if (child == self) return object.field;
  return extract_field(child);
}

// The guard, then the child's conversion, then the edit the key names.
PyObject* write_child(PyObject* self, const ChildKey& key, PyObject* child) {
  return field_for_mutation(self, [&](PyField& object) -> PyObject* {
    std::optional<Field> converted = child_of(self, object, child);
    if (!converted) return nullptr;
    const bool done = key.position ? set_at_position(object, *key.position, std::move(*converted))
                                   : set_at_path(object, key.text, std::move(*converted));
    if (!done) return nullptr;
    Py_RETURN_NONE;
  });
}

// The guard, then the removal; the removed child is handed out free of every mark.
PyObject* take_child(PyObject* self, const ChildKey& key) {
  return field_for_mutation(self, [&](PyField& object) -> PyObject* {
    return child_object(key.position ? remove_at_position(object, *key.position)
                                     : remove_at_path(object, key.path, key.text),
                        false);
  });
}

PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_field", {"key", "child", "idx", "path"}, 0, 2);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    structure::SelectorArgs s;
    if (!structure::selector_args(a[2], a[3], &s)) return nullptr;
    if (!a.given(1)) {
      PyErr_SetString(PyExc_TypeError, "set_field() needs a child");
      return nullptr;
    }
    ChildKey key;
    if (!field_key_from_args(a[0], s.idx, a[3], s.path, &key)) return nullptr;
    return write_child(self, key, a[1]);
  });
}

PyObject* set_field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_field_at", {"index", "child"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!structure::position_key(a[0], &key)) return nullptr;
    return write_child(self, key, a[1]);
  });
}

PyObject* set_field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_field_by_path", {"path", "child"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!structure::path_key(a[0], &key)) return nullptr;
    return write_child(self, key, a[1]);
  });
}

PyObject* remove_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params = structure::selector_params("remove_field");
    ChildKey key;
    if (!structure::selected_key(params, args, nargs, kwnames, &key)) return nullptr;
    return take_child(self, key);
  });
}

PyObject* remove_field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_field_at", {"index"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!structure::position_key(a[0], &key)) return nullptr;
    return take_child(self, key);
  });
}

PyObject* remove_field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_field_by_path", {"path"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!structure::path_key(a[0], &key)) return nullptr;
    return take_child(self, key);
  });
}

// Item assignment converts the child before the key and item deletion has
// none; both pass the guard before either conversion.
int field_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
  PyObject* done = field_for_mutation(self, [&](PyField& object) -> PyObject* {
    std::optional<Field> child;
    if (value != nullptr && !(child = child_of(self, object, value))) return nullptr;
    ChildKey selector;
    if (!structure::child_index_from_python(key, &selector)) return nullptr;
    bool ok = false;
    if (child) {
      ok = selector.position ? set_at_position(object, *selector.position, std::move(*child))
                             : set_at_path(object, selector.text, std::move(*child));
    } else {
      ok = (selector.position ? remove_at_position(object, *selector.position)
                              : remove_at_path(object, key, selector.text))
               .has_value();
    }
    return ok ? Py_NewRef(Py_None) : nullptr;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyMethodDef g_editing_methods[] = {
    method_def("set_field", set_field,
               "set_field($self, key=None, child=None, *, idx=None, path=None)\n--\n\n"
               "Replaces the nested child a position or a path names."),
    method_def("set_field_at", set_field_at,
               "set_field_at($self, index, child)\n--\n\n"
               "Replaces the nested child at `index`."),
    method_def("set_field_by_path", set_field_by_path,
               "set_field_by_path($self, path, child)\n--\n\n"
               "Replaces the nested child `path` resolves to.\n\n"
               "The child takes the last step's name; when no child has that name it\n"
               "is appended under the struct the rest of the path reaches."),
    method_def("remove_field", remove_field,
               "remove_field($self, key=None, *, idx=None, path=None)\n--\n\n"
               "Removes and returns the nested child a position or a path names."),
    method_def("remove_field_at", remove_field_at,
               "remove_field_at($self, index)\n--\n\n"
               "Removes and returns the nested child at `index`."),
    method_def("remove_field_by_path", remove_field_by_path,
               "remove_field_by_path($self, path)\n--\n\n"
               "Removes and returns the nested child `path` resolves to."),
    {nullptr, nullptr, 0, nullptr},
};

bool editing_add_members(PyObject* type) { return add_methods(type, g_editing_methods); }

const MemberFamily g_editing_family(editing_add_members,
                                    {{Py_mp_ass_subscript, reinterpret_cast<void*>(field_assign_subscript)}});

}  // namespace
}  // namespace tessmar::py::field
