/*
 * Exposes an Iceberg table to Python as the class `Table`: each call parses its arguments,
 * converts them to core types, runs the core operation and turns the result or error back into
 * Python objects. The table value sits next to a borrow flag, which readers hold shared and
 * methods that change the table hold exclusively. That flag matters because storage work often
 * runs with the interpreter lock released, when other Python threads can call into the same
 * object. Arguments are therefore converted before the lock is dropped, and results and exceptions
 * are built after it is back. Registration must run before a table can be wrapped, since it stores
 * the Python type that wrapping uses.
 */
#include "iceberg/table_class.h"

#include <arrow/api.h>
#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "field/object.h"
#include "fs/fs_handles.h"
#include "fs/location.h"
#include "iceberg/field_ids.h"
#include "arrow/root_schema.h"
#include "iceberg/location.h"
#include "iceberg/options_class.h"
#include "iceberg/manifest/readers.h"
#include "iceberg/raisers.h"
#include "iceberg/rows_argument.h"
#include "iceberg/schema_field.h"
#include "iceberg/schema_update_class.h"
#include "iceberg/string_pairs.h"
#include "expression/selector_class.h"
#include "expression/selector.h"
#include "iceberg/table/open_or_create.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write.h"
#include "iceberg/values.h"
#include "iobase/iobase.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "lib/rows.h"
#include "value/canonical.h"

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

namespace ice = ::tessmar::iceberg;
using CoreHandle = ::tessmar::iobase::IOBase;

// The C++ value inside each Python `Table`. `flag` guards `table`: code that touches `table` takes
// a `SharedBorrow` or an `ExclusiveBorrow` on it first and returns null when the borrow is
// refused. The interpreter lock alone is not enough, because many methods release it while they
// work on `table`.
struct PyTable {
  explicit PyTable(ice::Table t) : table(std::move(t)) {}
  ice::Table table;
  BorrowFlag flag;
};

// Null until `register_iceberg_table` has run; `wrap_table` needs it to create instances.
PyTypeObject* g_table_type = nullptr;

// The cast is unchecked, so `self` must already be known to be a `Table`. Python guarantees this
// for bound methods; the functions at the end that take a bare `PyObject*` leave it to their
// callers.
PyTable& table_of(PyObject* self) { return *nb::inst_ptr<PyTable>(self); }

PyObject* wrap_table(ice::Table table) { return new_instance<PyTable>(g_table_type, std::move(table)); }

// Instances of subclasses pass as well, since the check is `PyObject_TypeCheck` and not an exact
// type comparison.
bool is_handle_object(PyObject* object) {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(nb::type<::tessmar::py::iobase::IOBase>().ptr()));
}

// Raises the TypeError and adds a note naming the `root` argument. Callers ignore the returned
// bool and use the comma operator to return their own null or empty value.
bool refuse_root(PyObject* root) {
  PyErr_Format(PyExc_TypeError, "expected an IOBase handle, got %s", Py_TYPE(root)->tp_name);
  return host::note_processing("root");
}

}  // namespace

// Turns a Python handle into the core folder handle a table can be opened in or created under. An
// empty result means the call failed, and callers return null at once without raising anything
// themselves. The argument object is held shared just for the length of this call, so callers work
// on with the returned handle and not with `root`.
std::optional<CoreHandle> require_container(PyObject* root) {
  if (!is_handle_object(root)) return refuse_root(root), std::nullopt;
  ::tessmar::py::iobase::IOBase& object = ::tessmar::py::iobase::handle_of(root);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return std::nullopt;
  // The state of a handle object is a variant; when it no longer holds a core handle, the object
  // was consumed earlier and cannot serve as a root.
  const auto* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) {
    PyErr_SetString(PyExc_ValueError, ::tessmar::py::iobase::kConsumedMessage);
    return std::nullopt;
  }
  // An in-memory buffer answers a "mem" URL, yet holds no children.
  if (core->as_buffer() == nullptr && (core->fs_binding() != nullptr || core->url())) {
    return folder_from_handle(*core);
  }
  PyErr_SetString(PyExc_ValueError, "an in-memory resource is not a container");
  return std::nullopt;
}

// Builds the schema a new table is written with: the root must be a struct with valid data types,
// and columns without ids get numbers. The struct check runs first, so the later steps can count
// on a row-shaped root. Core errors surface as ValueError.
std::optional<Field> create_schema_argument(PyObject* schema) {
  std::optional<Field> root = extract_schema_field(schema, "row");
  if (!root) return std::nullopt;
  if (Status s = ::tessmar::value::canonical::require_struct_root(*root); !s.ok()) return raise_as_value_error(s.error()), std::nullopt;
  if (Status s = root->validate_datatype(); !s.ok()) return raise_as_value_error(s.error()), std::nullopt;
  Result<std::optional<std::int32_t>> highest = ice::metadata::max_field_id(*root);
  if (!highest.ok()) return raise_as_value_error(highest.error()), std::nullopt;
  // Numbering starts above the highest id already present, so new ids cannot collide with given
  // ones. If the highest existing id is 7, the first new one is 8; a schema without ids starts at
  // 1.
  const std::int32_t start = highest->has_value() ? **highest + 1 : 1;
  // The numbers are written into `root` itself; the returned value is checked for failure and
  // otherwise unused.
  Result<std::int32_t> numbered = ice::schema::assign_field_ids(*root, start);
  if (!numbered.ok()) return raise_as_value_error(numbered.error()), std::nullopt;
  return root;
}

// Accepts nothing, a ready PartitionSpec, one column name or a list of names. Names are looked up
// in `schema`, so it has to be the numbered schema that will be stored, not the raw argument.
std::optional<ice::PartitionSpec> partition_by_argument(PyObject* partition_by, const Field& schema) {
  if (partition_by == nullptr || partition_by == Py_None) return ice::PartitionSpec{};
  // An empty answer here is not treated as a failure; the argument is then read as column names.
  if (std::optional<ice::PartitionSpec> spec = partition_spec_from_python(partition_by)) return spec;
  std::vector<std::string> columns;
  // A single `str` counts as one column: "region" partitions on `region`. It is handled apart
  // because a `str` is itself a sequence of one-letter strings.
  if (PyUnicode_Check(partition_by)) {
    std::string_view text;
    if (!host::text(partition_by, &text)) return std::nullopt;
    columns.emplace_back(text);
  } else if (!host::extract_string_list(partition_by, &columns, "partition_by")) {
    return std::nullopt;
  }
  Result<ice::PartitionSpec> spec = ice::PartitionSpec::identity(schema, columns, 0);
  if (!spec.ok()) return raise_as_value_error(spec.error()), std::nullopt;
  return std::move(spec).value();
}

