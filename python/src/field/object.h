// The Python class `Field`: one core field behind a borrow flag, with its
// frozen and hashed marks.
#pragma once

#include <Python.h>

#include <utility>

#include "field/field.h"
#include "lib/binding.h"

namespace tessmar::py::field {

/// The storage of one `Field` instance.
struct PyField {
  PyField(Field f, bool frozen_mark) : field(std::move(f)), frozen(frozen_mark) {}
  Field field;
  /// Set by `_freeze`; every change is refused from then on.
  bool frozen = false;
  /// Set by `hash()`; every change is refused from then on.
  bool hashed = false;
  BorrowFlag borrow;
};

/// A new `Field` instance holding `field`, hashed mark clear; null with an exception set.
PyObject* new_field(Field field, bool frozen = false);

/// The storage of a `Field` instance; null (nothing raised) for any other object.
PyField* field_object(PyObject* object);

/// The metadata entries a Python value gives: a mapping (through `items()`)
/// or an iterable of `(str, str)` tuples, a later key replacing an earlier
/// one. False with a Python exception set.
bool metadata_from_python(PyObject* value, FieldMetadata* out);

}  // namespace tessmar::py::field

namespace tessmar::py {

/// Adds the class `Field`; false with an exception set.
bool register_field(PyObject* module);

}  // namespace tessmar::py
