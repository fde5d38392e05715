// The compression module functions: gzip, zlib, raw DEFLATE and Zstandard.
#pragma once

#include <Python.h>

namespace tessmar::py::coding {

/// Adds `gzip_loads`, `gzip_dumps`, `zlib_loads`, `zlib_dumps`, `zlib_loads_raw`,
/// `zlib_dumps_raw`, `zstd_loads` and `zstd_dumps`; false with an exception set.
bool register_compression_functions(PyObject* module);

}  // namespace tessmar::py::coding