// None or an omitted argument selects V2. Other integers go to `check_format_version`, which
// decides what is accepted, and a value that is not an int is a ValueError here rather than a
// TypeError.
std::optional<ice::FormatVersion> format_version_argument(PyObject* value) {
  if (value == nullptr || value == Py_None) return ice::FormatVersion::V2;
  if (!PyLong_Check(value)) {
    PyErr_SetString(PyExc_ValueError, "expected an Iceberg format version of 1, 2, or 3");
    return std::nullopt;
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  // -1 alone proves nothing: it is also the result for a real -1 and for a value too large to fit.
  // For `2**70` the call returns -1 with `overflow` set to 1 and no exception, so control goes on
  // to the overflow branch; a real -1 goes on to the version check.
  if (number == -1 && PyErr_Occurred()) return std::nullopt;
  if (overflow != 0) {
    // The number does not fit in 64 bits, so its digits for the message come from Python's own
    // `str()`.
    nb::object text = nb::steal(PyObject_Str(value));
    std::string_view digits;
    if (!text.is_valid() || !host::text(text.ptr(), &digits)) return std::nullopt;
    raise_as_value_error(
        Error(err::Codec{"iceberg", 0, "expected an Iceberg format version of 1, 2, or 3, got " + std::string(digits)}));
    return std::nullopt;
  }
  Result<ice::FormatVersion> version = ice::metadata::check_format_version(number);
  if (!version.ok()) return raise_as_value_error(version.error()), std::nullopt;
  return *version;
}

namespace {

// What `create` and `open_or_create` convert before anything is written.
struct CreationArguments {
  // The three parts belong together: `spec` is resolved against this very `schema`, so neither
  // should be replaced without the other.
  Field schema;
  ice::PartitionSpec spec;
  ice::FormatVersion version;
};

// Converts in a fixed order, schema first, because partition column names need the numbered
// schema. The first failure ends the work with its exception set, so a call with several bad
// arguments reports the earliest one.
std::optional<CreationArguments> creation_arguments(PyObject* schema, PyObject* partition_by, PyObject* format) {
  std::optional<Field> root = create_schema_argument(schema);
  if (!root) return std::nullopt;
  std::optional<ice::PartitionSpec> spec = partition_by_argument(partition_by, *root);
  if (!spec) return std::nullopt;
  std::optional<ice::FormatVersion> version = format_version_argument(format);
  if (!version) return std::nullopt;
  // An unvalidated spec (identity repeats, a negative id) never reaches storage.
  if (Status s = spec->validate(); !s.ok()) return raise_as_value_error(s.error()), std::nullopt;
  return CreationArguments{std::move(*root), std::move(*spec), *version};
}

// A folder without table metadata is a successful outcome of the core call, not an error, so it is
// told apart afterwards and raised as a ValueError built from the metadata folder.
PyObject* table_open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("open", {"root"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<CoreHandle> container = require_container(a[0]);
    if (!container) return nullptr;
    // Has to be read before the handle is moved into the core call. A root bound to a Python file
    // system keeps the interpreter lock, since its calls run Python code; other roots release it
    // for the storage work.
    const bool bound = container->has_fs_binding();
    // The lambda bounds the lifetime of `Release`: on return the lock is held again, which the
    // exception and wrapping calls below require.
    Result<ice::OpenOutcome> opened = [&] {
      if (bound) return ice::Table::open(std::move(*container));
      Release release;
      return ice::Table::open(std::move(*container));
    }();
    if (!opened.ok()) return raise_as_value_error(opened.error());
    if (auto* none = std::get_if<ice::Table::NoTable>(&*opened)) {
      Result<CoreHandle> metadata = ice::Table::metadata_folder(none->root);
      if (!metadata.ok()) return raise_as_value_error(metadata.error());
      return raise_as_value_error(ice::table::no_metadata_error(*metadata));
    }
    return wrap_table(std::get<ice::Table>(std::move(*opened)));
  });
}

// The root's type is checked first, then schema, spec and version are converted, and only then is
// the container derived. A bad schema therefore fails before the root handle is borrowed or
// storage is reached.
PyObject* table_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // The first number counts the required arguments and the second those that may be given by
    // position: here `root` and `schema` are required, `partition_by` may be positional and
    // `format_version` is keyword-only. Omitted arguments leave a null slot.
    static const Params params("create", {"root", "schema", "partition_by", "format_version"}, 2, 3);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    if (!is_handle_object(a[0])) return refuse_root(a[0]), nullptr;
    std::optional<CreationArguments> made = creation_arguments(a[1], a[2], a[3]);
    if (!made) return nullptr;
    std::optional<CoreHandle> container = require_container(a[0]);
    if (!container) return nullptr;
    const bool bound = container->has_fs_binding();
    Result<ice::Table> created = [&] {
      if (bound) return ice::Table::create(std::move(*container), made->version, made->schema, made->spec);
      Release release;
      return ice::Table::create(std::move(*container), made->version, made->schema, made->spec);
    }();
    if (!created.ok()) return raise_as_value_error(created.error());
    return wrap_table(std::move(created).value());
  });
}

}  // namespace

namespace {

// Converts and validates the creation arguments up front even when the table turns out to exist,
// so an invalid schema fails the call in either case.
PyObject* table_open_or_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("open_or_create", {"root", "schema", "partition_by", "format_version"}, 2, 3);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    if (!is_handle_object(a[0])) return refuse_root(a[0]), nullptr;
    std::optional<CreationArguments> made = creation_arguments(a[1], a[2], a[3]);
    if (!made) return nullptr;
    std::optional<CoreHandle> container = require_container(a[0]);
    if (!container) return nullptr;
    // The second container, for reopening after a lost creation race, is
    // derived now: deriving it needs the interpreter.
    std::optional<CoreHandle> second = require_container(a[0]);
    if (!second) return nullptr;
    const bool bound = container->has_fs_binding();
    // Gives away the one spare handle by moving it, so the callback can serve a single reopening.
    // It touches no Python object, which allows the core to call it while the interpreter lock is
    // released.
    auto reopen = [&]() -> Result<CoreHandle> { return std::move(*second); };
    Result<ice::Table> table = [&] {
      if (bound) return ice::open_or_create(std::move(*container), made->version, made->schema, made->spec, reopen);
      Release release;
      return ice::open_or_create(std::move(*container), made->version, made->schema, made->spec, reopen);
    }();
    // Errors go through `raise_by_kind` here, while `table_create` turns its core errors into
    // ValueError; callers that catch exceptions see that difference.
    if (!table.ok()) return raise_by_kind(table.error());
    return wrap_table(std::move(table).value());
  });
}

