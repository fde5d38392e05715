// The Python class `TextOptions`: the settings of plain-text records.
#pragma once

#include <Python.h>

#include <memory>

namespace tessmar::text {
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::py {

/// A new `TextOptions` object holding the settings; null with the exception set.
PyObject* text_options_object(std::shared_ptr<const ::tessmar::text::TextOptions> settings);

/// The settings of a `TextOptions` object (a subclass counts), read under its
/// shared borrow: 1 with `out` set; 0 when the object is no `TextOptions`
/// (nothing raised); -1 with `RuntimeError` set while it is being changed.
int text_options_settings(PyObject* object, std::shared_ptr<const ::tessmar::text::TextOptions>* out);

/// Adds the class `TextOptions`; false with an exception set.
bool register_text_options(PyObject* module);

}  // namespace tessmar::py
