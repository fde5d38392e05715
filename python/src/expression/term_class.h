// The Python class `Term`: one immutable expression term, built from text,
// from Python operators or from its static builders, and the coercion every
// method taking "a term or a value" shares.
#pragma once

#include <Python.h>

#include <vector>

namespace tessmar {
class Term;
}  // namespace tessmar

namespace tessmar::py::expression {

/// A new `Term` holding `term`; null with the exception set.
PyObject* term_object(Term term);

/// The term a `Term` object holds; null (nothing raised) for any other object.
const Term* term_value(PyObject* object);

/// The operand coercion: a `Term` (copied); any other object converted to a
/// value, whose text is parsed as a term and any other value becomes a literal
/// (the null literal when its type cannot be inferred). False with the
/// exception set (`ValueError` for text that is no term).
bool term_from_object(PyObject* object, Term* out);

/// Each item of an iterable through `term_from_object`, in order. False with
/// the exception set; `out` is left empty then.
bool terms_from_python(PyObject* iterable, std::vector<Term>* out);

/// Adds the class `Term`; false with an exception set.
bool register_term(PyObject* module);

}  // namespace tessmar::py::expression
