// The warehouse catalog classes: `Catalog`, the `Namespace` and `Namespaces`
// views, the `Tables` view and the lazy iterators behind them.
#pragma once

#include <Python.h>

namespace tessmar::py::iceberg {

/// Adds the classes; false with an exception set.
bool register_iceberg_catalog(PyObject* module);

}  // namespace tessmar::py::iceberg
