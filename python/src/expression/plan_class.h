// The Python classes `Plan` (the sections of one statement) and
// `Expression` (a clause, a plan or a sequence of them), with what they
// apply themselves to: PyArrow batches, tables and streams, and native rows.
#pragma once

#include <Python.h>

namespace tessmar::expression {
class Expression;
class Plan;
}  // namespace tessmar::expression

namespace tessmar::py::expression {

/// A new `Plan` holding `plan`; null with the exception set.
PyObject* plan_object(::tessmar::expression::Plan plan);

/// The plan a `Plan` object (or subclass) holds; null for any other object.
const ::tessmar::expression::Plan* plan_value(PyObject* object);

/// A new `Expression` holding `expression`; null with the exception set.
PyObject* expression_object(::tessmar::expression::Expression expression);

/// The expression an `Expression` object (or subclass) holds; null for any other object.
const ::tessmar::expression::Expression* expression_value(PyObject* object);

/// Adds the classes `Plan` and `Expression`; false with an exception set.
bool register_plan(PyObject* module);

}  // namespace tessmar::py::expression
