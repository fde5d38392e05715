// Record terminators given from Python.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

namespace tessmar::py::text::codec {

/// A record terminator given as `str` (the terminator syntax, escapes read)
/// or as `bytes`, `bytearray` or `memoryview` (the bytes as they are);
/// `None` is the caller's. `TypeError` "linesep must be str, bytes,
/// bytearray, memoryview, or None" for another type, the invalid-record
/// error at "$.linesep" for an empty one. False with the exception set.
bool linesep_from_python(PyObject* value, std::shared_ptr<const std::string>* out);

}  // namespace tessmar::py::text::codec