// A body reading the table under a shared hold.
template <class F>
PyObject* read_table(PyObject* self, F&& answer) {
  // `answer` gets a const table and must return a new reference, or null with an exception set.
  // Its table reference is good only while the borrow lives, so nothing may keep it after the
  // return. A refused borrow ends the call before `answer` runs.
  return guard([&]() -> PyObject* {
    PyTable& t = table_of(self);
    SharedBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    return answer(t.table);
  });
}

// Credentials in the location are masked before the text is put together; `get_location` returns
// the recorded location unchanged.
PyObject* table_repr(PyObject* self) {
  return read_table(self, [](const ice::Table& t) {
    const std::string location = fs::location::mask_credentials(t.metadata().location);
    return to_str("Table(" + quoted_form(location) +
                  ", format_version=" + std::to_string(ice::version_number(t.metadata().format_version)) +
                  ", version=" + std::to_string(t.version()) + ")");
  });
}

// Each access derives a folder handle and wraps it in a new Python object, so two reads of `root`
// give two distinct objects. A root with neither a file system binding nor a URL cannot be turned
// into a folder and raises ValueError.
PyObject* get_root(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    const CoreHandle& root = t.root();
    if (root.fs_binding() != nullptr || root.url()) {
      std::optional<CoreHandle> folder = folder_from_handle(root);
      if (!folder) return nullptr;
      return ::tessmar::py::iobase::wrap_handle(std::move(*folder));
    }
    PyErr_SetString(PyExc_ValueError, "this table has no location");
    return nullptr;
  });
}

PyObject* get_location(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) { return to_str(t.metadata().location); });
}
PyObject* get_version(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) { return PyLong_FromUnsignedLong(t.version()); });
}
// The lookup of the current schema can fail, for instance when the metadata names one it does not
// hold, and that becomes a ValueError on attribute access.
PyObject* get_schema(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    Result<const Field*> schema = t.metadata().current_schema();
    if (!schema.ok()) return raise_as_value_error(schema.error());
    return field::new_field(**schema);
  });
}
PyObject* get_schemas(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    const std::vector<Field>& schemas = t.metadata().schemas;
    // `PyList_New(n)` starts with n null slots that must all be filled before Python sees the
    // list. If an item fails half way, dropping the list releases the items stored so far and
    // skips the empty slots.
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(schemas.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < schemas.size(); ++i) {
      PyObject* item = field::new_field(schemas[i]);
      if (item == nullptr) return nullptr;
      // The list takes over the reference, so `item` must not be released here as well.
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release().ptr();
  });
}
PyObject* get_format_version(PyObject* self, void*) {
  return read_table(self,
                    [](const ice::Table& t) { return PyLong_FromLong(ice::version_number(t.metadata().format_version)); });
}
PyObject* get_table_uuid(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) { return to_str(t.metadata().table_uuid); });
}
// Builds a new dict on each access, so editing the returned dict does not change the table;
// changes go through `update_properties`.
PyObject* get_properties(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    nb::object dict = nb::steal(PyDict_New());
    if (!dict.is_valid()) return nullptr;
    for (const auto& [key, value] : t.metadata().properties) {
      nb::object k = nb::steal(to_str(key));
      nb::object v = nb::steal(to_str(value));
      // `PyDict_SetItem` takes its own references, unlike `PyList_SET_ITEM`, so `k` and `v` stay
      // owned here and are released at the end of each round.
      if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
    }
    return dict.release().ptr();
  });
}
// Searches the retained snapshots for the current id. None is returned both when the table has no
// current id and when no retained snapshot carries it.
PyObject* get_current_snapshot(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    const ice::TableMetadata& md = t.metadata();
    if (md.current_snapshot_id) {
      for (const ice::Snapshot& s : md.snapshots) {
        if (s.snapshot_id == *md.current_snapshot_id) return snapshot_into_python(s);
      }
    }
    Py_RETURN_NONE;
  });
}
// Snapshots keep the order in which the metadata stores them; nothing is sorted here.
PyObject* get_snapshots(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    const std::vector<ice::Snapshot>& snapshots = t.metadata().snapshots;
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(snapshots.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      PyObject* item = snapshot_into_python(snapshots[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release().ptr();
  });
}
PyObject* get_target_file_size(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    // The handle's explicit options are passed along with the metadata, so an override set through
    // `set_options` takes part in the lookup. When neither yields a size, the fallback is 512 *
    // 1024 * 1024 = 536870912 bytes.
    Result<std::optional<std::uint64_t>> size =
        ice::IcebergOptions::target_file_size_bytes(t.explicit_options(), t.metadata());
    if (!size.ok()) return raise_by_kind(size.error());
    return PyLong_FromUnsignedLongLong(size->value_or(536870912));
  });
}
PyObject* get_metadata_location(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) { return to_str(t.metadata_location()); });
}
PyObject* get_metadata_file_name(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) { return to_str(t.document_name()); });
}

PyObject* get_spec(PyObject* self, void*) {
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    Result<const ice::PartitionSpec*> spec = t.metadata().default_partition_spec();
    if (!spec.ok()) return raise_as_value_error(spec.error());
    return partition_spec_into_python(**spec);
  });
}

