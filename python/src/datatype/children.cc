// The child methods of `DataType`: reading, replacing and removing one child
// by position or path, and rebuilding a nested type with new children.
#include <nanobind/nanobind.h>

#include <vector>

#include "datatype/children.h"
#include "datatype/convert.h"
#include "datatype/object.h"
#include "expression/field_path.h"
#include "field/children.h"
#include "field/object.h"
#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {

using field::child_object;
using structure::ChildKey;
using structure::or_none;
using structure::path_key;
using structure::position_key;
using structure::selected_key;
using structure::selector_args;
using structure::selector_params;
using structure::SelectorArgs;

// Reads, replaces and removes children of a nested DataType, and rebuilds one with new children.
// The Python methods turn their arguments into a ChildKey, holding a position or a path, and pass
// it to read_child, write_child or take_child, which take the borrow before touching the type. The
// writing pair then calls the four edit functions that open the code; those take no borrow
// themselves, so a caller must already hold the exclusive one. Each edit works on a copy of
// object.dtype and moves it back as the last step, so a failure halfway leaves the object as it
// was.
bool set_child_at(PyDataType& object, std::int64_t position, Field child) {
  // With 3 children, position -1 becomes 2, while 3 and -4 name no child. The error below carries
  // the position as the caller wrote it.
  const auto at = structure::normalise_position(position, object.dtype.child_count());
  if (!at) {
    field::index_error(position);
    return false;
  }
  DataType edited = object.dtype;
  if (auto status = edited.set_child_at(*at, std::move(child)); !status.ok()) {
    error_to_value_error(status.error());
    return false;
  }
  // A child within the limits may still take its new parent past them.
  if (!within_schema_limits(edited)) return false;
  object.dtype = std::move(edited);
  return true;
}

// No position is normalised here: the path is resolved against the copy and the child is placed in
// the same call, so an unreadable path and a refused child both surface as the ValueError below.
bool set_child_by_path(PyDataType& object, std::string_view path, Field child) {
  DataType edited = object.dtype;
  if (auto status = FieldPath::parse_address(edited, path, std::move(child)); !status.ok()) {
    error_to_value_error(status.error());
    return false;
  }
  // This runs on the edited copy before it is stored. Moving the copy in first would leave an
  // oversized type in the object when the check fails.
  if (!within_schema_limits(edited)) return false;
  object.dtype = std::move(edited);
  return true;
}

// Resolves the position as set_child_at does, but hands the detached field back to the caller.
// Unlike the two setters it makes no schema limit check on the resulting type.
std::optional<Field> remove_child_at(PyDataType& object, std::int64_t position) {
  const auto at = structure::normalise_position(position, object.dtype.child_count());
  if (!at) {
    field::index_error(position);
    return std::nullopt;
  }
  DataType edited = object.dtype;
  // The copy gives up the child here, so the field returned at the end comes out of the copy and
  // shares no slot with the type being replaced.
  auto removed = edited.remove_child_at(*at);
  if (!removed.ok()) {
    error_to_value_error(removed.error());
    return std::nullopt;
  }
  object.dtype = std::move(edited);
  return std::move(*removed);
}

// The path arrives twice: text is what gets resolved, and the Python object path serves as the
// KeyError argument, so the caller sees the very key that was passed in.
std::optional<Field> remove_child_by_path(PyDataType& object, PyObject* path, std::string_view text) {
  DataType edited = object.dtype;
  auto removed = FieldPath::parse_edit_address(edited, text);
  if (!removed.ok()) {
    // Whatever made the removal fail, the caller only learns that the path names nothing removable.
    key_error(path);
    return std::nullopt;
  }
  object.dtype = std::move(edited);
  return std::move(*removed);
}

