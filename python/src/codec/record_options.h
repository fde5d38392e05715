// The Python class `RecordOptions`: the settings of one record read or write.
#pragma once

#include <Python.h>

namespace tessmar::iobase {
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::py::codec {

/// A new, unfrozen options object for `options`: a `TextOptions` holding a
/// copy of plain-text settings, else a `RecordOptions`. Null with the
/// exception set.
PyObject* record_options_into_python(::tessmar::iobase::RecordOptions options);

/// The options of a `RecordOptions` object, copied under its shared borrow:
/// 1 with `out` set; 0 when the object is no `RecordOptions` (nothing
/// raised); -1 with `RuntimeError` set while it is being changed.
int record_options_from_python(PyObject* object, ::tessmar::iobase::RecordOptions* out);

/// Whether the class `RecordOptions` has an attribute `name` that can be set.
bool record_option_settable(const char* name);

/// Sets the attribute `name` of `options` through the setter of the class
/// `RecordOptions`, so with its conversions and refusals; `options` is left
/// as it was on failure. False with the exception set (the `AttributeError`
/// of an unknown attribute for a name the class does not have).
bool set_record_option(::tessmar::iobase::RecordOptions* options, const char* name, PyObject* value);

/// Adds the class `RecordOptions`; false with an exception set.
bool register_record_options(PyObject* module);

}  // namespace tessmar::py::codec
