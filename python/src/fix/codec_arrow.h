// The Arrow doors of the Python class `FixCodec`, installed beside its
// line doors.
#pragma once

#include <Python.h>

#include <arrow/record_batch.h>

#include <memory>

#include "error/error.h"
#include "fix/codec/settings.h"
#include "fix/python_items.h"

namespace tessmar::py::fix {

/// The codec a `FixCodec` object holds (never changes once built).
const tessmar::fix::codec::FixCodec& codec_of(PyObject* self);

/// A native reader handed to Python as a `pyarrow.RecordBatchReader`; a
/// failure that stands for a Python exception kept in `error` (the message
/// iterable raised, or an item was no `FixMsg`) crosses as that exception.
/// A refused build raises `ValueError`.
PyObject* export_fix_reader(Result<std::shared_ptr<arrow::RecordBatchReader>> built,
                            std::shared_ptr<StreamError> error = nullptr);

/// The methods of the Arrow doors, ending with the null entry.
PyMethodDef* codec_arrow_methods();

}  // namespace tessmar::py::fix
