// The argument coercions the expression classes share: parameters, and rows
// for row-wise answers.
#pragma once

#include <Python.h>

#include <vector>

#include "error/error.h"
#include "expression/term.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::py::expression {

/// The (name, value) pairs of a parameters dict in its iteration order; null
/// gives none. A key that is not a `str` is a `TypeError`; a value converts as
/// `value_from_python` does. False with the exception set and `out` untouched.
bool parameters_from_python(PyObject* parameters, std::vector<Term::ParameterValue>* out);

/// The rows of `apply_records`, one native value per item of any iterable,
/// in order: a dict (or subclass) a record of its items, each key as text
/// and each value converted; any other item converted whole. The first
/// failure is raised and nothing is answered.
bool records_from_python(PyObject* rows, ScalarList* out);

/// One row against a struct root: a mapping read by child name in schema
/// order (an absent name null, other keys ignored), or a list or tuple of the
/// values in schema order (a list value). Anything else is refused with
/// `ValueError`. False with the exception set.
bool row_from_python(const Field& root, PyObject* row, Scalar* out);

}  // namespace tessmar::py::expression
