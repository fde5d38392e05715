// The Python class `_ArrowBatchIterator`: a native batch stream handed to
// PyArrow one batch at a time, each batch keeping the stream's schema metadata.
#pragma once

#include <Python.h>

#include <memory>

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::py::serie {

/// A `pyarrow.RecordBatchReader` over the stream that pulls through an
/// `_ArrowBatchIterator`: nothing is pulled before PyArrow asks, the
/// interpreter is released while a batch is produced, and every batch carries
/// the metadata of the stream's root (with the dictionary-ID entry). Errors
/// of the root derivation raise `ValueError`; null with the exception set.
PyObject* batches_into_pyarrow(std::shared_ptr<arrow::RecordBatchReader> stream);

/// The native stream behind a `pyarrow.RecordBatchReader` that
/// `batches_into_pyarrow` made, read under the schema that reader holds and
/// pulled under the same borrow as the reader's own pulls; null, nothing
/// raised, for any other object (one whose schema the C stream's import
/// would read otherwise among them). Called under the interpreter lock.
std::shared_ptr<arrow::RecordBatchReader> native_batches(PyObject* reader);

}  // namespace tessmar::py::serie

namespace tessmar::py {

/// Adds the class `_ArrowBatchIterator`; false with an exception set.
bool register_arrow_batch_iterator(PyObject* module);

}  // namespace tessmar::py
