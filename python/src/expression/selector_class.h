// The Python class `Selector`: a select clause, as the `select` section and
// the merge keys of record options hold it.
#pragma once

#include <Python.h>

namespace tessmar::expression {
class Selector;
}  // namespace tessmar::expression

namespace tessmar::py::expression {

/// A new `Selector` holding `selector`; null with the exception set.
PyObject* selector_object(const ::tessmar::expression::Selector& selector);

/// The selector a `Selector` object (or subclass) holds; null for any other object.
const ::tessmar::expression::Selector* selector_value(PyObject* object);

/// A selector from a Python value: a `Selector`, None (`*`), the text of a
/// select clause, or an iterable of projection texts ("id", "name as n").
/// `argument` names the value in a type error. False with the exception set.
bool selector_from_python(PyObject* value, const char* argument, ::tessmar::expression::Selector* out);

/// Adds the class `Selector`; false with an exception set.
bool register_selector(PyObject* module);

}  // namespace tessmar::py::expression
