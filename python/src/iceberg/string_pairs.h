// Ordered (str, str) pairs from a mapping or an iterable of 2-tuples, the
// form header metadata and table properties take from Python.
#pragma once

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

namespace tessmar::py::iceberg {

/// Pairs from an object with `items()` (read through it) or any other
/// iterable; every item must be a tuple of exactly two `str`. False with the
/// first failure raised.
bool string_pairs_from_object(PyObject* object, std::vector<std::pair<std::string, std::string>>* out);

}  // namespace tessmar::py::iceberg
