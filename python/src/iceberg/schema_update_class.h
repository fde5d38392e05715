// The Python class `SchemaUpdate`: column operations recorded against one
// table and committed as one metadata document.
#pragma once

#include <Python.h>

namespace tessmar::py::iceberg {

/// A new open update over the Python `Table` object; null with the exception set.
PyObject* new_schema_update(PyObject* table);

/// Adds the class; false with an exception set.
bool register_schema_update(PyObject* module);

}  // namespace tessmar::py::iceberg
