// The immutable Iceberg value classes: `PartitionField`, `PartitionSpec`,
// `Snapshot`, `ScanPlan` and `Compaction`. Each compares, hashes (through the
// value's stable feed), copies and pickles.
#pragma once

#include <Python.h>

#include <optional>

#include "iceberg/compaction.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/manifest/manifest_file.h"
#include "iceberg/partition.h"
#include "iceberg/scan_plan.h"
#include "iceberg/snapshot.h"

namespace tessmar::py::iceberg {

namespace ice = ::tessmar::iceberg;

/// New Python objects owning a copy of the value; null with the exception set.
PyObject* partition_field_into_python(const ice::PartitionField& field);
PyObject* partition_spec_into_python(const ice::PartitionSpec& spec);
PyObject* snapshot_into_python(const ice::Snapshot& snapshot);
PyObject* scan_plan_into_python(const ice::ScanPlan& plan);
PyObject* compaction_into_python(const ice::Compaction& compaction);
PyObject* new_manifest_file(const ice::manifest::ManifestFile& row);
PyObject* data_file_object(const ice::manifest::DataFile& file);

/// The spec a Python `PartitionSpec` holds, or none when the object is not
/// one (nothing raised).
std::optional<ice::PartitionSpec> partition_spec_from_python(PyObject* object);

/// The value under `key` of a pickle state dict; a missing key raises
/// `ValueError` "native pickle state is missing \"key\"". Borrowed; null with
/// the exception set.
PyObject* required_state_item(PyObject* state, const char* key);

/// Adds the classes to the module.
bool register_iceberg_values(PyObject* module);

}  // namespace tessmar::py::iceberg
