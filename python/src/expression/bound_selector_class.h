// The Python class `BoundSelector`: a select clause resolved against one
// struct root. Only `Selector.bind` makes one; it has no constructor and no hash.
#pragma once

#include <Python.h>

namespace tessmar::expression {
class BoundSelector;
}  // namespace tessmar::expression

namespace tessmar::py::expression {

/// A new `BoundSelector` holding `bound`; null with the exception set.
PyObject* bound_selector_object(::tessmar::expression::BoundSelector bound);

/// Adds the class `BoundSelector`; false with an exception set.
bool register_bound_selector(PyObject* module);

}  // namespace tessmar::py::expression