namespace {

// Returns null with a TypeError set when self is not a DataType. Callers must run it before
// borrowing, because the borrow flag lives inside the object it returns.
PyDataType* children_receiver(PyObject* self) {
  PyDataType* object = datatype_object(self);
  if (object == nullptr) PyErr_SetString(PyExc_TypeError, "expected a DataType");
  return object;
}

// Reads the child a selector names under a shared borrow.
PyObject* read_child(PyObject* self, const ChildKey& key) {
  PyDataType* object = children_receiver(self);
  if (object == nullptr) return nullptr;
  // The borrow lasts until the function returns, so the child is looked up and wrapped while no
  // writer can replace dtype. A refused borrow ends the call with null.
  SharedBorrow borrow(object->borrow);
  if (!borrow) return nullptr;
  // The owner's frozen mark travels with the child, so a field read from a frozen type is not a
  // way to edit that type.
  return child_object(field::child_by_selector(object->dtype, key), object->marks.owner_frozen);
}

// Shared by field and get_field, which differ in their Params and in what they do with a failed
// lookup. The arguments are settled before the receiver is looked at or borrowed.
PyObject* select_and_read(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  ChildKey key;
  if (!selected_key(params, args, nargs, kwnames, &key)) return nullptr;
  return read_child(self, key);
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params = selector_params("field");
  return guard([&] { return select_and_read(self, params, args, nargs, kwnames); });
}

// Runs the same lookup as field and passes the outcome through or_none, which answers None for a
// child that does not exist. Both steps sit inside guard, so C++ exceptions from either are
// caught.
PyObject* get_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params = selector_params("get_field");
  return guard([&] { return or_none(select_and_read(self, params, args, nargs, kwnames)); });
}

// Accepts a position and nothing else: position_key fills the key, so a str that field would take
// as a path does not reach the lookup as one.
PyObject* read_at(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  ChildKey key;
  if (!position_key(a[0], &key)) return nullptr;
  return read_child(self, key);
}

PyObject* field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("field_at", {"index"}, 1);
  return guard([&] { return read_at(self, params, args, nargs, kwnames); });
}

PyObject* get_field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_field_at", {"index"}, 1);
  return guard([&] { return or_none(read_at(self, params, args, nargs, kwnames)); });
}

// The path counterpart of read_at. An int is not reinterpreted as a position, since path_key is
// the sole source of the key.
PyObject* read_by_path(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  ChildKey key;
  if (!path_key(a[0], &key)) return nullptr;
  return read_child(self, key);
}

PyObject* field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("field_by_path", {"path"}, 1);
  return guard([&] { return read_by_path(self, params, args, nargs, kwnames); });
}

PyObject* get_field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_field_by_path", {"path"}, 1);
  return guard([&] { return or_none(read_by_path(self, params, args, nargs, kwnames)); });
}

// Replaces or places a child under an exclusive borrow.
PyObject* write_child(PyObject* self, const ChildKey& key, PyObject* child) {
  // Order decides which error wins: receiver type, then borrow, then mutability, then the child's
  // own type. A frozen object is therefore reported even when the child is unusable too.
  PyDataType* object = children_receiver(self);
  if (object == nullptr) return nullptr;
  ExclusiveBorrow borrow(object->borrow);
  if (!borrow || !check_mutable(*object)) return nullptr;
  // The child is converted while the exclusive borrow is held, so nothing else can borrow the
  // receiver between the mutability check and the edit.
  std::optional<Field> field = field::extract_field(child);
  if (!field) return nullptr;
  // This tests whether a position is present, not its value, so position 0 goes to set_child_at
  // and is not mistaken for a missing one.
  const bool done = key.position ? set_child_at(*object, *key.position, std::move(*field))
                                 : set_child_by_path(*object, key.text, std::move(*field));
  if (!done) return nullptr;
  Py_RETURN_NONE;
}

PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // No argument is required and two may be positional, leaving idx and path keyword-only. The
    // child cannot be marked required because key, which stands before it, may be left out when
    // idx or path is used.
    static const Params params("set_field", {"key", "child", "idx", "path"}, 0, 2);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    SelectorArgs s;
    // The keyword selectors are converted before the child is looked for, so a malformed idx is
    // reported ahead of a missing child.
    if (!selector_args(a[2], a[3], &s)) return nullptr;
    // Params lets the child be absent, so its absence is caught here, before a null could reach
    // extract_field in write_child.
    if (!a.given(1)) {
      PyErr_SetString(PyExc_TypeError, "set_field() needs a child");
      return nullptr;
    }
    ChildKey key;
    // Merges key, idx and path into one ChildKey. The raw a[3] goes along with its converted text
    // because a key keeps both the Python object and the text of a path.
    if (!field::field_key_from_args(a[0], s.idx, a[3], s.path, &key)) return nullptr;
    return write_child(self, key, a[1]);
  });
}

// Both arguments are required, so Params itself rejects a missing child and no check like the one
// in set_field is needed.
PyObject* set_field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_field_at", {"index", "child"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!position_key(a[0], &key)) return nullptr;
    return write_child(self, key, a[1]);
  });
}

PyObject* set_field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_field_by_path", {"path", "child"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!path_key(a[0], &key)) return nullptr;
    return write_child(self, key, a[1]);
  });
}

// Removes a child under an exclusive borrow; the removed field is handed out free of every mark.
PyObject* take_child(PyObject* self, const ChildKey& key) {
  // Follows the order of write_child: receiver, exclusive borrow, mutability, then the edit. A
  // frozen type therefore refuses the removal before the key is resolved.
  PyDataType* object = children_receiver(self);
  if (object == nullptr) return nullptr;
  ExclusiveBorrow borrow(object->borrow);
  if (!borrow || !check_mutable(*object)) return nullptr;
  // When the removal fails, the helper has already set the exception and child_object is handed an
  // empty optional. The false flag makes a removed field editable, since it no longer belongs to
  // the receiver.
  return child_object(key.position ? remove_child_at(*object, *key.position)
                                   : remove_child_by_path(*object, key.path, key.text),
                      false);
}

PyObject* remove_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    ChildKey key;
    static const Params params = selector_params("remove_field");
    if (!selected_key(params, args, nargs, kwnames, &key)) return nullptr;
    return take_child(self, key);
  });
}

PyObject* remove_field_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_field_at", {"index"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!position_key(a[0], &key)) return nullptr;
    return take_child(self, key);
  });
}

PyObject* remove_field_by_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_field_by_path", {"path"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ChildKey key;
    if (!path_key(a[0], &key)) return nullptr;
    return take_child(self, key);
  });
}

// Builds a separate DataType and leaves the receiver alone, so a shared borrow is enough and
// check_mutable is not consulted: a frozen type can still be rebuilt.
PyObject* with_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("with_fields", {"fields"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyDataType* object = children_receiver(self);
    if (object == nullptr) return nullptr;
    // Iterating may run arbitrary Python code, such as a generator that calls set_field on this
    // same object. Holding the shared borrow throughout makes such a write fail instead of
    // changing dtype before with_children reads it.
    SharedBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    nb::object iterator = nb::steal(PyObject_GetIter(a[0]));
    if (!iterator.is_valid()) return nullptr;
    // Every item is converted before the count is compared, so a bad item wins over a wrong count.
    std::vector<Field> fields;
    // PyIter_Next returns a new reference, which item takes over at once, so it is released on the
    // early return as well.
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
      nb::object item = nb::steal(raw);
      std::optional<Field> field = field::extract_field(item.ptr());
      if (!field) return nullptr;
      fields.push_back(std::move(*field));
    }
    // PyIter_Next returns null both at the end and when the iterator raises. Without this test a
    // generator failing after two items would pass for a complete list of two.
    if (PyErr_Occurred()) return nullptr;
    auto rebuilt = object->dtype.with_children(std::move(fields));
    if (!rebuilt.ok()) return error_to_value_error(rebuilt.error());
    // with_children accepting the fields does not settle the limits of the whole type, so the
    // rebuilt value is measured before it becomes a Python object.
    if (!within_schema_limits(*rebuilt)) return nullptr;
    return new_datatype(std::move(*rebuilt));
  });
}