// Reads the manifests of one snapshot and wraps each in a Python object. It must run inside
// `read_table`: `snapshot` refers into the table's own metadata, and the shared hold keeps a
// changing method in another thread from replacing it while the lock is released.
PyObject* manifest_list(const ice::Table& t, const ice::Snapshot& snapshot) {
  Result<std::vector<ice::manifest::ManifestFile>> rows = [&] {
    if (t.root().has_fs_binding()) return ice::manifest::manifests_of(t, snapshot);
    Release release;
    return ice::manifest::manifests_of(t, snapshot);
  }();
  if (!rows.ok()) return raise_as_value_error(rows.error());
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(rows->size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    PyObject* item = new_manifest_file((*rows)[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
}

PyObject* table_manifests(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("manifests", {}, 0);
  // The method takes no arguments, but a C++ array cannot have zero length, so one unused slot is
  // passed to the parser.
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    const ice::TableMetadata& md = t.metadata();
    if (md.current_snapshot_id) {
      for (const ice::Snapshot& s : md.snapshots) {
        if (s.snapshot_id == *md.current_snapshot_id) return manifest_list(t, s);
      }
    }
    // A table without a current snapshot answers an empty list, so callers can iterate the result
    // without testing for None.
    return PyList_New(0);
  });
}

// Returns a list of (data file, partition spec) tuples. Each file carries its own spec because a
// table's files may have been written under different specs, and a partition value is only
// readable with the one in force at the time.
PyObject* table_data_files(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("data_files", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    Result<std::vector<ice::PlannedDataFile>> files = [&] {
      if (t.root().has_fs_binding()) return t.data_files();
      Release release;
      return t.data_files();
    }();
    if (!files.ok()) return raise_as_value_error(files.error());
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(files->size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < files->size(); ++i) {
      nb::object file = nb::steal(data_file_object((*files)[i].first));
      if (!file.is_valid()) return nullptr;
      nb::object spec = nb::steal(partition_spec_into_python((*files)[i].second));
      if (!spec.is_valid()) return nullptr;
      // `PyTuple_Pack` adds its own references, so `file` and `spec` may release theirs at the end
      // of the round; the list then takes over the one reference to `pair`.
      PyObject* pair = PyTuple_Pack(2, file.ptr(), spec.ptr());
      if (pair == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release().ptr();
  });
}

// The id is converted before the table is borrowed, so a wrong argument type is reported even
// while another call holds the table.
PyObject* table_manifests_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("manifests_at", {"snapshot_id"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::int64_t id = 0;
  if (!host::integer_argument(a[0], "snapshot_id", &id)) return nullptr;
  return read_table(self, [id](const ice::Table& t) -> PyObject* {
    // Collects the ids passed over during the search, for the error message. Asking for 9 on a
    // table that retains 3 and 5 reports `[3, 5]`; with no snapshots the brackets are empty.
    std::string retained;
    for (const ice::Snapshot& s : t.metadata().snapshots) {
      if (s.snapshot_id == id) return manifest_list(t, s);
      if (!retained.empty()) retained += ", ";
      retained += std::to_string(s.snapshot_id);
    }
    PyErr_Format(PyExc_ValueError, "expected a retained snapshot id, got %lld; the table retains [%s]",
                 static_cast<long long>(id), retained.c_str());
    return nullptr;
  });
}

// Resolves in two steps, from name to snapshot id and from id to retained snapshot, and each step
// has its own error. An unknown name lists the names that exist; a known name whose snapshot is
// not retained reports the id it points at.
PyObject* table_snapshot_by_ref(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("snapshot_by_ref", {"name"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_table(self, [&](const ice::Table& t) -> PyObject* {
    std::string_view name;
    if (!host::text_argument(a[0], "name", &name)) return nullptr;
    const ice::TableMetadata& md = t.metadata();
    std::string names;
    for (const auto& [ref_name, ref] : md.refs) {
      if (ref_name == name) {
        for (const ice::Snapshot& s : md.snapshots) {
          if (s.snapshot_id == ref.snapshot_id) return snapshot_into_python(s);
        }
        return raise_by_kind(Error(err::Codec{"iceberg", 0,
                                              "expected the ref " + std::string(name) +
                                                  " to point at a retained snapshot, got " +
                                                  std::to_string(ref.snapshot_id)}));
      }
      if (!names.empty()) names += ", ";
      names += ref_name;
    }
    return raise_by_kind(Error(err::Codec{
        "iceberg", 0, "expected a branch or tag this table has, got " + std::string(name) + "; it has [" + names + "]"}));
  });
}

// The exclusive hold is taken before the arguments are converted, because conversion can run
// Python code such as an `items()` method. Such code cannot then read or change this table in the
// middle of the call.
PyObject* table_update_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("update_properties", {"updates", "removes"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::vector<std::pair<std::string, std::string>> updates;
    if (a[0] != nullptr && a[0] != Py_None && !string_pairs_from_object(a[0], &updates)) return nullptr;
    std::vector<std::string> removes;
    if (a[1] != nullptr && a[1] != Py_None) {
      // A `str` is an iterable of strings too: "ab" could be read as the keys "a" and "b", so it
      // is refused before the list conversion.
      if (PyUnicode_Check(a[1])) {
        PyErr_SetString(PyExc_TypeError, "removes must be an iterable of strings, not one string");
        return nullptr;
      }
      if (!host::extract_string_list(a[1], &removes, "removes")) return nullptr;
    }
    // Returns before any commit when there is nothing to do, so empty collections behave like
    // omitted arguments.
    if (updates.empty() && removes.empty()) Py_RETURN_NONE;
    const bool bound = t.table.root().has_fs_binding();
    Status committed = [&] {
      if (bound) return t.table.update_properties(updates, removes);
      Release release;
      return t.table.update_properties(updates, removes);
    }();
    if (!committed.ok()) return raise_by_kind(committed.error());
    Py_RETURN_NONE;
  });
}

}  // namespace

// The rows a write takes (`rows_argument` against the table's metadata).
std::shared_ptr<arrow::RecordBatchReader> table_batches_from_python(PyObject* value, const ice::Table& table) {
  // Callers treat a null reader as a failed conversion and return null at once.
  return rows_argument(value, &table.metadata());
}

namespace {

// Takes the exclusive hold, converts options and rows, swaps the options in, writes, and swaps
// them back. Conversion comes before the swap so that its early returns leave the stored override
// untouched.
PyObject* table_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("append", {"batches", "options"}, 1, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::optional<ice::IcebergOptions> call_options;
    if (a[1] != nullptr && a[1] != Py_None) {
      call_options = options_from_python(a[1]);
      if (!call_options) return nullptr;
    }
    std::shared_ptr<arrow::RecordBatchReader> batches = table_batches_from_python(a[0], t.table);
    if (batches == nullptr) return nullptr;
    // Per-call options replace the stored override for this call alone.
    std::optional<ice::IcebergOptions> stored = t.table.explicit_options();
    // Remembered apart from `call_options`, because a table without an override also saves an
    // empty `stored`; only this flag says whether anything needs to be put back.
    const bool swapped = a[1] != nullptr && a[1] != Py_None;
    if (swapped) t.table.set_explicit_options(std::move(call_options));
    Status written = [&] {
      // Batch sources and file systems written in Python attach themselves
      // for each call; holding the lock here would block them.
      Release release;
      // The layout takes over the batches, and the write then takes over the layout, so neither
      // can be used a second time. Errors of both steps are turned into a `Status` because every
      // return of the lambda must have the same type.
      Result<ice::WriteLayout> layout = t.table.write_layout(std::move(batches), false);
      if (!layout.ok()) return Status(layout.error());
      Result<std::size_t> files = t.table.write(std::move(*layout), "append");
      if (!files.ok()) return Status(files.error());
      return ok_status();
    }();
    // Put back before the status is examined, so a write that returns an error also leaves the
    // stored override in place.
    if (swapped) t.table.set_explicit_options(std::move(stored));
    if (!written.ok()) return raise_as_value_error(written.error());
    Py_RETURN_NONE;
  });
}

// Per-call options in force for one rewrite: the stored override is moved
// aside on entry and put back on every path out.
class CallOptions {
 public:
  // With `given` false the object does nothing, neither here nor in the destructor, so callers can
  // create it unconditionally. It keeps a reference to the table and must end before the table
  // does.
  CallOptions(ice::Table& table, std::optional<ice::IcebergOptions> call, bool given) : table_(table), given_(given) {
    if (!given_) return;
    stored_ = table_.explicit_options();
    table_.set_explicit_options(std::move(call));
  }
  // Runs on a normal return and while a C++ exception unwinds, so the body need not restore
  // anything itself.
  ~CallOptions() {
    if (given_) table_.set_explicit_options(std::move(stored_));
  }
  // A copy would put the saved override back a second time when its own scope ended, possibly
  // after a later change.
  CallOptions(const CallOptions&) = delete;
  CallOptions& operator=(const CallOptions&) = delete;

 private:
  ice::Table& table_;
  bool given_;
  // Empty when the table had no override as well as when no options were given; `given_` tells the
  // two apart. Restoring an empty value is therefore meaningful: it removes the per-call options
  // again.
  std::optional<ice::IcebergOptions> stored_;
};

// The `options` argument: none (not given or None) or converted; false with
// the exception set.
bool call_options_argument(PyObject* value, std::optional<ice::IcebergOptions>* out, bool* given) {
  *given = value != nullptr && value != Py_None;
  // Success with `out` still empty is a valid result, so callers read `given`, not `out`, to learn
  // whether options apply.
  if (!*given) return true;
  *out = options_from_python(value);
  return out->has_value();
}

// Omitted means true. Given values must be real bools: `safe=1` and `safe=None` both raise
// TypeError rather than being read by truthiness.
bool safe_argument(PyObject* value, bool* out) {
  *out = true;
  if (value == nullptr) return true;
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "expected a bool for safe, got %s", Py_TYPE(value)->tp_name);
    return false;
  }
  *out = value == Py_True;
  return true;
}

