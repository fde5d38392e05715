// The Arrow doors of the Python class `FixCodec`, installed beside its
// line doors.
#pragma once

#include <Python.h>

#include "fix/codec/settings.h"

namespace tessmar::py::fix {

/// The codec a `FixCodec` object holds (never changes once built).
const tessmar::fix::codec::FixCodec& codec_of(PyObject* self);

/// The methods of the Arrow doors, ending with the null entry.
PyMethodDef* codec_arrow_methods();

}  // namespace tessmar::py::fix
