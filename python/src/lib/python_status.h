// Python exceptions carried through Arrow statuses, so an exception raised in
// a pull crosses a record-batch reader and is re-raised unchanged.
#pragma once

#include <Python.h>

namespace arrow {
class Status;
}  // namespace arrow

namespace tessmar::py {

/// Moves the exception set on this thread (attached) into an Arrow status of
/// the Arrow library's external-error kind, the exception object kept with it
/// as the status detail; the thread's exception is cleared.
arrow::Status python_error_status();

/// Sets the Python exception a status carries: the exception
/// `python_error_status` wrapped is restored unchanged, any other failure is a
/// `ValueError` with Arrow's text. The thread must be attached; answers null.
PyObject* raise_status(const arrow::Status& status);

}  // namespace tessmar::py
