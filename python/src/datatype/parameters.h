// The Python classes `StringParameters` and `BytesParameters`: the leaf and
// bound a string or byte column declares, as immutable values.
#pragma once

#include <Python.h>

namespace tessmar {
struct StringParameters;
struct BytesParameters;
}  // namespace tessmar

namespace tessmar::py::datatype {

/// A new `StringParameters` instance holding `value`; null with an exception set.
PyObject* string_parameters_object(const StringParameters& value);

/// A new `BytesParameters` instance holding `value`; null with an exception set.
PyObject* bytes_parameters_object(const BytesParameters& value);

}  // namespace tessmar::py::datatype

namespace tessmar::py {

/// Adds the classes `StringParameters` and `BytesParameters`; false with an exception set.
bool register_parameters(PyObject* module);

}  // namespace tessmar::py