// Runs one rewrite without the interpreter lock, under the per-call options.
template <class F>
PyObject* run_rewrite(PyTable& t, std::optional<ice::IcebergOptions> call, bool given, F&& body) {
  Status done = [&] {
    // Declared before `Release` on purpose of order: locals are destroyed in reverse, so the lock
    // is taken back first and the stored options are restored with it held. The per-call options
    // thus cover the whole body.
    CallOptions scope(t.table, std::move(call), given);
    // Batch sources and file systems written in Python attach themselves
    // for each call; holding the lock here would block them.
    Release release;
    return body(t.table);
  }();
  if (!done.ok()) return raise_as_value_error(done.error());
  Py_RETURN_NONE;
}

// Replaces all rows by passing an empty filter list to the core overwrite. Options are converted
// before the batches, so a bad options object is reported before the input is looked at.
PyObject* table_overwrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("overwrite", {"batches", "options"}, 1, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::optional<ice::IcebergOptions> call;
    bool given = false;
    if (!call_options_argument(a[1], &call, &given)) return nullptr;
    std::shared_ptr<arrow::RecordBatchReader> batches = table_batches_from_python(a[0], t.table);
    if (batches == nullptr) return nullptr;
    // The lambda moves `batches` out of this frame, so it can run only once. Capturing by
    // reference works because `run_rewrite` calls it before returning.
    return run_rewrite(t, std::move(call), given,
                       [&](ice::Table& table) { return table.overwrite({}, std::move(batches)); });
  });
}

// `merge` and `merge_where`: the filters (none for `merge`), the batches,
// the merge key, `safe` and `options`, converted in that order of checks.
PyObject* merge_call(PyObject* self, PyObject* filters, PyObject* batches_object, PyObject* merge_by,
                     PyObject* safe_object, PyObject* options) {
  // The hold comes first and lasts through conversion and rewrite, so the metadata the rows are
  // converted against is the metadata the merge starts from.
  PyTable& t = table_of(self);
  ExclusiveBorrow borrow(t.flag);
  if (!borrow) return nullptr;
  bool safe = true;
  if (!safe_argument(safe_object, &safe)) return nullptr;
  std::optional<ice::IcebergOptions> call;
  bool given = false;
  if (!call_options_argument(options, &call, &given)) return nullptr;
  // `merge` passes null filters and gets an empty list here, the same as None passed to
  // `merge_where`; the core then receives no restriction. On failure the partly filled list is
  // simply dropped with this frame.
  ice::FilterPairs pairs;
  if (!filters_from_object(filters, &pairs)) return nullptr;
  ::tessmar::expression::Selector key;
  if (!::tessmar::py::expression::selector_from_python(merge_by, &key)) return nullptr;
  // The rows are converted last: a bad flag, options object, filter or key is refused before the
  // input is opened, so a one-shot reader is not used up by a call that could not succeed.
  std::shared_ptr<arrow::RecordBatchReader> batches = table_batches_from_python(batches_object, t.table);
  if (batches == nullptr) return nullptr;
  // Everything the body uses is a converted C++ value, apart from row sources written in Python,
  // which attach to the interpreter for themselves. `batches` is moved, so the body runs once.
  return run_rewrite(t, std::move(call), given, [&](ice::Table& table) {
    return table.merge(pairs, std::move(batches), key, safe);
  });
}

// The null stands for the filters that `merge` does not take. `safe` and `options` are
// keyword-only, and when omitted arrive as null, which `merge_call` reads as their defaults.
PyObject* table_merge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("merge", {"batches", "merge_by", "safe", "options"}, 2, 2);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return merge_call(self, nullptr, a[0], a[1], a[2], a[3]);
  });
}

// Has one more leading argument than `merge`, so the slots shift by one: `a[0]` holds the filters
// and `a[3]` is `safe`. Keep the name list and the slot order in step when adding a parameter.
PyObject* table_merge_where(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("merge_where", {"filters", "batches", "merge_by", "safe", "options"}, 3, 3);
    Args<5> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return merge_call(self, a[0], a[1], a[2], a[3], a[4]);
  });
}

// Takes the exclusive hold although it has no input, because compaction may commit a new snapshot
// and so change the table value. It runs under the handle's stored options, as there are no
// per-call ones.
PyObject* table_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("compact", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    // Only the core call runs without the lock; the report becomes a Python object after the
    // lambda has ended and the lock is back.
    Result<ice::Compaction> report = [&] {
      Release release;
      return t.table.compact();
    }();
    if (!report.ok()) return raise_as_value_error(report.error());
    return compaction_into_python(*report);
  });
}

