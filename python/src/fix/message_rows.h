// `FixMsg.into_row` and `FixMsg.from_row`: a message as one row of a Struct
// root and back, with the shaping of a Python value to the root's nesting.
#pragma once

#include <Python.h>

#include <utility>

#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
class FixMsg;
}

namespace tessmar::py::fix {

/// A converted Python value walked along a field's nesting: a map standing
/// where a Struct is expected becomes a record named by its text keys, and
/// the items of a serie are shaped by the item field (or, a serie standing for
/// a Struct, by the children at their positions). Whatever cannot be shaped
/// goes on unchanged. Never fails.
Scalar shape_to_field(const Field& field, Scalar value);

/// One entry of a map standing for a Struct: its key's text and its value
/// shaped by the child of that exact name (unshaped when none); none when the
/// key does not read as text.
std::optional<std::pair<SmallString, Scalar>> shape_map_entry(std::span<const Field> children,
                                                              const std::pair<Scalar, Scalar>& entry);

/// What the row methods need of the `FixMsg` class.
struct FixMsgAccess {
  using Body = PyObject* (*)(const tessmar::fix::FixMsg& message, void* context);
  /// Runs `body` on the message of a `FixMsg` object under a shared borrow;
  /// null with the borrow's error set when it cannot be taken.
  PyObject* (*read)(PyObject* self, Body body, void* context);
  /// A new object of the class holding the message.
  PyObject* (*wrap)(PyTypeObject* type, tessmar::fix::FixMsg message);
};

/// Installs `into_row` and `from_row` on the `FixMsg` class; false with an
/// exception set.
bool register_fix_message_rows(PyObject* type, FixMsgAccess access);

}  // namespace tessmar::py::fix
