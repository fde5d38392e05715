// Python keys into the children of nested scalars.
#pragma once

#include <Python.h>

#include "scalar/scalar.h"

namespace tessmar::py::scalar {

/// The child a Python key names: in a map the value of the first entry whose
/// key equals the converted key, in a record the field named by a `str` key
/// (`TypeError` "struct keys must be str" otherwise); any other kind raises
/// `TypeError` "{kind} values do not have keys". `*out` is null when nothing
/// matches and borrows the scalar's storage otherwise. False with an exception set.
bool child_for_python_key(const Scalar& value, PyObject* key, const Scalar** out);

/// Whether a sequence holds an item equal to the converted key, or a map or
/// record a child under it (failing as `child_for_python_key` does).
bool contains_python_key(const Scalar& value, PyObject* key, bool* out);

}  // namespace tessmar::py::scalar
