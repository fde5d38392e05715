// Where clauses, selections and merge keys of the options classes from any
// Python value: the value converted to a native one, then read by the
// expression language's readers of such values.
#pragma once

#include <Python.h>

namespace tessmar {
class Field;
class Term;
namespace expression {
class Expression;
class Plan;
class Selector;
}  // namespace expression
}  // namespace tessmar

namespace tessmar::py::text::codec {

/// The predicate a Python value stands for: a `Filter`'s predicate or a
/// `Term` copied as they are; anything else converted
/// (`value_from_python`), then read as a where clause (`Filter::from_value`:
/// a text parsed, null or an empty sequence the literal true, a boolean its
/// literal, a sequence, nested ones too, the conjunction of its elements).
/// False with the exception set: the conversion's own exception unchanged, a
/// refusal or parse error as `ValueError` with the error's text.
bool filter_from_python(PyObject* value, Term* out);

/// The selection a Python value stands for: a `Selector` copied, a `Term`
/// its one projection, anything else converted and read by `Selector::from_value` (the text of a select
/// clause, a sequence of projections, a mapping of aliases to terms, null
/// for `*`). False with the exception set, as `filter_from_python`.
bool selection_from_python(PyObject* value, ::tessmar::expression::Selector* out);

/// The one plan a Python value stands for: a `Plan` copied; a `Selector` or
/// a `Filter` the plan of that section alone; an `Expression` folded
/// (`Plan::from_value`); a `Field` the plan declaring it
/// (`Plan::from_field`); anything else converted and read by
/// `Plan::from_dynamic_value` (a statement's text, null the empty plan).
/// False with the exception set, as `filter_from_python`.
bool plan_from_python(PyObject* value, ::tessmar::expression::Plan* out);

/// The expression a Python value stands for: an `Expression` copied; a
/// `Plan` collapsed (`Plan::into_expression`); a `Selector` or `Filter` its
/// clause; anything else converted and read by `Expression::from_value` (a
/// text parsed, null `select *`, a boolean its where, a sequence its steps).
/// False with the exception set, as `filter_from_python`.
bool expression_from_python(PyObject* value, ::tessmar::expression::Expression* out);

/// The (column, partition text) pairs a where clause pins, as a new `list`
/// of 2-tuples of `str`; null with the exception set.
PyObject* partition_pairs_object(const Term& filter, const Field* root = nullptr);

}  // namespace tessmar::py::text::codec
