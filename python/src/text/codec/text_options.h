// The Python class `TextOptions`: the settings of plain-text records.
#pragma once

#include <Python.h>

#include <memory>

namespace tessmar::text {
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::iobase {
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::py {

/// A new `TextOptions` object holding the settings, with the root name,
/// level and declared field they carry; null with the exception set.
PyObject* text_options_object(std::shared_ptr<const ::tessmar::text::TextOptions> settings);

/// A new `TextOptions` object holding plain-text record options (of the
/// plain-text encoding, with their text settings); null with the exception set.
PyObject* text_options_object(::tessmar::iobase::RecordOptions options);

/// Whether `object` is a `TextOptions` (a subclass counts).
bool is_text_options(PyObject* object);

/// The settings of a `TextOptions` object (a subclass counts), read under its
/// shared borrow: 1 with `out` set; 0 when the object is no `TextOptions`
/// (nothing raised); -1 with `RuntimeError` set while it is being changed.
int text_options_settings(PyObject* object, std::shared_ptr<const ::tessmar::text::TextOptions>* out);

/// The whole record options a `TextOptions` object holds, as
/// `text_options_settings` reads them.
int text_options_value(PyObject* object, ::tessmar::iobase::RecordOptions* out);

/// Whether the class `TextOptions` has an attribute `name` that can be set.
bool text_option_settable(const char* name);

/// Sets the attribute `name` of plain-text `options` through the setter of
/// the class `TextOptions`, so with its conversions and refusals; `options`
/// is left as it was on failure. False with the exception set.
bool set_text_option(::tessmar::iobase::RecordOptions* options, const char* name, PyObject* value);

/// Adds the class `TextOptions`; false with an exception set.
bool register_text_options(PyObject* module);

}  // namespace tessmar::py
