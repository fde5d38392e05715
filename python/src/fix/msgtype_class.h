// The Python class `MsgType`: an immutable view of one message definition
// beside a share of the registry it came from, so that registry refuses
// changes while the view lives.
#pragma once

#include <Python.h>

#include <memory>

#include "field/field.h"

namespace tessmar::fix {
class FixRegistry;
class MsgType;
}  // namespace tessmar::fix

namespace tessmar::py::fix {

/// A new `MsgType` holding the definition and a share of `registry`; null
/// with the exception set.
PyObject* wrap_msgtype(std::shared_ptr<const tessmar::fix::MsgType> definition,
                       std::shared_ptr<const tessmar::fix::FixRegistry> registry);

/// The view of the message definition `found` (a definition `registry`
/// answered) with a share of `registry`; null with the exception set.
PyObject* msgtype_view(const std::shared_ptr<tessmar::fix::FixRegistry>& registry, const Field& found);

/// Adds the class `MsgType`; false with the exception set.
bool register_msgtype_class(PyObject* module);

}  // namespace tessmar::py::fix
