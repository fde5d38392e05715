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

/// The (column, value text) pairs of a filters argument in iteration order:
/// an object with `items()` read through it, any other iterable item by
/// item, each a 2-tuple of a `str` column and a value (a `str` as it is,
/// None the null test "null", a boolean "true" or "false", a date or time
/// in ISO form, anything else as `str()` spells it). None or null is no
/// filter. False with the first failure raised.
using FilterPairs = std::vector<std::pair<std::string, std::string>>;
bool filters_from_object(PyObject* object, FilterPairs* out);

}  // namespace tessmar::py::iceberg