// Resolved anew on each call, so a change made by `set_options` or `update_properties` can show in
// the next answer. Failure to resolve becomes a ValueError.
PyObject* table_options(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("options", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_table(self, [](const ice::Table& t) -> PyObject* {
    Result<ice::IcebergOptions> options = t.effective_options();
    if (!options.ok()) return raise_as_value_error(options.error());
    return options_into_python(*options);
  });
}

// The converted object becomes the whole override and is not combined with the earlier one. With
// first a file size set and then an object holding just another field, the file size no longer
// comes from the override. No commit follows.
PyObject* table_set_options(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_options", {"options"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::optional<ice::IcebergOptions> options = options_from_python(a[0]);
    if (!options) return nullptr;
    t.table.set_explicit_options(std::move(options));
    Py_RETURN_NONE;
  });
}

// Runs a metadata commit on the held table: with the interpreter released
// unless the root is a Python file system, whose calls need it. The waits
// between lost races release it either way (the pause sleeper).
template <class F>
auto run_commit(ice::Table& table, F&& body) {
  // Both branches return the body's own result type, a `Status` or a `Result`. As the body may run
  // without the interpreter lock, it must use converted values only and leave raising exceptions
  // to the caller, which gets the result once the lock is held again.
  if (table.root().has_fs_binding()) return body();
  Release release;
  return body();
}

// The four reference methods: "name" (and "snapshot_id") converted after the
// exclusive hold is taken; every core error a `ValueError`.
PyObject* create_ref_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            const Params& params, std::string_view type) {
  // Shared by branch and tag creation, which differ in `params` and `type` alone. `params` carries
  // the method's name, so argument errors speak of the method the user called.
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    // A view that owns no text: the bytes must stay alive through the commit below, including
    // while the lock is released. The argument object, which the caller of this method keeps alive
    // for the whole call, provides that.
    std::string_view name;
    if (!host::text_argument(a[0], "name", &name)) return nullptr;
    std::int64_t id = 0;
    if (!host::integer_argument(a[1], "snapshot_id", &id)) return nullptr;
    Status committed = run_commit(t.table, [&] { return t.table.create_ref(name, id, type); });
    if (!committed.ok()) return raise_as_value_error(committed.error());
    Py_RETURN_NONE;
  });
}

// The parameter description is a static of this function, built on the first call and then reused,
// so handing it on by reference is fine.
PyObject* table_create_branch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("create_branch", {"name", "snapshot_id"}, 2);
  return create_ref_method(self, args, nargs, kwnames, params, "branch");
}

PyObject* table_create_tag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("create_tag", {"name", "snapshot_id"}, 2);
  return create_ref_method(self, args, nargs, kwnames, params, "tag");
}

// The name goes to the core unchecked; whether such a ref exists is decided inside the commit, and
// a refusal comes back as a ValueError.
PyObject* table_remove_ref(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_ref", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::string_view name;
    if (!host::text_argument(a[0], "name", &name)) return nullptr;
    Status committed = run_commit(t.table, [&] { return t.table.remove_ref(name); });
    if (!committed.ok()) return raise_as_value_error(committed.error());
    Py_RETURN_NONE;
  });
}

// Name and id are converted in that order, so with both wrong the name is reported. The rule that
// the target must descend from the branch's head is left to the core and surfaces as a ValueError.
PyObject* table_fast_forward(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("fast_forward", {"name", "snapshot_id"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::string_view name;
    if (!host::text_argument(a[0], "name", &name)) return nullptr;
    std::int64_t id = 0;
    if (!host::integer_argument(a[1], "snapshot_id", &id)) return nullptr;
    Status committed = run_commit(t.table, [&] { return t.table.fast_forward(name, id); });
    if (!committed.ok()) return raise_as_value_error(committed.error());
    Py_RETURN_NONE;
  });
}

// Commits a new current schema and returns its id. The exclusive hold spans the conversion and the
// commit, so no other call on this object can change the schema in between.
PyObject* table_evolve_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("evolve_schema", {"schema"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    // Unlike `create_schema_argument`, this neither validates nor numbers the schema. New ids
    // depend on the last column id the table has recorded, so numbering belongs to the commit and
    // not to the argument conversion.
    std::optional<Field> schema = extract_schema_field(a[0], "row");
    if (!schema) return nullptr;
    Result<std::int32_t> id = run_commit(t.table, [&] { return t.table.evolve_schema(*schema); });
    if (!id.ok()) return raise_by_kind(id.error());
    return PyLong_FromLong(*id);
  });
}

// The snapshot ids of `expire_snapshots`: a sequence of 64-bit integers,
// never one `str`. False with the exception set.
bool snapshot_ids_argument(PyObject* value, std::vector<std::int64_t>* out) {
  // A `str` would pass the sequence conversion below as a sequence of characters, so it is refused
  // first.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  // Returns a list or tuple as it is and gathers any other iterable into a new list, so generators
  // and sets work too. A value that cannot be iterated raises TypeError with this message.
  nb::object sequence = nb::steal(PySequence_Fast(value, "expected a sequence of snapshot ids"));
  if (!sequence.is_valid()) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.ptr());
  // The array belongs to `sequence` and its entries are borrowed, so nothing is released in the
  // loop and `sequence` must stay alive until it ends.
  PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
  out->reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    std::int64_t id = 0;
    if (!host::i64(items[i], &id)) return false;
    out->push_back(id);
  }
  return true;
}

// Converts three optional limits and returns the ids of the removed snapshots. Omitted and None
// mean the same thing throughout; explicit values, zero included, are passed on as given.
PyObject* table_expire_snapshots(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("expire_snapshots", {"older_than_ms", "retain_last", "snapshot_ids"}, 0);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyTable& t = table_of(self);
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    // Left empty, it tells the core that no cutoff was given. A plain integer could not say so,
    // since 0 is itself a valid timestamp.
    std::optional<std::int64_t> older_than;
    if (a[0] != nullptr && a[0] != Py_None) {
      std::int64_t value = 0;
      if (!host::integer_argument(a[0], "older_than_ms", &value)) return nullptr;
      older_than = value;
    }
    std::optional<std::uint64_t> retain_last;
    if (a[1] != nullptr && a[1] != Py_None) {
      std::uint64_t value = 0;
      if (!host::integer_argument(a[1], "retain_last", &value, host::Overflow::Interpreter)) return nullptr;
      retain_last = value;
    }
    std::vector<std::int64_t> ids;
    // An omitted list and an empty one both leave `ids` empty, so neither names any snapshot. The
    // wrapper ties a conversion failure to the argument name.
    if (a[2] != nullptr && a[2] != Py_None &&
        !host::argument("snapshot_ids", [&] { return snapshot_ids_argument(a[2], &ids); })) {
      return nullptr;
    }
    Result<std::vector<std::int64_t>> removed =
        run_commit(t.table, [&] { return t.table.expire_snapshots(older_than, retain_last, ids); });
    if (!removed.ok()) return raise_by_kind(removed.error());
    // The list is sized from the result, so when nothing was removed the caller gets an empty list
    // and not None.
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(removed->size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < removed->size(); ++i) {
      PyObject* item = PyLong_FromLongLong((*removed)[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release().ptr();
  });
}

// Takes no borrow: the new object refers to this Python table, and the table is held only later,
// when `commit_schema_update` runs. Other methods can therefore be used between recording and
// commit, and the commit works on the table as it is then.
PyObject* table_update_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("update_schema", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return new_schema_update(self);
  });
}

