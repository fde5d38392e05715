// The coding-handle classes `Coded`, `Identity`, `Gzip`, `Zlib` and `Zstd`.
#pragma once

#include <Python.h>

#include "coding/content_coding.h"

namespace tessmar::py::coding {

/// Adds `Coded`, `Identity`, `Gzip`, `Zlib`, `Zstd` in that order (after
/// `IOBase`); stops at the first failure, false with its exception set.
bool register_coding_handles(PyObject* module);

/// The class a coded handle of the coding presents as (zlib and raw DEFLATE
/// both as `Zlib`); null before the classes are registered.
PyObject* coded_type(ContentCoding coding);
/// That class's name.
const char* coded_class_name(ContentCoding coding);

}  // namespace tessmar::py::coding
