// The Python class `DataType`: what an instance holds, how other binding
// files make and read instances, and how each member family joins the class.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "datatype/datatype.h"
#include "lib/binding.h"
#include "lib/families.h"

namespace tessmar::py::datatype {

/// The marks of an instance; every in-place change checks them in this order.
struct Marks {
  /// Set on an object handed out as a field's data type: a copy, so a change would not reach the field.
  bool snapshot = false;
  /// Set with `snapshot` when that field was frozen.
  bool owner_frozen = false;
  /// Set the first time the object is hashed; from then on it refuses change.
  bool hashed = false;
};

/// The storage of one instance: the core data type, its marks and its borrow flag.
struct PyDataType {
  PyDataType(DataType d, Marks m) : dtype(std::move(d)), marks(m) {}
  DataType dtype;
  Marks marks;
  BorrowFlag borrow;
  /// The digest of `dtype`, kept once hashed: a hashed object never changes.
  std::uint64_t digest = 0;
  bool digest_known = false;
};

/// The class object, or null before registration.
PyTypeObject* datatype_type();

/// A new `DataType` instance holding `dtype` with the given marks (all clear
/// by default); null with an exception set.
PyObject* new_datatype(DataType dtype, Marks marks = {});

/// A new `DataType` instance holding a built type once `DataType::validate`
/// passes; the build's or the validation's error as `ValueError` otherwise.
PyObject* validated(Result<DataType> built);

/// Whether `object` is a `DataType` instance.
bool is_datatype(PyObject* object);

/// The storage of a `DataType` instance; null (nothing raised) for any other object.
PyDataType* datatype_object(PyObject* object);

/// The `TypeError` of the first mark that refuses an in-place change; true when none does.
bool check_mutable(const PyDataType& object);

/// The container slots: the direct children by position or path text.
Py_ssize_t datatype_length(PyObject* self);
PyObject* datatype_subscript(PyObject* self, PyObject* key);
/// Assigns a child, or removes it when `value` is null.
int datatype_assign_subscript(PyObject* self, PyObject* key, PyObject* value);
int datatype_contains(PyObject* self, PyObject* value);
/// A `PyDataTypeIterator` over a snapshot of the children.
PyObject* datatype_iter(PyObject* self);

/// Runs `answer(const PyDataType&)` under a shared borrow of `self` (a
/// `DataType` instance); "Already mutably borrowed" when a writer holds it.
template <class F>
PyObject* read_datatype_object(PyObject* self, F&& answer) {
  return guard([&]() -> PyObject* {
    PyDataType* object = datatype_object(self);
    if (object == nullptr) {
      PyErr_SetString(PyExc_TypeError, "expected a DataType");
      return nullptr;
    }
    SharedBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    return answer(static_cast<const PyDataType&>(*object));
  });
}

/// Runs `answer(const DataType&)` under a shared borrow of `self`, as
/// `read_datatype_object` does.
template <class F>
PyObject* read_datatype(PyObject* self, F&& answer) {
  return read_datatype_object(self, [&](const PyDataType& object) { return answer(object.dtype); });
}

/// Enrols a family's members and type slots on `DataType` (see lib/families.h).
using MemberFamily = MemberFamilyOf<PyDataType>;

}  // namespace tessmar::py::datatype

namespace tessmar::py {

/// Adds the class `DataType`; false with an exception set.
bool register_datatype(PyObject* module);

}  // namespace tessmar::py
