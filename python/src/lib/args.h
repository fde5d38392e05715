// Argument parsing for fast-call entries, with the interpreter's own texts, and
// the `host::` converters in the wording whose errors begin with the argument.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/host.h"

namespace tessmar::py {

/// The parameters of one function: names in order, how many are required,
/// and where keyword-only parameters begin.
class Params {
 public:
  Params(const char* function, std::initializer_list<const char*> names, std::size_t required,
         std::size_t positional = SIZE_MAX)
      : function_(function), names_(names), required_(required),
        positional_(positional == SIZE_MAX ? names_.size() : positional) {}

  /// Fills `out` (one slot per parameter: a borrowed object or null when not
  /// given). On a missing, surplus, repeated or unknown argument sets
  /// `TypeError` and answers false.
  bool parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const;

  std::size_t size() const { return names_.size(); }
  const char* function() const { return function_; }

 private:
  const char* function_;
  std::vector<const char*> names_;
  std::size_t required_;
  std::size_t positional_;
};

/// The parsed arguments of one call.
template <std::size_t N>
struct Args {
  PyObject* slot[N] = {};
  PyObject* operator[](std::size_t i) const { return slot[i]; }
  bool given(std::size_t i) const { return slot[i] != nullptr && slot[i] != Py_None; }
};

/// Checks the arguments of a method whose parameters are all positional-only,
/// in the interpreter's own words: "{function}() takes no keyword arguments",
/// "{function} expected at least 1 argument, got 0", "... at most 2 arguments,
/// got 3" (no "at least"/"at most" when `least == most`). A null `kwnames`
/// leaves keywords to the caller. False with `TypeError` set.
bool positional_only(const char* function, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t least, Py_ssize_t most);

/// Sets a `TypeError` "argument '<name>': <message>"; answers false.
bool argument_error(const char* name, std::string_view message);

// The converters of the classes whose argument errors begin with the
// argument's name ("argument 'x': ..."), with the interpreter's own integer
// texts; each is the one `host::` converter under that wording.

/// `bytes` only; the view borrows the object's buffer.
inline bool arg_bytes(PyObject* o, const char* name, std::string_view* out) {
  return host::prefixed_argument(name, [&] { return host::bytes(o, out); });
}
/// `str`; the view borrows the object's UTF-8 form.
inline bool arg_str(PyObject* o, const char* name, std::string_view* out) {
  return host::prefixed_argument(name, [&] { return host::text(o, out); });
}
/// A `bool` or a NumPy boolean.
inline bool arg_bool(PyObject* o, const char* name, bool* out) {
  return host::prefixed_argument(name, [&] { return host::boolean(o, out); });
}
/// An integer of 8 to 64 bits via `__index__`: `OverflowError` "can't convert
/// negative int to unsigned" or "int too big to convert" out of its range.
template <class T>
bool arg_integer(PyObject* o, const char* name, T* out) {
  return host::prefixed_argument(name, [&] { return host::integer(o, out, host::Overflow::Interpreter); });
}
inline bool arg_u64(PyObject* o, const char* name, std::uint64_t* out) { return arg_integer(o, name, out); }
inline bool arg_i64(PyObject* o, const char* name, std::int64_t* out) { return arg_integer(o, name, out); }

/// None, or an integer of 8 to 64 bits as `arg_integer` reads it.
template <class T>
bool arg_optional_integer(PyObject* o, const char* name, std::optional<T>* out) {
  out->reset();
  if (o == Py_None) return true;
  T n{};
  if (!arg_integer(o, name, &n)) return false;
  *out = n;
  return true;
}

/// The setters' answer to a deletion (a null value): -1 with `AttributeError`
/// "cannot delete {type}.{name}"; 0 for any value.
inline int refuse_delete(PyObject* value, const char* type, const char* name) {
  if (value != nullptr) return 0;
  PyErr_Format(PyExc_AttributeError, "cannot delete %s.%s", type, name);
  return -1;
}

/// None, or a new `int`.
inline PyObject* optional_u64_object(const std::optional<std::uint64_t>& value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(*value);
}

/// A new `str` from UTF-8 text (replacement characters for broken sequences).
PyObject* to_str(std::string_view text);
/// A new `bytes`.
PyObject* to_bytes(std::string_view data);

/// A new `list` of `str`, one per text of a sized range.
template <class Texts>
PyObject* to_str_list(const Texts& texts) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(std::size(texts)));
  if (list == nullptr) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& text : texts) {
    PyObject* s = to_str(text);
    if (s == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i++, s);
  }
  return list;
}

}  // namespace tessmar::py
