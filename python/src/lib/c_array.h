// Arrow arrays handed to PyArrow through the Arrow C data interface.
#pragma once

#include <Python.h>

#include <memory>

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::py {

/// The array as a `pyarrow.Array` (PyArrow imported at each call); with a
/// field, the field's projection is the schema PyArrow reads, so a type PyArrow
/// knows by its extension entries (such as "arrow.uuid") arrives as that type.
/// The exported structures are released on every path PyArrow did not take
/// them over. Null with the exception of the export (`ValueError`) or of PyArrow.
PyObject* array_into_pyarrow(const std::shared_ptr<arrow::Array>& array, const Field* field = nullptr);

}  // namespace tessmar::py
