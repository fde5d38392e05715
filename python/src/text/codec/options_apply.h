// The methods that shape PyArrow data by record options, shared by the
// options classes: `apply_arrow_batch`, `apply_arrow_reader` and
// `limit_arrow_reader`.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tessmar::py::text::codec {

/// Adds the three methods to the class `RecordOptions`.
bool bind_record_options_apply(nanobind::handle cls);

/// Adds the three methods to the class `TextOptions`; it holds plain-text
/// record options, so both classes run one shaping and one limiting reader.
bool bind_text_options_apply(nanobind::handle cls);

}  // namespace tessmar::py::text::codec
