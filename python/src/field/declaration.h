// The Python class `PythonMetadata`: the immutable declaration of the Python
// class a field's values stand for.
#pragma once

#include <Python.h>

#include <optional>

#include "field/python_metadata.h"

namespace tessmar::py::field {

/// A new `PythonMetadata` object; null with an exception set.
PyObject* new_python_metadata(PythonMetadata value);

/// The declaration a `PythonMetadata` object holds; none (nothing raised) for another object.
const PythonMetadata* python_metadata_of(PyObject* object);

}  // namespace tessmar::py::field

namespace tessmar::py {

/// Adds the class `PythonMetadata`; false with an exception set.
bool register_python_metadata(PyObject* module);

}  // namespace tessmar::py
