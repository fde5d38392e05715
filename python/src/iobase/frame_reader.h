// pandas and polars frames read as record-batch readers.
#pragma once

#include <Python.h>

#include <memory>

#include "lib/records.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::py::iobase {

/// A reader over one frame of the kind's library: a pandas DataFrame, or a
/// polars DataFrame or LazyFrame (collected). Another object fails with
/// `TypeError` "expected one {library} frame, got {type}". Null with the
/// exception set.
std::shared_ptr<arrow::RecordBatchReader> frame_to_reader(PyObject* object, lib::FrameKind kind);

/// 1 when the object is a frame of the kind's library (only when that
/// library is already imported: an object cannot be one otherwise), 0 when
/// it is not, -1 with the exception set.
int is_frame(PyObject* object, lib::FrameKind kind);

}  // namespace tessmar::py::iobase
