// The Python class `FieldPath`: one immutable path into a nested schema or
// value, shared between the objects derived from it.
#pragma once

#include <Python.h>

#include <memory>

#include "expression/field_path.h"

namespace tessmar::py::field {

/// The path a `FieldPath` instance (or a subclass) holds, shared; null
/// (nothing raised) for any other object.
std::shared_ptr<const FieldPath> field_path_of(PyObject* object);

/// A new `FieldPath` instance holding `path`; null with an exception set.
PyObject* new_field_path(std::shared_ptr<const FieldPath> path);

}  // namespace tessmar::py::field

namespace tessmar::py {

/// Adds the class `FieldPath`; false with an exception set.
bool register_field_path(PyObject* module);

}  // namespace tessmar::py
