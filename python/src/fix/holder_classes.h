// The held-still Python copies of a message's holders (`FixHeader`,
// `FixCapture`, `OperationEventData`) and the Python shapes of the event
// facts, which `FixMsg` answers through the same readers.
#pragma once

#include <Python.h>

#include <map>
#include <optional>
#include <span>
#include <string>

#include "fix/msg/message.h"

namespace tessmar::py::fix {

/// `None`, or a `d128` `Scalar` of scale 18.
PyObject* decimal_object(const std::optional<tessmar::fix::Fixed18>& value);
/// A `uuid` `Scalar`.
PyObject* uuid_object(tessmar::fix::Uuid128 value);
/// A `dict` of the texts in key order.
PyObject* text_dict(const std::map<std::string, std::string, std::less<>>& map);

/// A text in double quotes with backslash escapes, as the holders show texts.
std::string quoted_text(std::string_view text);

/// One event fact as Python reads it.
struct EventFactDef {
  const char* name;
  PyObject* (*read)(const tessmar::fix::OperationEventData& facts);
  const char* doc;
  /// Whether `FixMsg` answers it as a property of its own (six clocks are
  /// read through `event()` only).
  bool on_message;
};
/// Every event fact but `metadata`, in declaration order.
std::span<const EventFactDef> event_fact_defs();

/// New held-still copies; null with the exception set.
PyObject* new_header(const tessmar::fix::FixHeader& header);
PyObject* new_capture(const tessmar::fix::FixCapture& capture);
PyObject* new_event(const tessmar::fix::OperationEventData& facts,
                    const std::map<std::string, std::string, std::less<>>& metadata);

/// Adds the three classes; false with the exception set.
bool register_fix_holders(PyObject* module);

}  // namespace tessmar::py::fix
