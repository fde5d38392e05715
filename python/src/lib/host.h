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

/// A `bytes` object (or a subclass), never a `bytearray` nor another buffer;
/// the view borrows its buffer. `TypeError` for anything else.
bool bytes(PyObject* o, std::string_view* out);

/// How an integer outside the target's range is refused (always `OverflowError`).
enum class Overflow : std::uint8_t {
  /// "out of range integral type conversion attempted", whatever the sign.
  Binding,
  /// The interpreter's own texts: "can't convert negative int to unsigned"
  /// for a negative value of an unsigned target, else "int too big to convert".
  Interpreter,
};

/// A signed 64-bit integer from an object with `__index__`: `TypeError` for a
/// non-integer, `OverflowError` in the given wording for one out of range.
bool i64(PyObject* o, std::int64_t* out, Overflow wording = Overflow::Binding);
/// An unsigned 64-bit integer, failing as `i64` does.
bool u64(PyObject* o, std::uint64_t* out, Overflow wording = Overflow::Binding);
/// A signed 128-bit integer: `OverflowError` "Python int larger than 128 bits".
bool i128(PyObject* o, __int128* out);
/// Whether a negative value given for an unsigned 128-bit integer is a value
/// out of range (`OverflowError`) or a wrong value (`ValueError`); the text is
/// "can't convert negative int to unsigned" either way.
enum class Negative : std::uint8_t { OverflowError, ValueError };

/// An unsigned 128-bit integer, failing as `i128` does; a negative value fails
/// as `negative` says.
bool u128(PyObject* o, unsigned __int128* out, Negative negative = Negative::OverflowError);

/// Sets `OverflowError` "out of range integral type conversion attempted"
/// (or, in the interpreter's wording, "int too big to convert"); false.
bool out_of_range(Overflow wording = Overflow::Binding);

/// An integer of 8 to 64 bits, signed or unsigned, failing as `i64` does.
template <class T>
bool integer(PyObject* o, T* out, Overflow wording = Overflow::Binding) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
  if constexpr (std::is_signed_v<T>) {
    std::int64_t v = 0;
    if (!i64(o, &v, wording)) return false;
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return out_of_range(wording);
    *out = static_cast<T>(v);
  } else {
    std::uint64_t v = 0;
    if (!u64(o, &v, wording)) return false;
    if (v > std::numeric_limits<T>::max()) return out_of_range(wording);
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

/// Sets `TypeError` "'{type}' object cannot be converted to '{target}'", the
/// text of every converter here for an object of the wrong class; false.
bool cannot_convert(PyObject* o, const char* target);

/// Adds the exception note "while processing '{name}'" to the pending
/// exception, which keeps its class and message; false.
bool note_processing(const char* name);

/// A new reference to the attribute `name` of the package module `module`
/// (imported through the interpreter's import machinery on each call, so the
/// module table answers repeated imports); null with the exception set.
PyObject* package_function(const char* module, const char* name);
/// A new reference to a module: the module table's entry, else imported.
PyObject* imported_module(const char* module);
/// A new reference to the attribute `name` of an object, the name's string
/// kept interned for the process (for the names asked for on every value);
/// null with the exception set.
PyObject* named_attribute(PyObject* object, const char* name);

/// Sets the pending `TypeError` or `OverflowError` again, of the same class,
/// with "argument '{name}': " before its message; an exception of any other
/// class (an encoding error, lack of memory, what an `__index__` raised) is
/// left as it was raised; false.
bool prefix_argument(const char* name);

/// An argument's conversion fails in one of two wordings, and each class
/// keeps to one of them: `argument` keeps the conversion's message and adds
/// the note "while processing '{name}'"; `prefixed_argument` puts the name
/// in front of the message ("argument '{name}': ...", the `arg_*` helpers of
/// lib/args.h). The texts of an integer out of range are chosen apart, by
/// the `Overflow` wording given to the converter.
template <class F>
bool argument(const char* name, F&& convert) {
  if (convert()) return true;
  return note_processing(name);
}

template <class F>
bool prefixed_argument(const char* name, F&& convert) {
  if (convert()) return true;
  return prefix_argument(name);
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

/// The note-worded arguments of the other converters.
inline bool bytes_argument(PyObject* o, const char* name, std::string_view* out) {
  return argument(name, [&] { return bytes(o, out); });
}
inline bool boolean_argument(PyObject* o, const char* name, bool* out) {
  return argument(name, [&] { return boolean(o, out); });
}
template <class T>
bool integer_argument(PyObject* o, const char* name, T* out, Overflow wording = Overflow::Binding) {
  return argument(name, [&] { return integer(o, out, wording); });
}
/// The refusal of an argument of the wrong class: `cannot_convert` with the note.
inline bool cannot_convert_argument(PyObject* o, const char* target, const char* name) {
  return argument(name, [&] { return cannot_convert(o, target); });
}

/// A `bool` argument that may be left out (`o` null keeps `*out`); a given
/// value of any other class fails as `boolean` does, with the argument note.
inline bool optional_boolean(PyObject* o, const char* name, bool* out) {
  return o == nullptr || argument(name, [&] { return boolean(o, out); });
}

}  // namespace tessmar::py::host
