// The Python class `Field`: one core field behind a borrow flag, with its
// frozen and hashed marks.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "field/field.h"
#include "lib/binding.h"
#include "lib/families.h"

namespace tessmar::py::field {

/// The storage of one `Field` instance.
struct PyField {
  PyField(Field f, bool frozen_mark) : field(std::move(f)), frozen(frozen_mark) {}
  Field field;
  /// Set by `_freeze`; every change is refused from then on.
  bool frozen = false;
  /// Set by `hash()`; every change is refused from then on.
  bool hashed = false;
  /// The digest `hash()` answers, kept once taken: a hashed field never changes.
  bool digest_known = false;
  std::uint64_t digest = 0;
  BorrowFlag borrow;
};

/// Enrols a family's members and type slots on `Field` (see lib/families.h).
using MemberFamily = MemberFamilyOf<PyField>;

/// The storage of `self`, which must be a `Field` instance (a method's receiver).
PyField& field_self(PyObject* self);

/// Runs `answer(const PyField&)` under a shared borrow of the receiver, inside
/// the binding guard: "Already mutably borrowed" when a writer holds it.
template <class F>
PyObject* read_field(PyObject* self, F&& answer) {
  return guard([&]() -> PyObject* {
    PyField& object = field_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    return answer(static_cast<const PyField&>(object));
  });
}

/// The refusals of a change once writer access is held: `TypeError` "frozen
/// fields are read-only", else "a hashed Field is frozen; copy it before
/// mutation". True (exception set) when the change is refused. For methods
/// that convert an argument between taking access and these checks.
bool refuses_change(const PyField& object);

/// The mutation guard: writer access ("Already borrowed" when anyone holds
/// the object), then the frozen and hashed refusals, then `change(PyField&)`,
/// access released on every path. Inside the binding guard.
template <class F>
PyObject* field_for_mutation(PyObject* self, F&& change) {
  return guard([&]() -> PyObject* {
    PyField& object = field_self(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow || refuses_change(object)) return nullptr;
    return change(object);
  });
}

/// A new `Field` instance holding `field`, hashed mark clear; null with an exception set.
PyObject* new_field(Field field, bool frozen = false);

/// The storage of a `Field` instance; null (nothing raised) for any other object.
PyField* field_object(PyObject* object);

/// Whether `object`, a `Field` instance, is indistinguishable from a new copy
/// of `field`: neither frozen nor hashed and its field quick-equal to `field`
/// with the very same metadata. The caller makes sure nobody else holds it.
bool same_as_new_copy(PyObject* object, const Field& field);

/// A copy of the core field of a `Field` instance (children and metadata
/// shared) under a shared borrow: `TypeError` "'{}' object is not an instance
/// of 'Field'" for any other object, "Already mutably borrowed" when a writer
/// holds it. None with the exception set.
std::optional<Field> field_from_python(PyObject* object);

/// The field a field text spells: `ValueError` with the parser's message, or
/// with the schema-limit error for a type too deep or too large. None with the
/// exception set.
std::optional<Field> field_from_text(std::string_view text);

/// The field any accepted object stands for: a `Field` (copied), a field text,
/// a dataclass (through `tessmar._classes.field`) or an Arrow field offered
/// through `__arrow_c_schema__`; anything else raises `TypeError` "expected a
/// tessmar.Field, dataclass, field string, or PyArrow Field". A field nesting
/// past the schema limits is refused. None with the exception set.
std::optional<Field> extract_field(PyObject* object);

/// The error rewrite of the field extraction: with a `TypeError` (or a
/// subclass) pending, or nothing pending, sets `TypeError` "expected a
/// tessmar.Field, dataclass, field string, or PyArrow Field"; any other pending
/// exception stays. False.
bool field_type_error();

/// The metadata entries a Python value gives: a mapping (through `items()`)
/// or an iterable of `(str, str)` tuples, a later key replacing an earlier
/// one. False with a Python exception set.
bool metadata_from_python(PyObject* value, FieldMetadata* out);

/// The entries of a Python metadata value as `metadata_from_python` reads
/// them, added to `out` unvalidated in key-text order (a later key text
/// replacing an earlier one). False with a Python exception set.
bool stage_metadata(PyObject* value, FieldMetadata::Map* out);

/// The `pyarrow.Schema` of a tabular root: a non-nullable struct field whose
/// children become the schema's fields (with their extension entries) and
/// whose metadata becomes the schema's. `ValueError` "incompatible Arrow
/// record schema: ..." for another root, `ValueError` for a failed projection;
/// PyArrow's own errors pass unchanged. Null with the exception set.
PyObject* to_pyarrow_schema(Field root);

}  // namespace tessmar::py::field

namespace tessmar::py {

/// Adds the class `Field`; false with an exception set.
bool register_field(PyObject* module);

}  // namespace tessmar::py
