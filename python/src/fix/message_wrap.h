// A core message as a new Python `FixMsg`, and the `FixCodec` class.
#pragma once

#include <optional>

#include <Python.h>

#include "fix/msg/message.h"

namespace tessmar::py::fix {

/// A new `FixMsg` holding the message, moved in; null with the exception set.
PyObject* wrap_fix_message(tessmar::fix::FixMsg&& message);

/// A writable copy of the message a `FixMsg` object holds; anything else
/// the wrong-class `TypeError` for `FixMsg`. None with the exception set.
std::optional<tessmar::fix::FixMsg> extract_message_copy(PyObject* object);

/// Adds the class `FixCodec`; false with an exception set.
bool register_fix_codec(PyObject* module);

}  // namespace tessmar::py::fix
