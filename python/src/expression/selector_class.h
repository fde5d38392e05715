// The Python class `Selector`: a select clause, as the `select` section and
// the merge keys of record options hold it.
#pragma once

#include <Python.h>

#include <compare>

namespace tessmar::expression {
class Selector;
struct Projection;
}  // namespace tessmar::expression

namespace tessmar::py::expression {

/// A new `Selector` holding `selector`; null with the exception set.
PyObject* selector_object(const ::tessmar::expression::Selector& selector);

/// The selector a `Selector` object (or subclass) holds; null for any other object.
const ::tessmar::expression::Selector* selector_value(PyObject* object);

/// A selector from any Python value: a `Selector` copied, a `Term` as the
/// one projection of itself, anything else converted to a native value and
/// read by `Selector::from_value` (the text of a select clause, a sequence
/// of projections, a mapping of aliases to terms, null for `*`). False with
/// the exception set; a refusal is `ValueError` with the core error's text.
bool selector_from_python(PyObject* value, ::tessmar::expression::Selector* out);

/// One projection from a Python value: a `Term` with nothing declared, else
/// the value converted and read by `Projection::from_value` (the text of a
/// projection, or a (term, alias) pair). False with the exception set.
bool projection_from_python(PyObject* value, ::tessmar::expression::Projection* out);

/// The total order of selectors the comparisons of `Selector` use.
std::strong_ordering selector_order(const ::tessmar::expression::Selector& a,
                                    const ::tessmar::expression::Selector& b);

/// Adds the class `Selector`; false with an exception set.
bool register_selector(PyObject* module);

}  // namespace tessmar::py::expression
