// The iterator class over difference lines, which the field bindings hand out too.
#pragma once

#include <Python.h>

namespace tessmar::wire {
class Differences;
}

namespace tessmar::py {

namespace datatype {

/// A new `DifferenceIterator` over the lines still in `walk`; with
/// `return_equal` it answers the equal marker when the walk has no line.
/// Null with an exception set.
PyObject* new_difference_iterator(wire::Differences&& walk, bool return_equal);

}  // namespace datatype

/// Adds the class `DifferenceIterator`; false with an exception set.
bool register_difference_iterator(PyObject* module);

}  // namespace tessmar::py
