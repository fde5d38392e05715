// Integer-like arguments of the data type constructors: an int, an object
// with `__index__`, or a base-10 integer text.
#pragma once

#include <Python.h>

#include <cstdint>

namespace tessmar::py::datatype {

/// A signed 128-bit integer from an int-like object or a base-10 text (blanks
/// around it allowed), every refusal naming the argument. False with a Python
/// exception set otherwise: `TypeError` for a bool or a non-integer,
/// `ValueError` for a malformed text, `OverflowError` beyond 128 bits.
bool extract_integer_argument(PyObject* o, const char* name, __int128* out);

/// A decimal precision from 0 to 255; `OverflowError` "precision must fit in
/// an unsigned byte: {value}" for any other integer.
bool extract_precision(PyObject* o, std::uint8_t* out);

}  // namespace tessmar::py::datatype
