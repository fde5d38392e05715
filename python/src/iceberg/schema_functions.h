// The module functions over Iceberg schema rules: type promotion, field-id
// numbering and the schema document forms.
#pragma once

#include <Python.h>

namespace tessmar::py::iceberg {

/// Adds `can_promote`, `assign_field_ids`, `schema_from_json` and
/// `schema_into_json`; false with an exception set.
bool register_schema_functions(PyObject* module);

}  // namespace tessmar::py::iceberg
