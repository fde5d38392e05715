// The two ways the table bindings turn core errors into Python exceptions:
// the value classes, opening, creation and the inspections raise every core
// error as `ValueError`; the attributes, property commits, open-or-create,
// the options and the schema functions raise by the error's kind (a missing
// table `FileNotFoundError`, a conflict `FileExistsError`, I/O by kind).
#pragma once

#include <Python.h>

#include "error/error.h"
#include "lib/errors.h"

namespace tessmar::py::iceberg {

/// `ValueError` with the error's masked display text, whatever its kind; null.
inline PyObject* raise_as_value_error(const Error& error) { return error_to_value_error(error); }

/// The exception the error's kind selects (`error_to_python`); null.
inline PyObject* raise_by_kind(const Error& error) { return error_to_python(error); }

}  // namespace tessmar::py::iceberg
