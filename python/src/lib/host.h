// The host conversions of plain Python objects into native values, each
// failing with the binding layer's own exception and text.
#pragma once

#include <Python.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessmar::py::host {

/// The UTF-8 text of a `str` (or a subclass); the view borrows the object.
/// `TypeError` for any other object.
bool text(PyObject* o, std::string_view* out);

/// A `bool`, or a NumPy boolean scalar; `TypeError` for anything else.
bool boolean(PyObject* o, bool* out);

/// A signed 64-bit integer from an object with `__index__`: `TypeError` for a
/// non-integer, `OverflowError` "out of range integral type conversion attempted".
bool i64(PyObject* o, std::int64_t* out);
/// An unsigned 64-bit integer, failing as `i64` does.
bool u64(PyObject* o, std::uint64_t* out);
/// A signed 128-bit integer: `OverflowError` "Python int larger than 128 bits".
bool i128(PyObject* o, __int128* out);
/// An unsigned 128-bit integer, failing as `i128` does; a negative value fails
/// with `OverflowError` "can't convert negative int to unsigned".
bool u128(PyObject* o, unsigned __int128* out);

/// Sets `OverflowError` "out of range integral type conversion attempted"; false.
bool out_of_range();

/// An integer of 8 to 64 bits, signed or unsigned, failing as `i64` does.
template <class T>
bool integer(PyObject* o, T* out) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
  if constexpr (std::is_signed_v<T>) {
    std::int64_t v = 0;
    if (!i64(o, &v)) return false;
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return out_of_range();
    *out = static_cast<T>(v);
  } else {
    std::uint64_t v = 0;
    if (!u64(o, &v)) return false;
    if (v > std::numeric_limits<T>::max()) return out_of_range();
    *out = static_cast<T>(v);
  }
  return true;
}

/// A byte string: a `bytes` or `bytearray` object, or another sequence of
/// integers in 0..255; never a `str` (`TypeError`).
bool byte_string(PyObject* o, std::string* out);

/// Checks that a tuple (or a subclass) has `length` items: `TypeError` for a
/// non-tuple, `ValueError` "expected tuple of length {}, but got tuple of length {}".
bool tuple_of_length(PyObject* o, Py_ssize_t length);

/// A new Python `int` of a signed or unsigned 128-bit value.
PyObject* int_from_i128(__int128 value);
PyObject* int_from_u128(unsigned __int128 value);

/// Sets `TypeError` "'{type}' object is not an instance of '{class_name}'"; false.
bool not_an_instance(PyObject* o, const char* class_name);

/// Adds the exception note "while processing '{name}'" to the pending
/// exception, which keeps its class and message; false.
bool note_processing(const char* name);

/// A new reference to the attribute `name` of the package module `module`
/// (imported through the interpreter's import machinery on each call, so the
/// module table answers repeated imports); null with the exception set.
PyObject* package_function(const char* module, const char* name);

/// Runs a conversion of the argument `name`; on failure its exception gets
/// the note naming the argument.
template <class F>
bool argument(const char* name, F&& convert) {
  if (convert()) return true;
  return note_processing(name);
}

/// The texts of an iterable of `str`: one `str` is refused with `TypeError`
/// "{name} must be an iterable of strings, not one string"; an item of
/// another class fails as `text` does; a non-iterable with the interpreter's
/// own error.
bool extract_string_list(PyObject* o, std::vector<std::string>* out, const char* name = "names");

/// A `str` argument: its text, or the conversion error with the argument note.
inline bool text_argument(PyObject* o, const char* name, std::string_view* out) {
  return argument(name, [&] { return text(o, out); });
}

/// A `bool` argument that may be left out (`o` null keeps `*out`); a given
/// value of any other class fails as `boolean` does, with the argument note.
inline bool optional_boolean(PyObject* o, const char* name, bool* out) {
  return o == nullptr || argument(name, [&] { return boolean(o, out); });
}

}  // namespace tessmar::py::host
