// The Python class `IcebergOptions`: the explicit options of one table's
// commits, writes and reads, frozen by its first `hash()`.
#pragma once

#include <Python.h>

#include <optional>

#include "iceberg/options/options.h"

namespace tessmar::py::iceberg {

namespace ice = ::tessmar::iceberg;

/// A copy of the options an `IcebergOptions` object holds, taken shared
/// ("Already mutably borrowed" while a writer holds it). A `RecordOptions`
/// is refused with the `TypeError` that says Iceberg is configured by
/// `IcebergOptions` alone; any other object with "expected IcebergOptions,
/// got " and its type's qualified name. None with the exception set.
std::optional<ice::IcebergOptions> options_from_python(PyObject* object);

/// A new, unfrozen `IcebergOptions` object holding a copy; null with the
/// exception set.
PyObject* options_into_python(const ice::IcebergOptions& options);

/// Adds the class; false with an exception set.
bool register_iceberg_options(PyObject* module);

}  // namespace tessmar::py::iceberg