// CPython reads the part of each doc string before `--` as the signature shown by `help` and
// `inspect`. That text is separate from the `Params` lists that do the parsing, so a changed
// parameter has to be edited in both places. The `METH_CLASS` entries receive the class, which
// they ignore, and the null entry ends the table.
PyMethodDef g_table_methods[] = {
    method_def("open", table_open, "open($cls, root)\n--\n\nOpen the table a container handle addresses.",
               METH_CLASS),
    method_def("create", table_create,
               "create($cls, root, schema, partition_by=None, *, format_version=None)\n--\n\n"
               "Create a table, writing its first metadata document.\n\n"
               "`partition_by` takes a PartitionSpec or the column names to partition on; the default is "
               "unpartitioned. Unnumbered schema columns are numbered automatically, so a plain PyArrow schema "
               "works as it is, while a schema that already carries field identifiers keeps every one of them.",
               METH_CLASS),
    method_def("open_or_create", table_open_or_create,
               "open_or_create($cls, root, schema, partition_by=None, *, format_version=None)\n--\n\n"
               "Open the table if it exists, creating it otherwise.\n\n"
               "As for `Table.create`, unnumbered schema columns are numbered automatically; an existing table "
               "is opened as it is, and `schema` describes only the table this call would create.",
               METH_CLASS),
    method_def("append", table_append,
               "append($self, batches, *, options=None)\n--\n\n"
               "Append `batches` as a new snapshot, keeping everything already stored.\n\n"
               "`batches` takes any stream of rows: a PyArrow table, batch, reader, dataset or scanner, an Arrow C "
               "stream exporter, a pandas or polars frame, or an iterable of those or of mappings; an empty list "
               "commits a snapshot without data files. The rows are cast to the table schema and placed in the "
               "partitions of the default spec; the whole input is held until it is written. `options` configures "
               "this write alone, without changing the handle's own configuration."),
    method_def("overwrite", table_overwrite,
               "overwrite($self, batches, *, options=None)\n--\n\n"
               "Replace every row with `batches` as a new snapshot.\n\n"
               "`batches` takes what `append` takes; an empty list empties the table. `options` configures this "
               "write alone, without changing the handle's own configuration. A concurrent commit that wins the "
               "race fails the call rather than being rebased: re-read and retry with fresh input."),
    method_def("merge", table_merge,
               "merge($self, batches, merge_by, *, safe=True, options=None)\n--\n\n"
               "Merge `batches` into the stored rows, matching on `merge_by`.\n\n"
               "`merge_by` is a Selector, the text of one, or the key column names. An incoming row replaces the "
               "stored row whose match-key columns equal its own and is inserted when there is none (the upsert); "
               "the identity partition columns always take part in the match. Only the files whose recorded bounds "
               "can hold an incoming key are read and rewritten, and a file that is not read keeps every row it "
               "had; matching on no column at all is a plain overwrite of the partitions the rows touch. The "
               "incoming rows are held in memory until they are written. `safe` is the cast strictness of the "
               "incoming batches: the default refuses a value the table's column cannot hold rather than storing "
               "a silently wrapped one."),
    method_def("merge_where", table_merge_where,
               "merge_where($self, filters, batches, merge_by, *, safe=True, options=None)\n--\n\n"
               "Merge `batches` into the rows `filters` selects.\n\n"
               "`filters` is a mapping or a sequence of (column, value) pairs, each requiring the column to equal "
               "the value; None as a value asks for nulls. The filters narrow which stored files the merge may "
               "touch at all and the key bounds narrow that further; everything else is as for `merge`."),
    method_def("compact", table_compact,
               "compact($self)\n--\n\n"
               "Merge the current snapshot's undersized data files, partition by partition, as one replace "
               "snapshot.\n\n"
               "A partition is rewritten when it holds two or more files of which one is below the target file "
               "size. A table with nothing to compact is left exactly as it is: no snapshot is committed and the "
               "returned Compaction is all zeros."),
    method_def("options", table_options,
               "options($self)\n--\n\n"
               "The table's effective options, resolved field by field: the explicit override, then the table "
               "property of the same name, then the default."),
    method_def("set_options", table_set_options,
               "set_options($self, options)\n--\n\n"
               "Store an explicit options override every later call resolves first.\n\n"
               "A field the override sets shadows the table property of the same name; a field it leaves unset "
               "still resolves property, then default. The override lives on this handle alone and is never "
               "written to the table; storing a setting on the table itself is `update_properties`."),
    method_def("manifests", table_manifests, "manifests($self)\n--\n\nEvery manifest the current snapshot points at."),
    method_def("data_files", table_data_files,
               "data_files($self)\n--\n\nEvery live data file of the current snapshot, with the spec it was "
               "written under."),
    method_def("manifests_at", table_manifests_at,
               "manifests_at($self, snapshot_id)\n--\n\nEvery manifest one retained snapshot points at.\n\n"
               "The snapshot is named by identifier: the table is the authority on which snapshots it still "
               "retains, and a Snapshot kept from before an expiry describes a manifest list that may be gone."),
    method_def("snapshot_by_ref", table_snapshot_by_ref,
               "snapshot_by_ref($self, name)\n--\n\nReturn the retained snapshot a branch or tag names.\n\n"
               "The `main` branch follows the current snapshot, so a table that has been written to always "
               "answers for it."),
    method_def("update_properties", table_update_properties,
               "update_properties($self, updates=None, removes=None)\n--\n\n"
               "Set and remove free-form table properties as one metadata commit.\n\n"
               "`updates` is a mapping or a sequence of (key, value) pairs and `removes` an iterable of keys; the "
               "updates land first, so a key named by both ends up removed. A call given neither commits nothing "
               "at all."),
    method_def("create_branch", table_create_branch,
               "create_branch($self, name, snapshot_id)\n--\n\n"
               "Create a branch at one retained snapshot, as one metadata commit.\n\n"
               "A name any branch or tag already has is refused. Data is never written to a branch other than "
               "main; a branch moves only by `fast_forward`."),
    method_def("create_tag", table_create_tag,
               "create_tag($self, name, snapshot_id)\n--\n\n"
               "Create a tag at one retained snapshot, as one metadata commit.\n\n"
               "A name any branch or tag already has is refused."),
    method_def("remove_ref", table_remove_ref,
               "remove_ref($self, name)\n--\n\n"
               "Remove one branch or tag, as one metadata commit.\n\n"
               "A name the table does not have is an error, not an empty commit; the error lists the names it has."),
    method_def("fast_forward", table_fast_forward,
               "fast_forward($self, name, snapshot_id)\n--\n\n"
               "Move a branch forward to a descendant snapshot, as one metadata commit.\n\n"
               "The target must be retained and must reach the branch's head by walking parent identifiers; the "
               "head itself is accepted and still commits a new version."),
    method_def("evolve_schema", table_evolve_schema,
               "evolve_schema($self, schema)\n--\n\n"
               "Add a schema, make it current, and write a new metadata document.\n\n"
               "Columns without field identifiers are numbered above the table's last column id. Returns the id of "
               "the schema current after the commit, which is an existing schema's id when an equal one is stored."),
    method_def("expire_snapshots", table_expire_snapshots,
               "expire_snapshots($self, older_than_ms=None, retain_last=None, snapshot_ids=None)\n--\n\n"
               "Expire the snapshots retention no longer keeps, returning their ids.\n\n"
               "An omitted cutoff and retain count take the table properties history.expire.max-snapshot-age-ms "
               "and history.expire.min-snapshots-to-keep; explicit snapshot ids join the age-based selection, "
               "while the current snapshot and the snapshots retained refs name cannot be removed. Statistics "
               "metadata of the expired snapshots is removed; data files, manifests and manifest lists stay on "
               "storage. Nothing to expire commits nothing and returns an empty list."),
    method_def("update_schema", table_update_schema,
               "update_schema($self)\n--\n\n"
               "Start recording a column-level schema evolution against this table.\n\n"
               "The recording methods of the answered SchemaUpdate touch neither this object nor storage; its "
               "commit plays them back through the evolution rules and writes one new metadata document. Used as "
               "`with table.update_schema() as update:`, a clean exit commits and an exception discards."),
    {nullptr, nullptr, 0, nullptr},
};

