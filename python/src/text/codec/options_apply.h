// The methods that shape PyArrow data by record options, shared by the
// options classes: `apply_arrow_batch`, `apply_arrow_reader` and
// `limit_arrow_reader`.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tessmar::iobase {
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::py::text::codec {

/// Reads the record options an options object holds, under its shared
/// borrow: 1 with `out` set; -1 with the borrow's `RuntimeError` set (0, no
/// options object, cannot happen for the class the reader serves).
using RecordOptionsReader = int (*)(PyObject* self, ::tessmar::iobase::RecordOptions* out);

/// The plain-text record options a `TextOptions` object (a subclass counts)
/// holds, read under its shared borrow: 1 with `out` set; 0 when the object
/// is no `TextOptions` (nothing raised); -1 with `RuntimeError` set while it
/// is being changed.
int text_record_options(PyObject* object, ::tessmar::iobase::RecordOptions* out);

/// Adds the three methods to the class `RecordOptions`.
bool bind_record_options_apply(nanobind::handle cls);

/// Adds the three methods to the class `TextOptions`; its settings are read
/// as plain-text record options, so both classes run one shaping and one
/// limiting reader.
bool bind_text_options_apply(nanobind::handle cls);

}  // namespace tessmar::py::text::codec
