// Argument conversions shared by the text-line readers and every class that
// takes a path where it takes a path text.
#pragma once

#include <Python.h>

#include <memory>

#include "expression/field_path.h"

namespace tessmar::py::text::line {

/// The path a Python value names: a `FieldPath` gives its own (shared); a
/// `str` is parsed (`ValueError` with the parse error when it does not);
/// anything else raises `TypeError` "expected a FieldPath or a path string".
/// Null with the exception set.
std::shared_ptr<const FieldPath> extract_field_path(PyObject* value);

}  // namespace tessmar::py::text::line
