// A core message as a new Python `FixMsg`, and the `FixCodec` class.
#pragma once

#include <Python.h>

#include <optional>

#include "fix/msg/message.h"

namespace tessmar::py::fix {

/// A new `FixMsg` holding the message; null with the exception set.
PyObject* wrap_fix_message(tessmar::fix::FixMsg message);

/// A copy of the message a Python `FixMsg` holds; none with `TypeError` set
/// for any other object, or with the borrow's error while a write holds it.
/// Needs the interpreter.
std::optional<tessmar::fix::FixMsg> copied_fix_message(PyObject* object);

/// Adds the class `FixCodec`; false with an exception set.
bool register_fix_codec(PyObject* module);

}  // namespace tessmar::py::fix
