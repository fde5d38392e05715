// Arrow C schemas handed over by Python objects: the "arrow_schema" capsule
// protocol, and the exception an unreadable schema raises.
#pragma once

#include <Python.h>

#include "error/error.h"

struct ArrowSchema;

namespace tessmar::py {

/// Takes the schema of an "arrow_schema" capsule over: `out` owns it
/// afterwards and the capsule keeps a released husk, so the schema is released
/// once whatever happens next. `ValueError` for any other object or a schema
/// released already; false then, with nothing taken.
bool take_schema_capsule(PyObject* capsule, ArrowSchema* out);

/// The schema an object exports through `__arrow_c_schema__`, taken over as
/// by `take_schema_capsule`: 1 taken, 0 when the object has no such attribute
/// (nothing raised), -1 with an exception set.
int take_exported_schema(PyObject* object, ArrowSchema* out);

/// The schema an object offers: through `__arrow_c_schema__` when it has one,
/// else the object must be an instance of `pyarrow.{class_name}` and is
/// exported through its `_export_to_c`. `TypeError` "Expected instance of
/// pyarrow.lib.{class_name}, got {module}.{type}" otherwise. True with `out`
/// owned by the caller; false with an exception set and nothing taken.
bool take_arrow_schema(PyObject* object, const char* class_name, ArrowSchema* out);

/// Raises the refusal of reading an outside schema: an unreadable schema (an
/// Arrow error) as `pyarrow.ArrowException` with the Arrow error's text, any
/// other error as `ValueError`. Answers null.
PyObject* schema_read_error(const Error& error);

/// Hands a schema this side owns to PyArrow through
/// `pyarrow.{class_name}._import_from_c(address)`, PyArrow imported at each
/// call. PyArrow takes the schema over; whatever it left is released here, so
/// the schema is released on every path. PyArrow's answer, or null with the
/// exception of the import or of PyArrow, unchanged.
PyObject* pyarrow_import_schema(ArrowSchema* schema, const char* class_name);

}  // namespace tessmar::py
