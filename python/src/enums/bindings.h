// The Python classes `StringEnum` and `Version` and the function `_enum_values`.
#pragma once

#include <Python.h>

namespace tessmar::py {

/// Adds the class `StringEnum`.
bool register_string_enum(PyObject* module);
/// Adds the class `Version`.
bool register_version(PyObject* module);
/// Adds the module function `_enum_values`.
bool register_enum_values(PyObject* module);

}  // namespace tessmar::py