// The null after each getter is the missing setter, so assigning to these attributes raises
// AttributeError. The getters run on each access and build their answer from the metadata held at
// that moment; the last, all-null entry ends the table.
PyGetSetDef g_table_getsets[] = {
    {"root", get_root, nullptr,
     "The folder the table lives in.\n\nRebuilt from the table's own root handle rather than from its recorded "
     "location, because a location does not say which backend it belongs to: a table on a foreign Arrow file "
     "system hands back a folder on that file system.",
     nullptr},
    {"spec", get_spec, nullptr, "The partition spec new data is written against.", nullptr},
    {"location", get_location, nullptr, "The table's base location, as a URI.", nullptr},
    {"version", get_version, nullptr, "The version number of the current metadata document.", nullptr},
    {"schema", get_schema, nullptr, "The schema new data is written against.", nullptr},
    {"schemas", get_schemas, nullptr, "Every schema the table has had, by identifier.", nullptr},
    {"format_version", get_format_version, nullptr, "The Iceberg format version the metadata is written in.",
     nullptr},
    {"table_uuid", get_table_uuid, nullptr, "The stable identifier of the table itself.", nullptr},
    {"properties", get_properties, nullptr, "The free-form table properties the metadata document carries.",
     nullptr},
    {"current_snapshot", get_current_snapshot, nullptr,
     "The snapshot a reader sees, when the table has one.\n\nA table created but never written has none, which is "
     "not a failure: it simply reads as no rows.",
     nullptr},
    {"snapshots", get_snapshots, nullptr, "Every retained snapshot, oldest first.", nullptr},
    {"target_file_size", get_target_file_size, nullptr,
     "The size a data file aims for, in bytes.\n\nThe table property write.target-file-size-bytes decides, falling "
     "back to the schema root's ICEBERG: property of the same name and then to Iceberg's own 512 MiB default.",
     nullptr},
    {"metadata_location", get_metadata_location, nullptr, "The location of the current metadata document, as a URI.",
     nullptr},
    {"metadata_file_name", get_metadata_file_name, nullptr, "The name of the current metadata document.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The repr is installed as a type slot, because `repr()` looks at the type's slot and not at the
// method table.
PyType_Slot g_table_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(table_repr)},
    {0, nullptr},
};

}  // namespace

// Gives other bindings the table together with its flag but takes no borrow itself. The caller
// must borrow through the flag before using the table and must keep the Python object alive
// meanwhile.
TableParts table_parts(PyObject* self) {
  PyTable& t = table_of(self);
  return TableParts{t.table, t.flag};
}

// The way for other bindings to hand a core table to Python; the class must already be registered.
PyObject* table_into_python(ice::Table table) { return wrap_table(std::move(table)); }

// The commit step behind a recorded schema update. `table` must be a `Table` object, as the cast
// is unchecked. The exclusive hold is taken here, so a commit attempted while another call holds
// the table fails with null. `update` is const and is not altered by this call.
PyObject* commit_schema_update(PyObject* table, const ice::SchemaUpdate& update) {
  PyTable& t = table_of(table);
  ExclusiveBorrow borrow(t.flag);
  if (!borrow) return nullptr;
  Status committed = run_commit(t.table, [&] { return t.table.update_schema(update); });
  if (!committed.ok()) return raise_by_kind(committed.error());
  Py_RETURN_NONE;
}

// A nonzero answer from `add_existing_class` settles the matter: positive means the class was
// already there and was added to the module, negative means failure. Only zero goes on to define
// the class.
bool register_iceberg_table(PyObject* module) {
  if (int added = add_existing_class<PyTable>(module, "Table")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    // No constructor is defined, so calling `Table()` from Python fails; instances come from the
    // class methods or from `table_into_python`.
    nb::class_<PyTable> cls(nb::handle(module), "Table", nb::type_slots(g_table_slots),
                            "An Iceberg table reached entirely through one container handle.");
    // Stored before the methods are attached, so the type is known by the time one of them can
    // wrap a table.
    g_table_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // The chain stops at the first step that fails, and the false result is what reports the
    // failed registration. The read methods come from a table of their own and land on the same
    // class.
    return add_methods(cls.ptr(), g_table_methods) && add_methods(cls.ptr(), table_read_methods()) &&
           add_getsets(cls.ptr(), g_table_getsets) &&
           set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py::iceberg
