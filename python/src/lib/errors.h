// The one place where core errors become Python exceptions.
#pragma once

#include <Python.h>

#include "error/error.h"

namespace tessmar {
class ArrowRecordError;
}  // namespace tessmar

namespace tessmar::py {

/// Sets a pending `ValueError` holding the error's display text, credentials
/// masked; returns null so callers can `return raise_value_error(e);`.
PyObject* error_to_value_error(const Error& error);

/// Sets the pending exception the error's kind selects (the storage family:
/// FileNotFoundError, FileExistsError, io.UnsupportedOperation, OSError, ...).
PyObject* error_to_python(const Error& error);

/// Sets `io.UnsupportedOperation` with the text (`NotImplementedError` when
/// that class cannot be had); answers null.
PyObject* raise_unsupported(const std::string& text);

/// Sets a pending `ValueError` for an `ArrowRecordError`.
PyObject* record_error_to_value_error(const ArrowRecordError& error);

/// Sets a pending `ValueError` for an error of the JSON reader.
PyObject* json_error_to_value_error(const JsonError& error);

/// The text an exception carries for an error: its display text, masked.
std::string exception_text(const Error& error);

/// Sets a pending `type` whose one argument is `argument` itself (a tuple
/// stays whole, where `KeyError(tuple)` would take it apart); returns null.
PyObject* raise_with_argument(PyObject* type, PyObject* argument);

/// `raise_with_argument` for `KeyError`: the missing key as the one argument.
inline PyObject* key_error(PyObject* key) { return raise_with_argument(PyExc_KeyError, key); }

/// An exception not made yet: its class and fixed message. Refusals answer
/// one so the exception object is built only when it is raised.
struct PendingError {
  PyObject* type;
  const char* message;
  /// Sets the exception; answers null.
  PyObject* raise() const {
    PyErr_SetString(type, message);
    return nullptr;
  }
};

/// `ValueError` "expected at least one row to take a schema from, got none":
/// rows were to give the schema and there were none.
inline PendingError no_rows_for_schema() {
  return {PyExc_ValueError, "expected at least one row to take a schema from, got none"};
}

/// Whether the object's own type is a polars `DataFrame` or `LazyFrame`: its
/// qualified name is one of those and its module "polars" or below it. A type
/// whose names cannot be read is none; nothing is ever raised.
bool is_polars_frame(PyObject* object);

}  // namespace tessmar::py
