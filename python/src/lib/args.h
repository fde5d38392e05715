// Argument parsing for fast-call entries, with the interpreter's own texts, and
// converters whose errors name the argument.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// Sets a `TypeError` "argument '<name>': <message>"; answers false.
bool argument_error(const char* name, std::string_view message);
/// Sets an `OverflowError` "argument '<name>': int too big to convert"; answers false.
bool int_too_big(const char* name);
/// The message of an object of the wrong class: "'int' object cannot be converted to 'PyBytes'".
std::string cannot_convert(PyObject* object, std::string_view target);

/// `bytes` only; the view borrows the object's buffer.
bool arg_bytes(PyObject* o, const char* name, std::string_view* out);
/// `str`; the view borrows the object's UTF-8 form.
bool arg_str(PyObject* o, const char* name, std::string_view* out);
/// A `bool` (exactly: integers are refused).
bool arg_bool(PyObject* o, const char* name, bool* out);
/// An unsigned 64-bit integer via `__index__`; negative or too large raises `OverflowError`.
bool arg_u64(PyObject* o, const char* name, std::uint64_t* out);
/// A signed 64-bit integer via `__index__`; out of range raises `OverflowError`.
bool arg_i64(PyObject* o, const char* name, std::int64_t* out);
/// A float (or an int).
bool arg_f64(PyObject* o, const char* name, double* out);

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
