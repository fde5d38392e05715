// The Python class `Table` and the converters its opening and creation
// methods share: the container of a root argument, the schema, partition and
// format-version arguments of a table to be created.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>

#include "field/field.h"
#include "holder/io_base.h"
#include "iceberg/partition.h"
#include "iceberg/schema_update.h"
#include "iceberg/snapshot.h"
#include "iceberg/table/table.h"
#include "lib/binding.h"

namespace tessmar::py::iceberg {

/// The container a root argument addresses: a handle bound to a Python file
/// system gives a folder on it at the bound path, a located handle the folder
/// of its URL; a non-handle is the argument `TypeError` naming "root", a
/// consumed handle and an in-memory resource `ValueError`. None with the
/// exception set.
std::optional<::tessmar::iobase::IOBase> require_container(PyObject* root);

/// A struct root with Iceberg field ids: columns without one numbered from
/// one past the highest id present (1 when none is). None with the exception set.
std::optional<Field> create_schema_argument(PyObject* schema);

/// None (or absent) is unpartitioned; a `PartitionSpec` as it is; a column
/// name or an iterable of them the identity spec over `schema`. None with
/// the exception set.
std::optional<::tessmar::iceberg::PartitionSpec> partition_by_argument(PyObject* partition_by, const Field& schema);

/// None (or absent) is format 2; the integers 1 to 3; a non-integer
/// `ValueError` "expected an Iceberg format version of 1, 2, or 3", another
/// integer the codec error naming it. None with the exception set.
std::optional<::tessmar::iceberg::FormatVersion> format_version_argument(PyObject* value);

/// The core table a Python `Table` owns and the borrow flag guarding it;
/// `self` must be a `Table`.
struct TableParts {
  ::tessmar::iceberg::Table& table;
  BorrowFlag& flag;
};
TableParts table_parts(PyObject* self);

/// The rows a write of `table` takes: an object of length 0 as an empty
/// stream of the table's schema, anything else as a record-batch stream.
/// Null with the exception set.
std::shared_ptr<arrow::RecordBatchReader> table_batches_from_python(PyObject* value,
                                                                    const ::tessmar::iceberg::Table& table);

/// The reading methods of `Table` (scans, plans, metadata tables) and the
/// filtered overwrite, installed beside the others; a static table.
PyMethodDef* table_read_methods();

/// A new Python `Table` owning the core table; null with the exception set.
PyObject* table_into_python(::tessmar::iceberg::Table table);

/// Commits the recorded schema changes on the Python `Table` object, held
/// exclusively for the call; `None`, or null with the exception set.
PyObject* commit_schema_update(PyObject* table, const ::tessmar::iceberg::SchemaUpdate& update);

/// Adds the class; false with an exception set.
bool register_iceberg_table(PyObject* module);

}  // namespace tessmar::py::iceberg
