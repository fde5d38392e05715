// The charset module functions.
#pragma once

#include <Python.h>

namespace tessmar::py::charset {

/// Adds `charset_decode`, `charset_decode_lossy`, `charset_encode`,
/// `charset_from_bom`, `charset_bom`, `charset_canonical_name`; false with an
/// exception set.
bool register_charset_functions(PyObject* module);

}  // namespace tessmar::py::charset
