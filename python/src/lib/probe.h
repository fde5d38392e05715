#pragma once

#include <Python.h>

namespace tessmar::py {

/// Adds the diagnostic function `_raise_core_error`.
bool register_probe_functions(PyObject* module);

}  // namespace tessmar::py
