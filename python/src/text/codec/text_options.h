// The Python class `TextOptions`: the settings of plain-text records.
#pragma once

#include <Python.h>

namespace tessmar::py {

/// Adds the class `TextOptions`; false with an exception set.
bool register_text_options(PyObject* module);

}  // namespace tessmar::py
