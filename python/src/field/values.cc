// A field's values: one value checked and restated as the field declares, a
// natural value typed by the field, the field's default, and rows of a root.
#include <utility>

#include "default/default_value.h"
#include "field/object.h"
#include "lib/errors.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "serie/coerce_value.h"
#include "value/canonical.h"

namespace tessmar::py::field {
namespace {

// Runs `restate(field, value)` on the converted argument under a shared
// borrow of the receiver; the conversion's own exceptions pass unchanged.
template <class F>
PyObject* with_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Params& params,
                     F&& restate) {
  Args<1> a;
  // Argument errors are settled before the field is borrowed; only the conversion of the value and
  // the restatement run under the borrow.
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_field(self, [&](const PyField& f) -> PyObject* {
    Scalar value;
    if (!value_from_python(a[0], &value)) return nullptr;
    // The value is moved, so `restate` owns it and may change or consume it. Nothing after this
    // line may read `value`.
    return restate(f.field, std::move(value));
  });
}

// Common exit for the methods that return a scalar: a core error becomes a `ValueError`, and a
// good result is moved into a Python object.
PyObject* answer(Result<Scalar> result) {
  if (!result.ok()) return error_to_value_error(result.error());
  return scalar::scalar_object(std::move(*result));
}

PyObject* scalar_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("scalar", {"value"}, 1);
  return with_value(self, args, nargs, kwnames, params, [](const Field& field, Scalar value) {
    // The value goes straight to the field's check, without the coercion `from_natural_value`
    // applies first. Choosing between the two methods decides whether a natural form is
    // reinterpreted before it is judged.
    return answer(value::canonical::canonical_for_field(field, std::move(value)));
  });
}

PyObject* from_natural_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_natural_value", {"value"}, 1);
  return with_value(self, args, nargs, kwnames, params, [](const Field& field, Scalar value) -> PyObject* {
    // Coercion comes first because it uses the field to decide which type the natural value stands
    // for. A failure here returns its own error and the check below is not reached.
    auto coerced = tessmar::serie::coerce_value(std::move(value), field);
    if (!coerced.ok()) return error_to_value_error(coerced.error());
    // The coerced value still passes through the same check as in `scalar`, so coercion alone is
    // not enough for a value to be accepted.
    return answer(value::canonical::canonical_for_field(field, std::move(*coerced)));
  });
}

PyObject* default_scalar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("default_scalar", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  // The default comes from the core and is wrapped as it is, without a further pass through
  // `canonical_for_field`.
  return read_field(self, [](const PyField& f) { return answer(defaults::default_value(f.field)); });
}

// The row check shared by validation and restatement.
Status check_row(const Field& root, const Scalar& row) {
  // The struct test must come first, since the next call checks the row against the root's
  // children. `TM_TRY` returns the failed status at once, so a non-struct root is reported as such
  // and not as a bad row.
  TM_TRY(value::canonical::require_struct_root(root));
  return value::canonical::canonical_struct(root, row);
}

PyObject* validate_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("validate_value", {"value"}, 1);
  return with_value(self, args, nargs, kwnames, params, [](const Field& root, Scalar value) -> PyObject* {
    // Only the status matters here: the row is passed by const reference, no restated form is
    // built, and success answers `None`.
    if (auto status = check_row(root, value); !status.ok()) return error_to_value_error(status.error());
    Py_RETURN_NONE;
  });
}

PyObject* canonicalize_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("canonicalize_value", {"value"}, 1);
  return with_value(self, args, nargs, kwnames, params, [](const Field& root, Scalar value) -> PyObject* {
    // A row given as any sequence kind is read as its plain sequence of values.
    if (value.items() != nullptr && value.kind() != ScalarKind::Serie) {
      // `items()` points into `value` itself, so the new scalar has to be fully built before the
      // assignment replaces the old contents, as the order of evaluation here ensures.
      value = Scalar::serie(*value.items());
    }
    // Restating is reached only by a row that passed the same check `validate_value` runs. Keep
    // this order, as `canonical_row_values` relies on no other check in this method.
    if (auto status = check_row(root, value); !status.ok()) return error_to_value_error(status.error());
    return answer(value::canonical::canonical_row_values(root, value));
  });
}

// The first string is the name Python sees, and it may differ from the C++ function: `scalar` is
// served by `scalar_of`.
PyMethodDef g_values_methods[] = {
    method_def("scalar", scalar_of,
               "scalar($self, value)\n--\n\n"
               "Check one value against this field and restate it as the field declares.\n\n"
               "This is `DataType.scalar` plus the field's own name and nullability, so a\n"
               "refusal names the field it happened in; anything a caller stores goes\n"
               "through it, never through PyArrow."),
    method_def("from_natural_value", from_natural_value,
               "from_natural_value($self, value)\n--\n\n"
               "Recover this field's typed value from a natural text-shaped one.\n\n"
               "This is the field-directed typing the structured codecs apply to the strings\n"
               "and numbers a document proves nothing about."),
    method_def("default_scalar", default_scalar,
               "default_scalar($self)\n--\n\n"
               "Returns the core-selected Field default as one generic `Scalar`."),
    method_def("validate_value", validate_value,
               "validate_value($self, value)\n--\n\n"
               "Check one row against this struct root, raising `ValueError` on a miss.\n\n"
               "Checks arity, then each child's datatype, then each child's nullability."),
    method_def("canonicalize_value", canonicalize_value,
               "canonicalize_value($self, value)\n--\n\n"
               "Check one row and restate it in the exact form this root stores.\n\n"
               "Answers an ordered sequence with one value per child field, each at the\n"
               "width and unit its own field declares."),
    {nullptr, nullptr, 0, nullptr},
};

// This family adds methods alone, with no getters or slots, so the result of `add_methods` is the
// whole outcome.
const MemberFamily g_values_family([](PyObject* type) { return add_methods(type, g_values_methods); });

}  // namespace
}  // namespace tessmar::py::field
