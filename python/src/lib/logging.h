// The bridge from native log records to Python's `logging`.
#pragma once

#include <Python.h>

namespace tessmar::py {

/// Installs the bridge as the process's native logger (the first install
/// wins; later calls keep it). False with an exception set when Python's
/// `logging` cannot be imported.
bool install_logging_bridge();

/// Drops the bridge's cached loggers and levels (nothing when no bridge is installed).
void refresh_logging();

/// Adds the module function `refresh_logging`.
bool register_logging_functions(PyObject* module);

}  // namespace tessmar::py
