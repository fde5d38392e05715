// Arguments of the data type constructors, each refusal carrying the note
// "while processing '{name}'".
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "field/field.h"

namespace tessmar::py::datatype {

/// A `str` (or a subclass) read as UTF-8; the view borrows the object.
/// `TypeError` "'{type}' object is not an instance of 'str'" for any other object.
bool text_argument(PyObject* o, const char* name, std::string_view* out);

/// An optional `str`: left out and `None` both leave `out` empty; any other
/// object is refused as `text_argument` refuses it.
bool optional_text_argument(PyObject* o, const char* name, std::optional<std::string_view>* out);

/// A `bool` or a NumPy boolean scalar; an `int` is refused.
bool bool_argument(PyObject* o, const char* name, bool* out);

/// A copy of the core field of a `Field` instance, taken under a shared borrow.
/// None with the exception set (noted with `name`).
std::optional<Field> field_argument(PyObject* o, const char* name);

}  // namespace tessmar::py::datatype
