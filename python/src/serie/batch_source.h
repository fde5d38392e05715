// Python objects that are sources of record batches, and the stream over an
// iterator of such sources.
#pragma once

#include <Python.h>

#include <memory>

#include "lib/records.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::py::serie {

/// Whether the object is a source of batches and, when it is, its reader: a
/// pandas DataFrame, a polars DataFrame or LazyFrame (collected), an Arrow C
/// stream exporter, or a PyArrow object offering `to_reader` or `scanner`.
/// False with the exception set; true with `*out` null for any other object.
bool batch_reader_from_python(PyObject* object, std::shared_ptr<arrow::RecordBatchReader>* out);

/// The stream of the batches of every item of `iterator`, starting with the
/// first item's reader: each item's batches are cast under the options'
/// target field; later items must be sources of batches (kind `Any`) or
/// frames of the kind's library. Its schema is the first item's; a later
/// batch under another schema ends its pull with an error. Null with the
/// exception set.
std::shared_ptr<arrow::RecordBatchReader> batch_source_stream(PyObject* iterator,
                                                              std::shared_ptr<arrow::RecordBatchReader> first,
                                                              const lib::RecordOptions& options,
                                                              lib::FrameKind kind);

}  // namespace tessmar::py::serie
