#pragma once

#include <Python.h>

namespace tessmar::py {

/// Adds the diagnostic functions `_raise_core_error` and `_read_records`.
bool register_probe_functions(PyObject* module);

}  // namespace tessmar::py
