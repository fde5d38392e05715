// The lifecycle doors of `FixCodec`: messages chained into lifecycles from a
// Python iterable of `FixMsg`, or from a stream of batches of FIX rows.
#pragma once

#include <Python.h>

#include "fix/codec/settings.h"

namespace tessmar::py::fix {

/// `lifecycle(messages)`: every message collected now, then a `FixMessages`
/// whose pulls walk the chains.
PyObject* lifecycle_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames);

/// `lifecycle_arrow_reader(source)`: a `pyarrow.RecordBatchReader` of the
/// walked rows under the source's schema.
PyObject* lifecycle_arrow_reader_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tessmar::py::fix
