// Fields handed to PyArrow and read back from it.
#pragma once

#include <Python.h>

#include "field/field.h"

namespace tessmar::py::field {

/// The `pyarrow.Field` of a field's projection with all its nested children,
/// crossed through the Arrow C data interface. `ValueError` for a failed
/// projection; PyArrow's own errors pass unchanged. Null with the exception set.
PyObject* to_pyarrow_field(Field field);

}  // namespace tessmar::py::field

namespace tessmar::py::field {

/// The system's road to a PyArrow scalar of a data type whose values need
/// the system's checks (`chunked_serie::needs_system_values`): the value (a
/// `pyarrow.Scalar` read through its `as_py`, an extension scalar through its
/// storage scalar's) converted, restated in the
/// canonical form of a nullable field "value" of that type, and handed to
/// PyArrow as a one-row array whose element 0 is answered. `ValueError` with
/// the core error's text; the conversion's own exceptions pass unchanged.
PyObject* arrow_scalar_native(PyObject* value, const DataType& dtype, bool safe);

/// PyArrow's road: a `pyarrow.Scalar` of type `type` is answered as it is,
/// one of another type cast with `safe`; any other value goes through
/// `pyarrow.scalar(value, type)` and then `pyarrow.array([value], type=type,
/// safe=safe)[0]`, the first error raised when both fail. Without `safe`
/// PyArrow first infers a scalar and casts it unsafely. PyArrow's own errors
/// pass unchanged.
PyObject* pyarrow_scalar(PyObject* value, PyObject* type, bool safe);

}  // namespace tessmar::py::field