// CPython method objects keep pointers to their PyMethodDef entries, so the table has static
// storage. The null entry at the end marks where reading stops.
PyMethodDef g_children_methods[] = {
    method_def("field", field,
               "field($self, key=None, *, idx=None, path=None)\n--\n\n"
               "Returns the nested child a position or a path names.\n\n"
               "Give exactly one of `key` (an int position or a str path), `idx` or\n"
               "`path`: naming more than one selector is a `TypeError` rather than a\n"
               "silent precedence rule. Raises `IndexError` or `KeyError` when there\n"
               "is no such child."),
    method_def("get_field", get_field,
               "get_field($self, key=None, *, idx=None, path=None)\n--\n\n"
               "Returns the nested child a position or a path names, or `None`."),
    method_def("field_at", field_at,
               "field_at($self, index)\n--\n\n"
               "Returns the nested child at `index`.\n\n"
               "Raises `IndexError` when there is no child at that position."),
    method_def("get_field_at", get_field_at,
               "get_field_at($self, index)\n--\n\n"
               "Returns the nested child at `index`, or `None`.\n\n"
               "Negative positions count from the end, as everywhere else."),
    method_def("field_by_path", field_by_path,
               "field_by_path($self, path)\n--\n\n"
               "Returns the nested child a dotted path names.\n\n"
               "Raises `KeyError` when the path names no child."),
    method_def("get_field_by_path", get_field_by_path,
               "get_field_by_path($self, path)\n--\n\n"
               "Returns the nested child a dotted path names, or `None`."),
    method_def("set_field", set_field,
               "set_field($self, key=None, child=None, *, idx=None, path=None)\n--\n\n"
               "Replaces the child a position names, or places `child` at a path.\n\n"
               "By path the child takes the last step's name, replacing a child of\n"
               "that name or being appended to the parent struct."),
    method_def("set_field_at", set_field_at,
               "set_field_at($self, index, child)\n--\n\n"
               "Replaces the nested child at `index`; the new child keeps its own name."),
    method_def("set_field_by_path", set_field_by_path,
               "set_field_by_path($self, path, child)\n--\n\n"
               "Replaces the child a path names, or appends it under the parent the path leads to."),
    method_def("remove_field", remove_field,
               "remove_field($self, key=None, *, idx=None, path=None)\n--\n\n"
               "Removes a struct child a position or a path names and returns it."),
    method_def("remove_field_at", remove_field_at,
               "remove_field_at($self, index)\n--\n\n"
               "Removes the struct child at `index` and returns it."),
    method_def("remove_field_by_path", remove_field_by_path,
               "remove_field_by_path($self, path)\n--\n\n"
               "Removes the struct child a path names and returns it.\n\n"
               "Raises `KeyError` when the path names nothing that can be removed."),
    method_def("with_fields", with_fields,
               "with_fields($self, fields)\n--\n\n"
               "Rebuild this nested datatype with replacement children.\n\n"
               "Exactly as many children as the layout declares are required: one\n"
               "for a serie (its item) and a map (its entry struct), two for a\n"
               "run_end_encoded, the present number for a struct or a union, none\n"
               "for every other type. The rebuilt datatype is validated: a serie\n"
               "still holds one item field and a map its entry struct. The receiver\n"
               "is never changed."),
    {nullptr, nullptr, 0, nullptr},
};

bool children_add_members(PyObject* type) { return add_methods(type, g_children_methods); }

// Constructed during static initialisation, when there is no type object to extend yet, so it is
// given a function that takes the type later.
const MemberFamily g_children_family(children_add_members);

}  // namespace
}  // namespace tessmar::py::datatype
