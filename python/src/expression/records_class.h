// The Python class `Records`: a lazy stream of native rows under one struct
// root, consumed once. Only `Records.from_arrow_reader` and the
// `apply_records` methods make one.
#pragma once

#include <Python.h>

namespace tessmar::expression {
struct RecordRows;
}  // namespace tessmar::expression

namespace tessmar::py::expression {

/// A new `Records` over the rows a clause answers; null with the exception set.
PyObject* records_object(::tessmar::expression::RecordRows rows);

/// Adds the class `Records`; false with an exception set.
bool register_records(PyObject* module);

}  // namespace tessmar::py::expression
