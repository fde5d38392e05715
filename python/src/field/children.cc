/*
 * Turns Python arguments into a selector for one direct child of a data type and reads that child.
 * A key becomes a ChildKey holding either a position or a path text, and child_by_selector sends
 * it to the matching read, which copies the child out. A miss leaves IndexError or KeyError
 * pending beside an empty optional; child_object passes that on as null and or_none can turn it
 * into None. Membership tests reuse the same key conversion but swallow its errors.
 */
#include "field/children.h"

#include <nanobind/nanobind.h>

#include "datatype/datatype.h"
#include "expression/field_path.h"
#include "field/object.h"
#include "lib/args.h"
#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace structure {

bool child_index_from_python(PyObject* key, ChildKey* out) {
  if (PyUnicode_Check(key)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    // Stored before the encoding check so that a later KeyError can carry the caller's own object
    // even when its text cannot be read.
    out->path = key;
    if (data == nullptr) {
      // A text UTF-8 cannot spell (a lone surrogate) names no child: it goes on
      // as the empty path, which resolves to nothing, so a read misses with
      // the caller's own key instead of failing on the encoding.
      PyErr_Clear();
      out->text = std::string_view();
      return true;
    }
    out->text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
  // Accepts whatever has an `__index__`, so True selects position 1, while a float such as 1.0
  // fails and ends in the TypeError below.
  if (PyObject* index = PyNumber_Index(key)) {
    int overflow = 0;
    const long long position = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // A result of -1 is ambiguous: it is a valid index for the last child unless an exception is
    // pending. Values beyond 64 bits set `overflow` without raising, so both signs of failure are
    // tested.
    if (overflow == 0 && !(position == -1 && PyErr_Occurred())) {
      out->position = position;
      return true;
    }
  }
  PyErr_Clear();
  PyErr_SetString(PyExc_TypeError, "schema child index must be int or str");
  return false;
}

// With three children, 2 gives 2, -1 gives 3 - 1 = 2 and -3 gives 0, while 3 and -4 give none.
// With no children no position matches.
std::optional<std::size_t> normalise_position(std::int64_t position, std::size_t count) {
  const auto n = static_cast<std::int64_t>(count);
  if (position >= 0 && position < n) return static_cast<std::size_t>(position);
  if (position < 0 && position >= -n) return static_cast<std::size_t>(n + position);
  return std::nullopt;
}

bool selector_args(PyObject* idx, PyObject* path, SelectorArgs* out) {
  if (idx != nullptr && idx != Py_None) {
    std::int64_t value = 0;
    if (!host::argument("idx", [&] { return host::i64(idx, &value); })) return false;
    out->idx = value;
  }
  if (path != nullptr && path != Py_None) {
    if (!host::argument("path", [&] { return host::text(path, &out->path); })) return false;
  }
  return true;
}

bool position_key(PyObject* index, ChildKey* key) {
  std::int64_t position = 0;
  if (!host::argument("index", [&] { return host::i64(index, &position); })) return false;
  key->position = position;
  return true;
}

bool path_key(PyObject* path, ChildKey* key) {
  if (!host::argument("path", [&] { return host::text(path, &key->text); })) return false;
  key->path = path;
  return true;
}

Params selector_params(const char* name) { return Params(name, {"key", "idx", "path"}, 0, 1); }

// The raw path object travels next to its converted text: the object decides whether a path was
// given and later serves as the KeyError argument.
bool selected_key(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, ChildKey* key) {
  Args<3> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return false;
  SelectorArgs s;
  if (!selector_args(a[1], a[2], &s)) return false;
  return field::field_key_from_args(a[0], s.idx, a[2], s.path, key);
}

// Expects a null `answer` to come with a pending exception, which it inspects to tell a missing
// child from a real failure.
PyObject* or_none(PyObject* answer) {
  if (answer != nullptr) return answer;
  if (PyErr_ExceptionMatches(PyExc_IndexError) || PyErr_ExceptionMatches(PyExc_KeyError)) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return nullptr;
}

bool holds_child(const DataType& dtype, PyObject* value) {
  ChildKey key;
  if (child_index_from_python(value, &key)) {
    if (key.position) return normalise_position(*key.position, dtype.child_count()).has_value();
    return FieldPath::parse_lookup(dtype, key.text) != nullptr;
  }
  // The failed key conversion left a TypeError pending; it is dropped before `value` is tried as a
  // Field.
  PyErr_Clear();
  field::PyField* field = field::field_object(value);
  // A field another thread is writing counts as absent rather than waiting for it.
  if (field == nullptr || !field->borrow.try_shared()) return false;
  bool found = false;
  for (std::size_t i = 0, n = dtype.child_count(); i < n && !found; ++i) found = dtype.child_at(i) == field->field;
  field->borrow.release_shared();
  return found;
}

}  // namespace structure

namespace field {

bool field_key_from_args(PyObject* key, std::optional<std::int64_t> idx, PyObject* path, std::string_view path_text,
                         structure::ChildKey* out) {
  const bool has_key = key != nullptr && key != Py_None;
  const bool has_path = path != nullptr && path != Py_None;
  // Counts the selectors given: `field()` adds up to 0 and `field(0, idx=1)` to 2, and both are
  // refused. An idx of 0 still counts, because presence is tested and not the value.
  if (int(has_key) + int(idx.has_value()) + int(has_path) != 1) {
    PyErr_SetString(PyExc_TypeError, "field() takes exactly one of a positional key, idx=, or path=");
    return false;
  }
  if (has_key) return structure::child_index_from_python(key, out);
  if (idx) {
    out->position = *idx;
  } else {
    out->path = path;
    out->text = path_text;
  }
  return true;
}

PyObject* child_object(std::optional<Field> child, bool frozen) {
  if (!child) return nullptr;
  return new_field(std::move(*child), frozen);
}

PyObject* field_list(std::vector<Field> fields) {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(fields.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    PyObject* item = new_field(std::move(fields[i]));
    if (item == nullptr) return nullptr;
    // SET_ITEM takes over the reference to `item`. If a later item fails, `list` releases the
    // partly filled list, whose remaining null slots CPython tolerates.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
}

PyObject* index_error(std::int64_t position) {
  PyObject* value = PyLong_FromLongLong(position);
  if (value == nullptr) return nullptr;
  PyErr_SetObject(PyExc_IndexError, value);
  // The exception keeps its own reference to the position, so the one created here is given back.
  Py_DECREF(value);
  return nullptr;
}

std::optional<Field> child_at_index(const DataType& dtype, std::int64_t position) {
  const auto at = structure::normalise_position(position, dtype.child_count());
  if (!at) {
    index_error(position);
    return std::nullopt;
  }
  return dtype.child_at(*at);
}

std::optional<Field> child_by_path(const DataType& dtype, PyObject* path, std::string_view text) {
  // The lookup answers a pointer to a Field; dereferencing into the optional copies it, so the
  // result does not depend on `dtype` staying alive.
  if (const Field* child = FieldPath::parse_lookup(dtype, text)) return *child;
  key_error(path);
  return std::nullopt;
}

std::optional<Field> child_by_selector(const DataType& dtype, const structure::ChildKey& key) {
  // A key without a position is taken as a path, so whoever fills a ChildKey must set one or the
  // other.
  if (key.position) return child_at_index(dtype, *key.position);
  return child_by_path(dtype, key.path, key.text);
}

std::optional<Field> child_by_key(const DataType& dtype, PyObject* key) {
  structure::ChildKey selector;
  if (!structure::child_index_from_python(key, &selector)) return std::nullopt;
  return child_by_selector(dtype, selector);
}

}  // namespace field
}  // namespace tessmar::py
