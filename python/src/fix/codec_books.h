// The order-book door of the Python class `FixCodec`: messages into a
// `pyarrow.RecordBatchReader` of nested book records.
#pragma once

#include <Python.h>

namespace tessmar::py::fix {

/// The methods of the book door, ending with the null entry.
PyMethodDef* codec_book_methods();

}  // namespace tessmar::py::fix
