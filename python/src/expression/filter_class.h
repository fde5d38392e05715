// The Python class `Filter`: a `where` clause, one predicate over rows.
#pragma once

#include <Python.h>

namespace tessmar {
struct Filter;
}  // namespace tessmar

namespace tessmar::py::expression {

/// A new `Filter` holding `filter`; null with the exception set.
PyObject* filter_object(Filter filter);

/// The filter a `Filter` object (or subclass) holds; null for any other object.
const Filter* filter_value(PyObject* object);

/// Adds the class `Filter`; false with an exception set.
bool register_filter(PyObject* module);

}  // namespace tessmar::py::expression
