// A core message as a new Python `FixMsg`, and the `FixCodec` class.
#pragma once

#include <Python.h>

#include <optional>

#include "fix/msg/message.h"

namespace tessmar::py::fix {

/// A new `FixMsg` holding the message; null with the exception set.
PyObject* wrap_fix_message(tessmar::fix::FixMsg message);

/// An independent copy of the message a Python `FixMsg` holds; none with
/// the wrong-class `TypeError` (or the borrow's error) set.
std::optional<tessmar::fix::FixMsg> extract_message_copy(PyObject* object);

/// Adds the class `FixCodec`; false with an exception set.
bool register_fix_codec(PyObject* module);

}  // namespace tessmar::py::fix
