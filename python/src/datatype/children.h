// The in-place child edits of a `DataType` object, shared by the named child
// methods and the subscript forms, and the iterator over its children.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "datatype/object.h"
#include "field/field.h"

namespace tessmar::py::datatype {

// Each edit below runs with the object held exclusively and after its
// mutability check; a rebuilt type past the schema limits is refused. On
// failure the object is unchanged and an exception is set.

/// Replaces the child at a position (negative from the end); `IndexError` carrying `position`.
bool set_child_at(PyDataType& object, std::int64_t position, Field child);
/// Replaces or appends the child a path names, under the last step's name.
bool set_child_by_path(PyDataType& object, std::string_view path, Field child);
/// Takes the child at a position out of a struct.
std::optional<Field> remove_child_at(PyDataType& object, std::int64_t position);
/// Takes the child a path names out of its struct; any failure is `KeyError` carrying `path`.
std::optional<Field> remove_child_by_path(PyDataType& object, PyObject* path, std::string_view text);

/// A new `PyDataTypeIterator` over a copy of `dtype` whose fields are read-only when `owner_frozen`.
PyObject* new_datatype_iterator(DataType dtype, bool owner_frozen);

}  // namespace tessmar::py::datatype

namespace tessmar::py {

/// Adds the class `PyDataTypeIterator`; false with an exception set.
bool register_datatype_iterator(PyObject* module);

}  // namespace tessmar::py
