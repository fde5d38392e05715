/*
 * Gives seven read-only core values a Python class each: partition fields and specs, snapshots,
 * scan and compaction counts, manifest rows and data-file descriptions. A core value enters
 * through one of the exported conversion functions near the end, is placed in a `Boxed` instance
 * by `wrap`, and is read back through `value_of`. Comparison, hashing and copying are shared
 * templates, while pickling takes one of three forms: a JSON document, a row of counts, or a state
 * dict. `register_iceberg_values` has to run first, because it fills the `g_type` pointers that
 * `wrap` and the comparisons depend on.
 */
#include "iceberg/values.h"

#include <nanobind/nanobind.h>

#include <compare>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "iceberg/raisers.h"
#include "iceberg/schema_field.h"
#include "iceberg/table_metadata.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "scalar/scalar.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "uri/classes.h"
#include "datatype/hash_sink.h"
#include "iceberg/manifest/entries.h"

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

// Every class holds one core value and never changes it, so no borrow flag.
template <class V>
struct Boxed {
  // Set once by `wrap` and not written afterwards, which is what lets `value_of` hand out plain
  // references and `copy_of` read without a lock.
  V value;
};

// One pointer per boxed type, null until `add_class` creates the class. It holds no reference of
// its own and is read by `wrap`, `richcompare` and `partition_spec_from_python`.
template <class V>
PyTypeObject* g_type = nullptr;

// Only declared here, so a boxed type needs its own specialisation to build. The name is used for
// registration, for the repr of the JSON classes and in the error `wrap` raises, so changing one
// changes that repr text as well.
template <class V>
const char* class_name();
template <>
const char* class_name<ice::PartitionField>() { return "PartitionField"; }
template <>
const char* class_name<ice::PartitionSpec>() { return "PartitionSpec"; }
template <>
const char* class_name<ice::Snapshot>() { return "Snapshot"; }
template <>
const char* class_name<ice::ScanPlan>() { return "ScanPlan"; }
template <>
const char* class_name<ice::Compaction>() { return "Compaction"; }
template <>
const char* class_name<ice::manifest::ManifestFile>() { return "ManifestFile"; }
template <>
const char* class_name<ice::manifest::DataFile>() { return "DataFile"; }

// The stable hash of a value: its own member, else the feed's digest.
template <class V>
std::uint64_t stable_of(const V& value) {
  // Chosen at compile time: a type with a `stable_hash()` member uses it. Giving a type such a
  // member later changes its hashes unless both ways agree.
  if constexpr (requires { value.stable_hash(); }) {
    return value.stable_hash();
  } else {
    return ::tessmar::stable_hash(value);
  }
}

// Makes no type check: the object must be an instance of the class registered for `V`. Slots and
// methods get that from Python, and other objects have to pass `PyObject_TypeCheck` first. The
// reference lives only as long as the object.
template <class V>
const V& value_of(PyObject* self) {
  return nb::inst_ptr<Boxed<V>>(self)->value;
}

// Moves the value into a new instance and returns a new reference, or null with an error set.
// Calling it before `register_iceberg_values` gives a RuntimeError that names the class, for
// example "the Snapshot class is not registered", where a null type pointer would otherwise go to
// `new_instance`.
template <class V>
PyObject* wrap(V value) {
  if (g_type<V> == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "the %s class is not registered", class_name<V>());
    return nullptr;
  }
  return new_instance<Boxed<V>>(g_type<V>, Boxed<V>{std::move(value)});
}

// The general case expects the core type to have a static `compare`; the specialisations below
// serve types whose order is reached another way. All give a strong ordering, so that one
// comparison can answer all six operators.
template <class V>
std::strong_ordering order_of(const V& a, const V& b) {
  return V::compare(a, b);
}
// Compares count by count from the left, and the first difference decides: (900, 3, 5, 2, 1) sorts
// before (900, 4, 0, 0, 0), since the record counts tie and 3 is below 4. `std::tie` builds tuples
// of references, so nothing is copied.
template <>
std::strong_ordering order_of(const ice::ScanPlan& a, const ice::ScanPlan& b) {
  return std::tie(a.record_count, a.files_planned, a.files_skipped, a.manifests_read, a.manifests_skipped) <=>
         std::tie(b.record_count, b.files_planned, b.files_skipped, b.manifests_read, b.manifests_skipped);
}
template <>
std::strong_ordering order_of(const ice::Compaction& a, const ice::Compaction& b) {
  return a <=> b;
}
template <>
std::strong_ordering order_of(const ice::manifest::DataFile& a, const ice::manifest::DataFile& b) {
  return ice::manifest::DataFile::cmp(a, b);
}

// Returns NotImplemented for an object of another class, so Python tries the other operand and
// then falls back: == compares identity and < raises TypeError. The operator codes run from Py_LT
// (0) to Py_GE (5), which is what the range test relies on. A subclass instance passes the type
// check.
template <class V>
PyObject* richcompare(PyObject* self, PyObject* other, int op) {
  if (op < Py_LT || op > Py_GE || !PyObject_TypeCheck(other, g_type<V>)) Py_RETURN_NOTIMPLEMENTED;
  return PyBool_FromLong(order_holds(op, order_of(value_of<V>(self), value_of<V>(other))));
}

// Python requires equal objects to have equal hashes, so the stable hash may depend only on what
// `order_of` compares. `python_hash` turns the unsigned 64-bit value into the signed type the slot
// returns.
template <class V>
Py_hash_t hash_slot(PyObject* self) {
  return python_hash(stable_of(value_of<V>(self)));
}

// Gives the full unsigned 64-bit number, whereas `hash()` gives what `python_hash` makes of it;
// the two can therefore differ for one object.
template <class V>
PyObject* stable_hash_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return PyLong_FromUnsignedLongLong(stable_of(value_of<V>(self)));
  });
}

// Copies the core value into a new instance instead of returning the same one. Both `__copy__` and
// `__deepcopy__` are built on it, since the box holds one core value and a copy of that is already
// complete.
template <class V>
PyObject* copy_of(PyObject* self) {
  return wrap<V>(value_of<V>(self));
}

// ---- the JSON-valued classes: pickled and shown through `from_json` ----

template <class V>
Result<Scalar> json_of(const V& value, PyObject* self);

template <>
Result<Scalar> json_of(const ice::PartitionField& field, PyObject*) {
  return field.to_json();
}
template <>
Result<Scalar> json_of(const ice::PartitionSpec& spec, PyObject*) {
  return spec.to_json();
}

// The version `repr` and pickling write a snapshot at: a sequence number
// only exists from version 2 on, direct manifests only in version 1.
ice::FormatVersion shown_version(const ice::Snapshot& snapshot) {
  // The test is for presence, so a sequence number of 0 still selects V3. A snapshot without one
  // is written as V1, where direct manifest locations can be kept.
  return snapshot.sequence_number ? ice::FormatVersion::V3 : ice::FormatVersion::V1;
}
template <>
Result<Scalar> json_of(const ice::Snapshot& snapshot, PyObject*) {
  return ice::Snapshot::to_json(snapshot, shown_version(snapshot));
}

// The road from a boxed value to plain Python data, used by the shared `into_json`, by `json_repr`
// and by `json_reduce`. A value the core cannot render raises ValueError, so even `repr` can fail
// on it. The result is a new reference.
template <class V>
PyObject* json_python(PyObject* self) {
  Result<Scalar> json = json_of(value_of<V>(self), self);
  if (!json.ok()) return raise_as_value_error(json.error());
  return scalar::scalar_to_python(*json);
}

// The reading half of `json_of`: a class pickled as JSON needs both, and what one writes the other
// must accept, or a pickled value cannot be loaded.
template <class V>
Result<V> read_json(const Scalar& document);
template <>
Result<ice::PartitionField> read_json(const Scalar& document) {
  return ice::PartitionField::from_json(document, false, 0);
}
template <>
Result<ice::PartitionSpec> read_json(const Scalar& document) {
  return ice::PartitionSpec::from_json(document);
}
template <>
Result<ice::Snapshot> read_json(const Scalar& document) {
  return ice::Snapshot::from_json(document);
}

// Goes from Python data to a `Scalar`, then to the core value, then into a box. The class it is
// called on is ignored, so a call through a subclass still gives the registered base class. The
// first failing stage ends the call; an error from the core reader becomes a ValueError.
template <class V>
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_json", {"document"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Scalar document;
    if (!value_from_python(a[0], &document)) return nullptr;
    Result<V> read = read_json<V>(document);
    if (!read.ok()) return raise_as_value_error(read.error());
    return wrap<V>(std::move(read).value());
  });
}

// Serves partition fields and specs; `Snapshot` has a method of its own because its JSON depends
// on a format version.
template <class V>
PyObject* into_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_json", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return json_python<V>(self);
  });
}

// The text is the class name, `.from_json(` and the repr of the JSON data, so evaluating it with
// the class in scope reads the value back. It shows the same document that pickling stores.
template <class V>
PyObject* json_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    nb::object json = nb::steal(json_python<V>(self));
    if (!json.is_valid()) return nullptr;
    return PyUnicode_FromFormat("%s.from_json(%R)", class_name<V>(), json.ptr());
  });
}

// Answers pickle's two-part form, a callable and its arguments. The callable is `from_json`
// fetched from the object's type, hence already bound to the class.
template <class V>
PyObject* json_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    nb::object reader = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_json"));
    if (!reader.is_valid()) return nullptr;
    nb::object json = nb::steal(json_python<V>(self));
    if (!json.is_valid()) return nullptr;
    // The document is wrapped in a one-item tuple because pickle spreads this tuple over the call
    // to `from_json`, which takes one argument. `PyTuple_Pack` takes references of its own, so the
    // `nb::object` holders can drop theirs.
    nb::object state = nb::steal(PyTuple_Pack(1, json.ptr()));
    if (!state.is_valid()) return nullptr;
    return PyTuple_Pack(2, reader.ptr(), state.ptr());
  });
}

// An absent value becomes None and a stored 0 stays 0, so Python can tell a missing number from
// zero.
PyObject* optional_int(const std::optional<std::int64_t>& value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromLongLong(*value);
}

// An empty text is still a `str`; only an absent one is None.
PyObject* optional_text(const std::optional<std::string>& value) {
  if (!value) Py_RETURN_NONE;
  return to_str(*value);
}

// ---- PartitionField ----

using ice::PartitionField;
using ice::PartitionSpec;

PyObject* field_name(PyObject* self, void*) {
  return guard([&] { return to_str(value_of<PartitionField>(self).name); });
}
PyObject* field_transform(PyObject* self, void*) {
  return guard([&] { return to_str(ice::partition::transform_text(value_of<PartitionField>(self).transform)); });
}
PyObject* field_source_id(PyObject* self, void*) { return PyLong_FromLong(value_of<PartitionField>(self).source_id); }
PyObject* field_field_id(PyObject* self, void*) { return PyLong_FromLong(value_of<PartitionField>(self).field_id); }

// `METH_CLASS` makes Python pass the class as the first argument, the one `from_json` leaves
// unnamed. The all-null entry ends the table.
PyMethodDef g_field_methods[] = {
    method_def("from_json", from_json<PartitionField>,
               "from_json($cls, document)\n--\n\nRead one native partition-field JSON value.", METH_CLASS),
    method_def("into_json", into_json<PartitionField>,
               "into_json($self)\n--\n\nReturn the native partition-field JSON value as natural Python data."),
    method_def("stable_hash", stable_hash_method<PartitionField>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the field."),
    method_def("__reduce__", json_reduce<PartitionField>, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<PartitionField>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<PartitionField>>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The null in the setter position makes each attribute read-only; assigning to one raises
// AttributeError. The texts become the attributes' docstrings.
PyGetSetDef g_field_getsets[] = {
    {"name", field_name, nullptr, "The partition column's name, which is also its directory prefix.", nullptr},
    {"transform", field_transform, nullptr, "The transform's Iceberg name, such as `identity` or `bucket[16]`.",
     nullptr},
    {"source_id", field_source_id, nullptr, "The identifier of the schema field this partitions on.", nullptr},
    {"field_id", field_field_id, nullptr, "The identifier of the partition field itself.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hash and comparison are given together: a type with `tp_richcompare` and no `tp_hash` would be
// unhashable in Python. With no `tp_str` here, `str()` falls back to the repr.
PyType_Slot g_field_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(json_repr<PartitionField>)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<PartitionField>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<PartitionField>)},
    {0, nullptr},
};

// ---- PartitionSpec ----

PyObject* spec_unpartitioned(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("unpartitioned", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // Relies on a default-built spec having no fields, which is what `is_unpartitioned` tests.
    return wrap(PartitionSpec{});
  });
}

// `spec_id` is keyword-only, as the pair 2, 2 says: two arguments required and two allowed by
// position.
PyObject* spec_identity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("identity", {"schema", "columns", "spec_id"}, 2, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int32_t spec_id = 0;
    // Only a missing `spec_id` gives 0. An explicit None is not a null slot, so it goes to the
    // integer conversion like any other object. This conversion runs ahead of the schema and the
    // columns, so its error is reported first.
    if (a[2] != nullptr && !host::integer_argument(a[2], "spec_id", &spec_id)) return nullptr;
    std::optional<Field> schema = extract_schema_field(a[0], "row");
    if (!schema) return nullptr;
    std::vector<std::string> columns;
    if (!host::extract_string_list(a[1], &columns, "columns")) return nullptr;
    Result<PartitionSpec> spec = PartitionSpec::identity(*schema, columns, spec_id);
    if (!spec.ok()) return raise_as_value_error(spec.error());
    return wrap(std::move(spec).value());
  });
}

PyObject* spec_is_unpartitioned(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("is_unpartitioned", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return PyBool_FromLong(value_of<PartitionSpec>(self).fields().empty());
  });
}

PyObject* spec_spec_id(PyObject* self, void*) { return PyLong_FromLong(value_of<PartitionSpec>(self).spec_id()); }

// Builds a new list on each access and copies each field into a box of its own, so changing the
// list leaves the spec alone.
PyObject* spec_fields(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const std::vector<PartitionField>& fields = value_of<PartitionSpec>(self).fields();
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // `PyList_SET_ITEM` takes over the item's reference, so a stored item is not released here.
      // If a later `wrap` fails, dropping `list` frees the items already placed; the slots still
      // null are skipped.
      PyObject* item = wrap(fields[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release().ptr();
  });
}

// Gives `len(spec)` the number of fields. As the class defines no truth slot, Python also uses the
// length for truth, so an unpartitioned spec counts as false in an `if`; Python code that means
// "no spec given" has to compare with None.
Py_ssize_t spec_len(PyObject* self) { return static_cast<Py_ssize_t>(value_of<PartitionSpec>(self).fields().size()); }

PyMethodDef g_spec_methods[] = {
    method_def("from_json", from_json<PartitionSpec>,
               "from_json($cls, document)\n--\n\nRead one native partition-spec JSON value.", METH_CLASS),
    method_def("unpartitioned", spec_unpartitioned,
               "unpartitioned($cls)\n--\n\nThe unpartitioned spec, which every table has as spec zero.", METH_CLASS),
    method_def("identity", spec_identity,
               "identity($cls, schema, columns, *, spec_id=0)\n--\n\n"
               "Partition on the named columns' values, unchanged.\n\n"
               "Each column is a top-level column of the schema carrying a PARQUET:field_id; the partition "
               "fields are numbered from 1000 in column order.",
               METH_CLASS),
    method_def("is_unpartitioned", spec_is_unpartitioned,
               "is_unpartitioned($self)\n--\n\nWhether the spec partitions on nothing."),
    method_def("into_json", into_json<PartitionSpec>,
               "into_json($self)\n--\n\nReturn the native partition-spec JSON value as natural Python data."),
    method_def("stable_hash", stable_hash_method<PartitionSpec>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the spec."),
    method_def("__reduce__", json_reduce<PartitionSpec>, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<PartitionSpec>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<PartitionSpec>>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_spec_getsets[] = {
    {"spec_id", spec_spec_id, nullptr, "The identifier of this spec within the table.", nullptr},
    {"fields", spec_fields, nullptr, "The partition columns, in the order they nest as directories.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_spec_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(json_repr<PartitionSpec>)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<PartitionSpec>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<PartitionSpec>)},
    {Py_mp_length, reinterpret_cast<void*>(spec_len)},
    {0, nullptr},
};

// ---- Snapshot ----

using ice::Snapshot;

// Unlike `repr` and pickling, which pick the version from the snapshot, this renders at the
// version the caller names, 3 by default. A snapshot without a sequence number is thus pickled as
// V1, while a plain `into_json()` asks for version 3.
PyObject* snapshot_into_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_json", {"version"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t version = 3;
    if (a[0] != nullptr && !host::integer_argument(a[0], "version", &version)) return nullptr;
    // The number is read 64 bits wide and checked before it becomes a `FormatVersion`, so a number
    // the check refuses raises ValueError instead of being cast to an enumerator.
    Result<ice::FormatVersion> checked = ice::metadata::check_format_version(version);
    if (!checked.ok()) return raise_as_value_error(checked.error());
    Result<Scalar> json = Snapshot::to_json(value_of<Snapshot>(self), *checked);
    if (!json.ok()) return raise_as_value_error(json.error());
    return scalar::scalar_to_python(*json);
  });
}

const Snapshot& snap(PyObject* self) { return value_of<Snapshot>(self); }

PyObject* snapshot_id(PyObject* self, void*) { return PyLong_FromLongLong(snap(self).snapshot_id); }
PyObject* snapshot_parent(PyObject* self, void*) { return optional_int(snap(self).parent_snapshot_id); }
PyObject* snapshot_sequence(PyObject* self, void*) { return optional_int(snap(self).sequence_number); }
PyObject* snapshot_timestamp(PyObject* self, void*) { return PyLong_FromLongLong(snap(self).timestamp_ms); }
PyObject* snapshot_manifest_list(PyObject* self, void*) {
  return guard([&] { return to_str(snap(self).manifest_list); });
}
// None and the empty tuple are different answers: None means the snapshot carries no direct
// manifest locations at all, an empty tuple that the field is present with no entries.
PyObject* snapshot_manifests(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const auto& manifests = snap(self).manifests;
    if (!manifests) Py_RETURN_NONE;
    nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(manifests->size())));
    if (!tuple.is_valid()) return nullptr;
    for (std::size_t i = 0; i < manifests->size(); ++i) {
      PyObject* item = to_str((*manifests)[i]);
      if (item == nullptr) return nullptr;
      // The tuple takes the item's reference. A failed `to_str` returns early, and dropping
      // `tuple` releases what was already stored.
      PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release().ptr();
  });
}
PyObject* snapshot_operation(PyObject* self, void*) {
  return guard([&] { return to_str(snap(self).operation()); });
}
// The id is tested for presence, so schema 0 is returned as 0.
PyObject* snapshot_schema_id(PyObject* self, void*) {
  const auto& id = snap(self).schema_id;
  if (!id) Py_RETURN_NONE;
  return PyLong_FromLong(*id);
}
PyObject* snapshot_key_id(PyObject* self, void*) {
  return guard([&] { return optional_text(snap(self).encryption_key_id); });
}
PyObject* snapshot_first_row_id(PyObject* self, void*) { return optional_int(snap(self).first_row_id); }
PyObject* snapshot_added_rows(PyObject* self, void*) { return optional_int(snap(self).added_rows); }
// Fills a new dict on each access, so edits to it do not reach the snapshot.
PyObject* snapshot_summary(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    nb::object dict = nb::steal(PyDict_New());
    if (!dict.is_valid()) return nullptr;
    for (const auto& [key, value] : snap(self).summary) {
      nb::object k = nb::steal(to_str(key));
      nb::object v = nb::steal(to_str(value));
      // Both strings are checked before the insert, because `PyDict_SetItem` must not be given
      // null. It takes references of its own, so `k` and `v` still release theirs, unlike the
      // tuple and list stores above.
      if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
    }
    return dict.release().ptr();
  });
}

PyMethodDef g_snapshot_methods[] = {
    method_def("from_json", from_json<Snapshot>, "from_json($cls, document)\n--\n\nRead one native snapshot JSON value.",
               METH_CLASS),
    method_def("into_json", snapshot_into_json,
               "into_json($self, version=3)\n--\n\nReturn the native snapshot JSON value for one Iceberg format "
               "version."),
    method_def("stable_hash", stable_hash_method<Snapshot>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the snapshot."),
    method_def("__reduce__", json_reduce<Snapshot>, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<Snapshot>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<Snapshot>>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_snapshot_getsets[] = {
    {"snapshot_id", snapshot_id, nullptr, "The identifier of this snapshot, unique within the table.", nullptr},
    {"parent_snapshot_id", snapshot_parent, nullptr, "The snapshot this one was produced from, when there was one.",
     nullptr},
    {"sequence_number", snapshot_sequence, nullptr, "The commit order, absent in v1 tables.", nullptr},
    {"timestamp_ms", snapshot_timestamp, nullptr, "When the commit happened, in milliseconds since the Unix epoch.",
     nullptr},
    {"manifest_list", snapshot_manifest_list, nullptr,
     "The location of the manifest list this snapshot's manifests are in.", nullptr},
    {"manifests", snapshot_manifests, nullptr, "Direct manifest locations carried by a v1 snapshot.", nullptr},
    {"operation", snapshot_operation, nullptr, "What the commit did, defaulting to `append`.", nullptr},
    {"schema_id", snapshot_schema_id, nullptr, "The schema in effect when the snapshot was written.", nullptr},
    {"encryption_key_id", snapshot_key_id, nullptr, "V3 encryption key used by this snapshot, when encrypted.",
     nullptr},
    {"first_row_id", snapshot_first_row_id, nullptr, "First row identifier assigned by a v3 snapshot.", nullptr},
    {"added_rows", snapshot_added_rows, nullptr, "Rows added by a v3 snapshot.", nullptr},
    {"summary", snapshot_summary, nullptr, "Everything the commit recorded about itself.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_snapshot_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(json_repr<Snapshot>)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<Snapshot>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<Snapshot>)},
    {0, nullptr},
};

// ---- ScanPlan and Compaction: counts pickled through `_from_pickle` ----

using ice::Compaction;
using ice::ScanPlan;

// The counterpart of `plan_reduce` and `plan_repr`, which both give the five counts in this order.
// All five are required, so a pickle with fewer does not load.
PyObject* plan_from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(
        "_from_pickle", {"record_count", "files_planned", "files_skipped", "manifests_read", "manifests_skipped"}, 5);
    Args<5> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ScanPlan plan;
    // Each count is converted straight into its field, so the field's own type decides what is
    // accepted. The first failure ends the chain; the half-filled plan is a local and is dropped.
    if (!host::integer_argument(a[0], "record_count", &plan.record_count) ||
        !host::integer_argument(a[1], "files_planned", &plan.files_planned) ||
        !host::integer_argument(a[2], "files_skipped", &plan.files_skipped) ||
        !host::integer_argument(a[3], "manifests_read", &plan.manifests_read) ||
        !host::integer_argument(a[4], "manifests_skipped", &plan.manifests_skipped)) {
      return nullptr;
    }
    return wrap(plan);
  });
}

PyObject* plan_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const ScanPlan& p = value_of<ScanPlan>(self);
    // In the format, L reads a `long long` and K an `unsigned long long`; the casts are needed
    // because a variadic call does not convert to the width the format expects. ScanPlan{900, 3,
    // 5, 2, 1} gives the tuple (900, 3, 5, 2, 1).
    return reduce_with_from_pickle(self, Py_BuildValue("(LKKKK)", static_cast<long long>(p.record_count),
                                                       static_cast<unsigned long long>(p.files_planned),
                                                       static_cast<unsigned long long>(p.files_skipped),
                                                       static_cast<unsigned long long>(p.manifests_read),
                                                       static_cast<unsigned long long>(p.manifests_skipped)));
  });
}

// Prints a call that rebuilds the report, such as ScanPlan._from_pickle(900, 3, 5, 2, 1). The
// numbers are positional, so their order must follow `plan_from_pickle`.
PyObject* plan_repr(PyObject* self) {
  return guard([&] {
    const ScanPlan& p = value_of<ScanPlan>(self);
    return to_str("ScanPlan._from_pickle(" + std::to_string(p.record_count) + ", " + std::to_string(p.files_planned) +
                  ", " + std::to_string(p.files_skipped) + ", " + std::to_string(p.manifests_read) + ", " +
                  std::to_string(p.manifests_skipped) + ")");
  });
}

// The record count is handled as a signed number and the four counts after it as unsigned, which
// decides the CPython constructor each getter uses.
PyObject* plan_record_count(PyObject* self, void*) { return PyLong_FromLongLong(value_of<ScanPlan>(self).record_count); }
PyObject* plan_files_planned(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(value_of<ScanPlan>(self).files_planned);
}
PyObject* plan_files_skipped(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(value_of<ScanPlan>(self).files_skipped);
}
PyObject* plan_manifests_read(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(value_of<ScanPlan>(self).manifests_read);
}
PyObject* plan_manifests_skipped(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(value_of<ScanPlan>(self).manifests_skipped);
}

// `METH_STATIC` calls `_from_pickle` without a class, so the result is a `ScanPlan` whatever it
// was called through.
PyMethodDef g_plan_methods[] = {
    method_def("_from_pickle", plan_from_pickle,
               "_from_pickle(record_count, files_planned, files_skipped, manifests_read, manifests_skipped)\n--\n\n"
               "Rebuild the complete count report without planning a scan.",
               METH_STATIC),
    method_def("stable_hash", stable_hash_method<ScanPlan>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the five counts."),
    method_def("__reduce__", plan_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<ScanPlan>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<ScanPlan>>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_plan_getsets[] = {
    {"record_count", plan_record_count, nullptr, "The rows the planned files hold, as the manifests counted them.",
     nullptr},
    {"files_planned", plan_files_planned, nullptr, "How many data files the scan will open.", nullptr},
    {"files_skipped", plan_files_skipped, nullptr, "How many live data files the metadata let the scan leave closed.",
     nullptr},
    {"manifests_read", plan_manifests_read, nullptr, "How many manifests had to be opened to plan the scan.", nullptr},
    {"manifests_skipped", plan_manifests_skipped, nullptr,
     "How many manifests the manifest-list summaries alone ruled out.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_plan_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(plan_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<ScanPlan>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<ScanPlan>)},
    {0, nullptr},
};

// Works like `plan_from_pickle` with three required counts, in the order `compaction_reduce` and
// `compaction_repr` write them.
PyObject* compaction_from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"files_before", "files_after", "bytes_rewritten"}, 3);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Compaction c;
    if (!host::integer_argument(a[0], "files_before", &c.files_before) ||
        !host::integer_argument(a[1], "files_after", &c.files_after) ||
        !host::integer_argument(a[2], "bytes_rewritten", &c.bytes_rewritten)) {
      return nullptr;
    }
    return wrap(c);
  });
}

PyObject* compaction_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const Compaction& c = value_of<Compaction>(self);
    // Two unsigned counts and one signed byte total, hence KKL: 12 files replaced by 2, with a
    // recorded size of 4096 bytes, pickle as (12, 2, 4096).
    return reduce_with_from_pickle(self, Py_BuildValue("(KKL)", static_cast<unsigned long long>(c.files_before),
                                                       static_cast<unsigned long long>(c.files_after),
                                                       static_cast<long long>(c.bytes_rewritten)));
  });
}

PyObject* compaction_repr(PyObject* self) {
  return guard([&] {
    const Compaction& c = value_of<Compaction>(self);
    return to_str("Compaction._from_pickle(" + std::to_string(c.files_before) + ", " + std::to_string(c.files_after) +
                  ", " + std::to_string(c.bytes_rewritten) + ")");
  });
}

PyObject* compaction_files_before(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(value_of<Compaction>(self).files_before);
}
PyObject* compaction_files_after(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(value_of<Compaction>(self).files_after);
}
PyObject* compaction_bytes_rewritten(PyObject* self, void*) {
  return PyLong_FromLongLong(value_of<Compaction>(self).bytes_rewritten);
}

PyMethodDef g_compaction_methods[] = {
    method_def("_from_pickle", compaction_from_pickle,
               "_from_pickle(files_before, files_after, bytes_rewritten)\n--\n\n"
               "Rebuild a compaction report from its three counts.",
               METH_STATIC),
    method_def("stable_hash", stable_hash_method<Compaction>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the three counts."),
    method_def("__reduce__", compaction_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<Compaction>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<Compaction>>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_compaction_getsets[] = {
    {"files_before", compaction_files_before, nullptr, "How many live data files were read and replaced.", nullptr},
    {"files_after", compaction_files_after, nullptr, "How many data files the rewrite produced in their place.",
     nullptr},
    {"bytes_rewritten", compaction_bytes_rewritten, nullptr, "The recorded size of the replaced files, in bytes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both text slots name the same function, so `str()` and `repr()` give the same rebuilding call.
PyType_Slot g_compaction_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(compaction_repr)},
    {Py_tp_str, reinterpret_cast<void*>(compaction_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<Compaction>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<Compaction>)},
    {0, nullptr},
};

// ---- ManifestFile: pickled through a state dict read key by key ----

using ice::manifest::ManifestFile;
using ice::manifest::PartitionFieldSummary;

// Gives None for a number that was not recorded; 0 stays 0.
PyObject* optional_i32(const std::optional<std::int32_t>& value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromLong(*value);
}

// The length is passed along, so zero bytes inside the value are kept. An empty value gives an
// empty `bytes` and only an absent one None; `optional_bytes_of` restores the same difference.
PyObject* optional_bytes(const std::optional<std::string>& value) {
  if (!value) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(value->data(), static_cast<Py_ssize_t>(value->size()));
}

// Three answers: True, False, or None when the flag was not recorded.
PyObject* optional_bool(const std::optional<bool>& value) {
  if (!value) Py_RETURN_NONE;
  return PyBool_FromLong(*value);
}

// Writes each summary as a tuple of four: contains null, contains NaN, lower bound, upper bound. A
// summary without nulls whose other parts are absent becomes (False, None, None, None).
// `summaries_of` reads the same positions, so the two change together. The tuples serve both the
// `partitions` attribute and the pickle state.
PyObject* summaries_python(const std::vector<PartitionFieldSummary>& partitions) {
  nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(partitions.size())));
  if (!tuple.is_valid()) return nullptr;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    const PartitionFieldSummary& p = partitions[i];
    nb::object nan = nb::steal(optional_bool(p.contains_nan));
    nb::object lower = nb::steal(optional_bytes(p.lower_bound));
    nb::object upper = nb::steal(optional_bytes(p.upper_bound));
    if (!nan.is_valid() || !lower.is_valid() || !upper.is_valid()) return nullptr;
    // `PyTuple_Pack` takes a reference to each item, so True and False may be passed as borrowed
    // and the three holders still release theirs. The finished item is then given away to the
    // outer tuple.
    PyObject* item = PyTuple_Pack(4, p.contains_null ? Py_True : Py_False, nan.ptr(), lower.ptr(), upper.ptr());
    if (item == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release().ptr();
}

// The full state behind pickling and `repr`. `manifest_from_pickle` demands each key written here,
// so a new field needs a line in both. The keys `manifest_path` and `manifest_length` appear in
// Python as the attributes `path` and `length`.
PyObject* manifest_state(const ManifestFile& m) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Owns the item it is given: the dict takes its own reference, so the one passed in is dropped
  // whether or not the insert worked. A null item means its constructor failed with an error set,
  // and is only reported as false.
  const auto put = [&](const char* key, PyObject* item) {
    if (item == nullptr) return false;
    const int rc = PyDict_SetItemString(dict.ptr(), key, item);
    Py_DECREF(item);
    return rc == 0;
  };
  // `&&` stops at the first failure, and the argument of a later `put` is not even evaluated, so
  // no CPython constructor runs with an error pending and no new object is left without an owner.
  const bool ok = put("manifest_path", to_str(m.path)) && put("manifest_length", PyLong_FromLongLong(m.length)) &&
                  put("partition_spec_id", PyLong_FromLong(m.partition_spec_id)) &&
                  put("content", PyLong_FromLong(static_cast<long>(m.content))) &&
                  put("sequence_number", PyLong_FromLongLong(m.sequence_number)) &&
                  put("min_sequence_number", PyLong_FromLongLong(m.min_sequence_number)) &&
                  put("added_snapshot_id", PyLong_FromLongLong(m.added_snapshot_id)) &&
                  put("added_files_count", optional_i32(m.added_files_count)) &&
                  put("existing_files_count", optional_i32(m.existing_files_count)) &&
                  put("deleted_files_count", optional_i32(m.deleted_files_count)) &&
                  put("added_rows_count", optional_int(m.added_rows_count)) &&
                  put("existing_rows_count", optional_int(m.existing_rows_count)) &&
                  put("deleted_rows_count", optional_int(m.deleted_rows_count)) &&
                  put("partitions", summaries_python(m.partitions)) &&
                  put("key_metadata", optional_bytes(m.key_metadata)) && put("first_row_id", optional_int(m.first_row_id));
  if (!ok) return nullptr;
  return dict.release().ptr();
}

// Bytes from `bytes`, `bytearray` or a sequence of integers 0 to 255; a
// `str` is refused.
bool bytes_of(PyObject* o, std::string* out) {
  // Both buffer types are copied by length, so `out` does not depend on the Python object
  // afterwards. The `std::string` serves as a byte container, with no encoding implied.
  if (PyBytes_Check(o)) {
    out->assign(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
    return true;
  }
  if (PyByteArray_Check(o)) {
    out->assign(PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o)));
    return true;
  }
  // A `str` is itself a sequence and would pass `PySequence_Fast`, only to fail on its first
  // character, or to be read as no bytes at all when empty. Testing first gives one error for
  // both.
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  // Gives back a list or tuple as it is and copies another iterable into a list, so the loop can
  // index it. Items are borrowed from `seq`, which has to stay alive through the loop.
  nb::object seq = nb::steal(PySequence_Fast(o, "expected bytes or a sequence of integers"));
  if (!seq.is_valid()) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The 8-bit target sets the range: [1, 255] gives the bytes 0x01 and 0xFF, while 256 or -1 is
    // refused. `bytes` is moved out only after the last item, so a failure leaves `out` as it was.
    std::uint8_t b = 0;
    if (!host::integer(PySequence_Fast_GET_ITEM(seq.ptr(), i), &b)) return false;
    bytes.push_back(static_cast<char>(b));
  }
  *out = std::move(bytes);
  return true;
}

// None clears the target and succeeds; anything else must convert through `bytes_of`. The value is
// assigned only after success, so a failure leaves `out` as it was.
bool optional_bytes_of(PyObject* o, std::optional<std::string>* out) {
  if (o == Py_None) {
    out->reset();
    return true;
  }
  std::string bytes;
  if (!bytes_of(o, &bytes)) return false;
  *out = std::move(bytes);
  return true;
}

// `T` is taken from the target, so the field's width decides which numbers fit: a file count is
// read as 32 bits and a row count as 64. None clears the target.
template <class T>
bool optional_integer(PyObject* o, std::optional<T>* out) {
  if (o == Py_None) {
    out->reset();
    return true;
  }
  T v{};
  if (!host::integer(o, &v)) return false;
  *out = v;
  return true;
}

// The inverse of `summaries_python`. The outer object may be any iterable except a text, but each
// summary itself has to be a tuple of exactly four. Results gather in a local vector, so one bad
// summary leaves `out` untouched.
bool summaries_of(PyObject* o, std::vector<PartitionFieldSummary>* out) {
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  nb::object seq = nb::steal(PySequence_Fast(o, "expected a sequence of partition summaries"));
  if (!seq.is_valid()) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::vector<PartitionFieldSummary> summaries;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    // The type and size are settled here because `PyTuple_GET_ITEM` below does no checks of its
    // own.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 4) {
      PyErr_Format(PyExc_TypeError, "expected a partition summary tuple of 4 items, got %s",
                   Py_TYPE(item)->tp_name);
      return false;
    }
    PartitionFieldSummary summary;
    PyObject* null = PyTuple_GET_ITEM(item, 0);
    PyObject* nan = PyTuple_GET_ITEM(item, 1);
    // Only real booleans pass; 0 and 1 are refused. That makes the comparison with Py_True below
    // sufficient, since True is a single object.
    if (!PyBool_Check(null) || (nan != Py_None && !PyBool_Check(nan))) {
      PyErr_SetString(PyExc_TypeError, "expected bool contains_null and bool or None contains_nan");
      return false;
    }
    summary.contains_null = null == Py_True;
    // For None nothing is assigned, so `contains_nan` stays as a new summary has it.
    if (nan != Py_None) summary.contains_nan = nan == Py_True;
    if (!optional_bytes_of(PyTuple_GET_ITEM(item, 2), &summary.lower_bound) ||
        !optional_bytes_of(PyTuple_GET_ITEM(item, 3), &summary.upper_bound)) {
      return false;
    }
    summaries.push_back(std::move(summary));
  }
  *out = std::move(summaries);
  return true;
}

// Rebuilds a manifest row from the dict that `manifest_state` writes. A missing key is a
// ValueError from `required_state_item`; a key holding None is accepted only where the field is
// optional. Keys beyond the ones read are ignored.
PyObject* manifest_from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"state"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* state = a[0];
    // Checked first, as `required_state_item` calls a dict-only function. The comma expression
    // adds the note naming the argument and then yields null.
    if (!PyDict_Check(state)) {
      PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(state)->tp_name);
      return host::note_processing("state"), nullptr;
    }
    ManifestFile m;
    // Borrowed from `state` on each read and never released here; the dict keeps the item alive
    // while it is used.
    PyObject* v = nullptr;
    // Read in this order; the first failure ends the call.
    if (!(v = required_state_item(state, "partitions")) || !summaries_of(v, &m.partitions)) return nullptr;
    if (!(v = required_state_item(state, "manifest_path"))) return nullptr;
    // The view does not own its text, so the text is copied into the row, which outlives the call.
    std::string_view path;
    if (!host::text(v, &path)) return nullptr;
    m.path = std::string(path);
    if (!(v = required_state_item(state, "manifest_length")) || !host::integer(v, &m.length)) return nullptr;
    if (!(v = required_state_item(state, "partition_spec_id")) || !host::integer(v, &m.partition_spec_id)) {
      return nullptr;
    }
    // Read wide and then limited to 0 and 1, so a 2 raises a ValueError that quotes it, and no
    // other number is mapped onto the enum.
    std::int64_t content = 0;
    if (!(v = required_state_item(state, "content")) || !host::integer(v, &content)) return nullptr;
    if (content != 0 && content != 1) {
      return raise_as_value_error(Error(err::Codec{
          "iceberg", 0, "expected a manifest content of 0 (data) or 1 (deletes), got " + std::to_string(content)}));
    }
    m.content = content == 0 ? ice::manifest::ManifestContent::Data : ice::manifest::ManifestContent::Deletes;
    // Pairs each key with the address of its field. The reads are split over three loops because a
    // braced list holds one type only: plain 64-bit numbers here, optional 32-bit file counts
    // next, optional 64-bit row counts last.
    for (auto [key, field] : {std::pair{"sequence_number", &m.sequence_number},
                              std::pair{"min_sequence_number", &m.min_sequence_number},
                              std::pair{"added_snapshot_id", &m.added_snapshot_id}}) {
      if (!(v = required_state_item(state, key)) || !host::integer(v, field)) return nullptr;
    }
    for (auto [key, field] : {std::pair{"added_files_count", &m.added_files_count},
                              std::pair{"existing_files_count", &m.existing_files_count},
                              std::pair{"deleted_files_count", &m.deleted_files_count}}) {
      // The key must be there even when the count is unknown; `manifest_state` writes None for it.
      if (!(v = required_state_item(state, key)) || !optional_integer(v, field)) return nullptr;
    }
    for (auto [key, field] : {std::pair{"added_rows_count", &m.added_rows_count},
                              std::pair{"existing_rows_count", &m.existing_rows_count},
                              std::pair{"deleted_rows_count", &m.deleted_rows_count}}) {
      if (!(v = required_state_item(state, key)) || !optional_integer(v, field)) return nullptr;
    }
    if (!(v = required_state_item(state, "key_metadata")) || !optional_bytes_of(v, &m.key_metadata)) return nullptr;
    if (!(v = required_state_item(state, "first_row_id")) || !optional_integer(v, &m.first_row_id)) return nullptr;
    return wrap(std::move(m));
  });
}

PyObject* manifest_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyObject* state = manifest_state(value_of<ManifestFile>(self));
    if (state == nullptr) return nullptr;
    // N gives the state's reference to the new tuple without adding one, so no release follows;
    // with O the dict would leak. The tuple has one item because `_from_pickle` takes the whole
    // dict as its one argument.
    return reduce_with_from_pickle(self, Py_BuildValue("(N)", state));
  });
}

// Shows the complete state in a call to `_from_pickle`, so the text grows with the number of
// partition summaries.
PyObject* manifest_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    nb::object state = nb::steal(manifest_state(value_of<ManifestFile>(self)));
    if (!state.is_valid()) return nullptr;
    return PyUnicode_FromFormat("ManifestFile._from_pickle(%R)", state.ptr());
  });
}

PyObject* manifest_is_data(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("is_data", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return PyBool_FromLong(value_of<ManifestFile>(self).is_data());
  });
}

const ManifestFile& mf(PyObject* self) { return value_of<ManifestFile>(self); }

PyObject* mf_path(PyObject* s, void*) { return guard([&] { return to_str(mf(s).path); }); }
PyObject* mf_length(PyObject* s, void*) { return PyLong_FromLongLong(mf(s).length); }
PyObject* mf_spec_id(PyObject* s, void*) { return PyLong_FromLong(mf(s).partition_spec_id); }
// Python sees a word here, while the pickle state holds the number 0 or 1. `is_data()` picks the
// word, the same test the `is_data` method exposes.
PyObject* mf_content(PyObject* s, void*) { return to_str(mf(s).is_data() ? "data" : "deletes"); }
PyObject* mf_sequence(PyObject* s, void*) { return PyLong_FromLongLong(mf(s).sequence_number); }
PyObject* mf_min_sequence(PyObject* s, void*) { return PyLong_FromLongLong(mf(s).min_sequence_number); }
PyObject* mf_added_snapshot(PyObject* s, void*) { return PyLong_FromLongLong(mf(s).added_snapshot_id); }
PyObject* mf_added_files(PyObject* s, void*) { return optional_i32(mf(s).added_files_count); }
PyObject* mf_existing_files(PyObject* s, void*) { return optional_i32(mf(s).existing_files_count); }
PyObject* mf_deleted_files(PyObject* s, void*) { return optional_i32(mf(s).deleted_files_count); }
PyObject* mf_added_rows(PyObject* s, void*) { return optional_int(mf(s).added_rows_count); }
PyObject* mf_existing_rows(PyObject* s, void*) { return optional_int(mf(s).existing_rows_count); }
PyObject* mf_deleted_rows(PyObject* s, void*) { return optional_int(mf(s).deleted_rows_count); }
PyObject* mf_partitions(PyObject* s, void*) { return guard([&] { return summaries_python(mf(s).partitions); }); }
PyObject* mf_key_metadata(PyObject* s, void*) { return optional_bytes(mf(s).key_metadata); }
PyObject* mf_first_row_id(PyObject* s, void*) { return optional_int(mf(s).first_row_id); }

PyMethodDef g_manifest_methods[] = {
    method_def("is_data", manifest_is_data,
               "is_data($self)\n--\n\nWhether the manifest lists data files rather than delete files."),
    method_def("_from_pickle", manifest_from_pickle,
               "_from_pickle(state)\n--\n\nRebuild the complete immutable manifest-list row for pickle.", METH_STATIC),
    method_def("stable_hash", stable_hash_method<ManifestFile>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the row."),
    method_def("__reduce__", manifest_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<ManifestFile>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<ManifestFile>>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_manifest_getsets[] = {
    {"path", mf_path, nullptr, "The manifest's location, as a URI.", nullptr},
    {"length", mf_length, nullptr, "The size of the manifest in bytes.", nullptr},
    {"partition_spec_id", mf_spec_id, nullptr, "The identifier of the spec the manifest's entries were written under.",
     nullptr},
    {"content", mf_content, nullptr, "Whether the manifest lists `data` files or `deletes`.", nullptr},
    {"sequence_number", mf_sequence, nullptr, "The commit order assigned when the manifest was added.", nullptr},
    {"min_sequence_number", mf_min_sequence, nullptr, "The lowest commit order of any entry in the manifest.",
     nullptr},
    {"added_snapshot_id", mf_added_snapshot, nullptr, "The snapshot that added the manifest.", nullptr},
    {"added_files_count", mf_added_files, nullptr, "The files the manifest marks added.", nullptr},
    {"existing_files_count", mf_existing_files, nullptr, "The files the manifest marks existing.", nullptr},
    {"deleted_files_count", mf_deleted_files, nullptr, "The files the manifest marks deleted.", nullptr},
    {"added_rows_count", mf_added_rows, nullptr, "The rows in the added files.", nullptr},
    {"existing_rows_count", mf_existing_rows, nullptr, "The rows in the existing files.", nullptr},
    {"deleted_rows_count", mf_deleted_rows, nullptr, "The rows in the deleted files, when reported.", nullptr},
    {"partitions", mf_partitions, nullptr, "Partition summaries in the partition spec's field order.", nullptr},
    {"key_metadata", mf_key_metadata, nullptr, "Implementation-specific encryption metadata for the manifest file.",
     nullptr},
    {"first_row_id", mf_first_row_id, nullptr, "First row identifier assigned by a v3 manifest.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_manifest_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(manifest_repr)},
    {Py_tp_str, reinterpret_cast<void*>(manifest_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<ManifestFile>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<ManifestFile>)},
    {0, nullptr},
};

// ---- DataFile: pickled through a state dict read key by key ----

using ice::manifest::DataFile;

// Writes (field id, value) tuples in stored order and keeps repeated ids, so a pickle restores the
// vector as it was. For the pairs (1, 10) and (1, 12) this gives both, where `pairs_dict` ends
// with {1: 12}.
template <class T>
PyObject* pairs_python(const std::vector<std::pair<std::int32_t, T>>& pairs) {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    PyObject* item = nullptr;
    // Settled at compile time: bounds become `bytes`, the other statistics integers. O adds a
    // reference, so `bytes` still releases its own.
    if constexpr (std::is_same_v<T, std::string>) {
      nb::object bytes = nb::steal(
          PyBytes_FromStringAndSize(pairs[i].second.data(), static_cast<Py_ssize_t>(pairs[i].second.size())));
      if (!bytes.is_valid()) return nullptr;
      item = Py_BuildValue("(iO)", pairs[i].first, bytes.ptr());
    } else {
      item = Py_BuildValue("(iL)", pairs[i].first, static_cast<long long>(pairs[i].second));
    }
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
}

// Later pairs of one field id replace earlier ones, as a dict fills.
template <class T>
PyObject* pairs_dict(const std::vector<std::pair<std::int32_t, T>>& pairs) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Used for the attributes, which look values up by field id. The dict is new on each access, so
  // changing it does not reach the data file.
  for (const auto& [id, value] : pairs) {
    nb::object k = nb::steal(PyLong_FromLong(id));
    nb::object v;
    if constexpr (std::is_same_v<T, std::string>) {
      v = nb::steal(PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
    } else {
      v = nb::steal(PyLong_FromLongLong(value));
    }
    if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

// Widens 32-bit and 64-bit elements alike to `long long`, so one function serves both the equality
// ids and the split offsets.
template <class T>
PyObject* int_list(const std::vector<T>& values) {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyLong_FromLongLong(values[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
}

// The full state behind pickling and `repr` of a data file. `data_file_from_pickle` reads back
// each of these keys, so a field added to one has to be added to the other.
PyObject* data_file_state(const DataFile& d) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  const auto put = [&](const char* key, PyObject* item) {
    if (item == nullptr) return false;
    const int rc = PyDict_SetItemString(dict.ptr(), key, item);
    Py_DECREF(item);
    return rc == 0;
  };
  nb::object partition = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(d.partition.size())));
  if (!partition.is_valid()) return nullptr;
  for (std::size_t i = 0; i < d.partition.size(); ++i) {
    // Uses the scalar's pickle form, not the plain Python value that the `partition` attribute
    // gives, because `scalars_from_pickle_states` is what reads it back.
    PyObject* item = scalar::pickle_state(d.partition[i]);
    if (item == nullptr) return nullptr;
    PyTuple_SET_ITEM(partition.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  const auto& m = d.metrics;
  // `put` takes over one reference per item, which explains two spellings: `release()` hands over
  // the partition tuple, and `Py_NewRef` makes a reference to None to give away. If an earlier
  // `put` fails, the release is not evaluated and `partition` frees the tuple itself.
  const bool ok =
      put("content", PyLong_FromLong(static_cast<std::int32_t>(d.content))) && put("file_path", to_str(d.path)) &&
      put("mime_type", to_str(d.mime_type.as_str())) && put("partition", partition.release().ptr()) &&
      put("record_count", PyLong_FromLongLong(m.record_count)) &&
      put("file_size_in_bytes", PyLong_FromLongLong(d.file_size_in_bytes)) &&
      put("column_sizes", pairs_python(m.column_sizes)) && put("value_counts", pairs_python(m.value_counts)) &&
      put("null_value_counts", pairs_python(m.null_value_counts)) &&
      put("nan_value_counts", pairs_python(m.nan_value_counts)) && put("lower_bounds", pairs_python(m.lower_bounds)) &&
      put("upper_bounds", pairs_python(m.upper_bounds)) && put("key_metadata", optional_bytes(d.key_metadata)) &&
      put("split_offsets", int_list(m.split_offsets)) &&
      put("equality_ids", d.equality_ids ? int_list(*d.equality_ids) : Py_NewRef(Py_None)) &&
      put("sort_order_id", optional_i32(d.sort_order_id)) && put("first_row_id", optional_int(d.first_row_id)) &&
      put("referenced_data_file", optional_text(d.referenced_data_file)) &&
      put("content_offset", optional_int(d.content_offset)) &&
      put("content_size_in_bytes", optional_int(d.content_size_in_bytes));
  if (!ok) return nullptr;
  return dict.release().ptr();
}

// A sequence that is not a text, as a fast sequence; null with the error set.
PyObject* non_text_sequence(PyObject* o) {
  // Refused for the same reason as in `bytes_of`: an empty text would otherwise pass as an empty
  // list.
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return nullptr;
  }
  return PySequence_Fast(o, "expected a sequence");
}

// The inverse of `pairs_python`, keeping order and repeated ids. `T` selects whether the second
// item is read as bytes or as an integer. Each item must be a tuple of two, and `out` is replaced
// only when the whole sequence has converted.
template <class T>
bool pairs_of(PyObject* o, std::vector<std::pair<std::int32_t, T>>* out) {
  nb::object seq = nb::steal(non_text_sequence(o));
  if (!seq.is_valid()) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::vector<std::pair<std::int32_t, T>> pairs;
  pairs.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    if (!host::tuple_of_length(item, 2)) return false;
    std::pair<std::int32_t, T> pair;
    if (!host::integer(PyTuple_GET_ITEM(item, 0), &pair.first)) return false;
    if constexpr (std::is_same_v<T, std::string>) {
      if (!bytes_of(PyTuple_GET_ITEM(item, 1), &pair.second)) return false;
    } else {
      if (!host::integer(PyTuple_GET_ITEM(item, 1), &pair.second)) return false;
    }
    pairs.push_back(std::move(pair));
  }
  *out = std::move(pairs);
  return true;
}

// Sizes a local vector first and converts straight into its slots, so the width of `T` decides
// which numbers fit. A failure drops the local vector and leaves `out` as it was.
template <class T>
bool ints_of(PyObject* o, std::vector<T>* out) {
  nb::object seq = nb::steal(non_text_sequence(o));
  if (!seq.is_valid()) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::vector<T> values(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!host::integer(PySequence_Fast_GET_ITEM(seq.ptr(), i), &values[static_cast<std::size_t>(i)])) return false;
  }
  *out = std::move(values);
  return true;
}

// Rebuilds a data file from the dict of `data_file_state`, key by key in a fixed order, so with
// several bad entries the first in that order is reported: `partition` ahead of `content`,
// `content` ahead of `file_path`.
PyObject* data_file_from_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"state"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* state = a[0];
    if (!PyDict_Check(state)) {
      PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(state)->tp_name);
      return host::note_processing("state"), nullptr;
    }
    DataFile d;
    auto& m = d.metrics;
    PyObject* v = nullptr;
    if (!(v = required_state_item(state, "partition"))) return nullptr;
    {
      // Accepts any iterable of scalar states, not only the tuple written by `data_file_state`.
      // The inner block drops the iterator before the other keys are read.
      nb::object iterator = nb::steal(PyObject_GetIter(v));
      if (!iterator.is_valid() || !scalar::scalars_from_pickle_states(iterator.ptr(), &d.partition)) return nullptr;
    }
    std::int32_t content = 0;
    if (!(v = required_state_item(state, "content")) || !host::integer(v, &content)) return nullptr;
    d.content = static_cast<std::uint32_t>(content);
    std::string_view path;
    if (!(v = required_state_item(state, "file_path")) || !host::text(v, &path)) return nullptr;
    d.path = std::string(path);
    if (!(v = required_state_item(state, "mime_type"))) return nullptr;
    std::optional<MimeType> mime = uri::extract_mime_type(v);
    if (!mime) return nullptr;
    d.mime_type = *mime;
    if (!(v = required_state_item(state, "record_count")) || !host::integer(v, &m.record_count)) return nullptr;
    if (!(v = required_state_item(state, "file_size_in_bytes")) || !host::integer(v, &d.file_size_in_bytes)) {
      return nullptr;
    }
    // Four integer statistics share a type and so one loop; the two bounds below hold bytes and
    // need a list of their own. `pairs_of` takes `T` from the field pointer.
    for (auto [key, field] : {std::pair{"column_sizes", &m.column_sizes}, std::pair{"value_counts", &m.value_counts},
                              std::pair{"null_value_counts", &m.null_value_counts},
                              std::pair{"nan_value_counts", &m.nan_value_counts}}) {
      if (!(v = required_state_item(state, key)) || !pairs_of(v, field)) return nullptr;
    }
    for (auto [key, field] : {std::pair{"lower_bounds", &m.lower_bounds}, std::pair{"upper_bounds", &m.upper_bounds}}) {
      if (!(v = required_state_item(state, key)) || !pairs_of(v, field)) return nullptr;
    }
    if (!(v = required_state_item(state, "key_metadata")) || !optional_bytes_of(v, &d.key_metadata)) return nullptr;
    if (!(v = required_state_item(state, "split_offsets")) || !ints_of(v, &m.split_offsets)) return nullptr;
    if (!(v = required_state_item(state, "equality_ids"))) return nullptr;
    // None leaves the ids absent, while an empty sequence stores an empty list. `data_file_state`
    // and the `equality_ids` attribute keep that difference.
    if (v != Py_None) {
      std::vector<std::int32_t> ids;
      if (!ints_of(v, &ids)) return nullptr;
      d.equality_ids = std::move(ids);
    }
    if (!(v = required_state_item(state, "sort_order_id")) || !optional_integer(v, &d.sort_order_id)) return nullptr;
    if (!(v = required_state_item(state, "first_row_id")) || !optional_integer(v, &d.first_row_id)) return nullptr;
    if (!(v = required_state_item(state, "referenced_data_file"))) return nullptr;
    if (v != Py_None) {
      std::string_view text;
      if (!host::text(v, &text)) return nullptr;
      d.referenced_data_file = std::string(text);
    }
    if (!(v = required_state_item(state, "content_offset")) || !optional_integer(v, &d.content_offset)) return nullptr;
    if (!(v = required_state_item(state, "content_size_in_bytes")) || !optional_integer(v, &d.content_size_in_bytes)) {
      return nullptr;
    }
    // The description is moved into the box, so its vectors and strings are not copied. `m` refers
    // into `d` and must not be read after this.
    return wrap(std::move(d));
  });
}

PyObject* data_file_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyObject* state = data_file_state(value_of<DataFile>(self));
    if (state == nullptr) return nullptr;
    return reduce_with_from_pickle(self, Py_BuildValue("(N)", state));
  });
}

// Prints the pickle state, so the keys in the text are those of the state, `file_path` for one,
// and not the attribute names.
PyObject* data_file_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    nb::object state = nb::steal(data_file_state(value_of<DataFile>(self)));
    if (!state.is_valid()) return nullptr;
    return PyUnicode_FromFormat("DataFile._from_pickle(%R)", state.ptr());
  });
}

const DataFile& df(PyObject* self) { return value_of<DataFile>(self); }

PyObject* df_path(PyObject* s, void*) { return guard([&] { return to_str(df(s).path); }); }
PyObject* df_mime(PyObject* s, void*) { return guard([&] { return uri::new_mime_type(df(s).mime_type); }); }
PyObject* df_partition(PyObject* s, void*) {
  return guard([&]() -> PyObject* {
    const ScalarList& values = df(s).partition;
    nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    if (!tuple.is_valid()) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyObject* item = scalar::scalar_to_python(values[i]);
      if (item == nullptr) return nullptr;
      PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release().ptr();
  });
}
PyObject* df_records(PyObject* s, void*) { return PyLong_FromLongLong(df(s).metrics.record_count); }
PyObject* df_size(PyObject* s, void*) { return PyLong_FromLongLong(df(s).file_size_in_bytes); }
// These statistics attributes are rebuilt on each access; a caller that looks up many columns does
// better to keep the dict.
PyObject* df_value_counts(PyObject* s, void*) { return guard([&] { return pairs_dict(df(s).metrics.value_counts); }); }
PyObject* df_null_counts(PyObject* s, void*) {
  return guard([&] { return pairs_dict(df(s).metrics.null_value_counts); });
}
PyObject* df_nan_counts(PyObject* s, void*) { return guard([&] { return pairs_dict(df(s).metrics.nan_value_counts); }); }
PyObject* df_column_sizes(PyObject* s, void*) { return guard([&] { return pairs_dict(df(s).metrics.column_sizes); }); }
PyObject* df_lower(PyObject* s, void*) { return guard([&] { return pairs_dict(df(s).metrics.lower_bounds); }); }
PyObject* df_upper(PyObject* s, void*) { return guard([&] { return pairs_dict(df(s).metrics.upper_bounds); }); }
PyObject* df_splits(PyObject* s, void*) { return guard([&] { return int_list(df(s).metrics.split_offsets); }); }
PyObject* df_key_metadata(PyObject* s, void*) { return optional_bytes(df(s).key_metadata); }
PyObject* df_equality_ids(PyObject* s, void*) {
  return guard([&]() -> PyObject* {
    if (!df(s).equality_ids) Py_RETURN_NONE;
    return int_list(*df(s).equality_ids);
  });
}
PyObject* df_sort_order(PyObject* s, void*) { return optional_i32(df(s).sort_order_id); }
PyObject* df_first_row(PyObject* s, void*) { return optional_int(df(s).first_row_id); }
PyObject* df_referenced(PyObject* s, void*) { return guard([&] { return optional_text(df(s).referenced_data_file); }); }
PyObject* df_content_offset(PyObject* s, void*) { return optional_int(df(s).content_offset); }
PyObject* df_content_size(PyObject* s, void*) { return optional_int(df(s).content_size_in_bytes); }
// Gives the number, unlike `ManifestFile.content`, which gives a word.
PyObject* df_content(PyObject* s, void*) { return PyLong_FromLong(static_cast<std::int32_t>(df(s).content)); }

PyMethodDef g_data_file_methods[] = {
    method_def("stable_hash", stable_hash_method<DataFile>,
               "stable_hash($self)\n--\n\nA deterministic cross-process hash of the description."),
    method_def("__reduce__", data_file_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of<DataFile>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of<DataFile>>, "__deepcopy__($self, _memo)\n--\n\n"),
    method_def("_from_pickle", data_file_from_pickle,
               "_from_pickle(state)\n--\n\nRebuild the complete immutable data-file description for pickle.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_data_file_getsets[] = {
    {"path", df_path, nullptr, "The file's location, as a URI.", nullptr},
    {"mime_type", df_mime, nullptr, "The encoding the file uses.", nullptr},
    {"partition", df_partition, nullptr,
     "The partition tuple, one value per partition field of the spec.\n\nThe manifest is the authority on a "
     "partition value, not the directory name: a null is spelled null in a path, and a path cannot say whether "
     "that is the string or the absence.",
     nullptr},
    {"record_count", df_records, nullptr, "The rows in the file.", nullptr},
    {"file_size_in_bytes", df_size, nullptr, "The size of the file in bytes.", nullptr},
    {"value_counts", df_value_counts, nullptr, "The values per column, keyed by field identifier.", nullptr},
    {"null_value_counts", df_null_counts, nullptr, "The nulls per column, keyed by field identifier.", nullptr},
    {"nan_value_counts", df_nan_counts, nullptr, "The NaN values per column, keyed by field identifier.", nullptr},
    {"column_sizes", df_column_sizes, nullptr, "The stored bytes per column, keyed by field identifier.", nullptr},
    {"lower_bounds", df_lower, nullptr,
     "The minimum per column, keyed by field identifier.\n\nThe encoded value Iceberg stores, not a decoded "
     "scalar; present only for the types whose encoding the two formats agree on, which is what makes it safe to "
     "compare.",
     nullptr},
    {"upper_bounds", df_upper, nullptr, "The maximum per column, keyed by field identifier.", nullptr},
    {"split_offsets", df_splits, nullptr, "The byte offsets a reader may split the file at.", nullptr},
    {"key_metadata", df_key_metadata, nullptr, "Implementation-specific encryption key metadata.", nullptr},
    {"equality_ids", df_equality_ids, nullptr, "Field identifiers used by an equality-delete file.", nullptr},
    {"sort_order_id", df_sort_order, nullptr, "The sort order the file was written in, when one applies.", nullptr},
    {"first_row_id", df_first_row, nullptr, "First row identifier assigned to this v3 data file.", nullptr},
    {"referenced_data_file", df_referenced, nullptr, "Data file referenced by position-delete metadata.", nullptr},
    {"content_offset", df_content_offset, nullptr, "Byte offset of referenced v3 content.", nullptr},
    {"content_size_in_bytes", df_content_size, nullptr, "Byte length of referenced v3 content.", nullptr},
    {"content", df_content, nullptr, "Zero for rows, one for position deletes, two for equality deletes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_data_file_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(data_file_repr)},
    {Py_tp_str, reinterpret_cast<void*>(data_file_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(hash_slot<DataFile>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare<DataFile>)},
    {0, nullptr},
};

// A nonzero answer from `add_existing_class` ends the work: positive counts as success, negative
// as failure. Only on 0 is the class created, and only then is `g_type` written here.
template <class V>
bool add_class(PyObject* module, PyType_Slot* slots, const char* doc, PyMethodDef* methods, PyGetSetDef* getsets) {
  if (int added = add_existing_class<Boxed<V>>(module, class_name<V>())) return added > 0;
  nb::class_<Boxed<V>> cls(nb::handle(module), class_name<V>(), nb::type_slots(slots), doc);
  // The pointer is borrowed from `cls`; the class stays alive through the module it was added to.
  // From here on `wrap` accepts the type, even before its methods and attributes are in place.
  g_type<V> = reinterpret_cast<PyTypeObject*>(cls.ptr());
  return add_methods(cls.ptr(), methods) && add_getsets(cls.ptr(), getsets);
}

}  // namespace

// These seven copy a core value into a new Python object, so the caller's value may go away
// afterwards. They return a new reference, or null with an error set.
PyObject* partition_field_into_python(const ice::PartitionField& field) { return wrap(field); }
PyObject* partition_spec_into_python(const ice::PartitionSpec& spec) { return wrap(spec); }
PyObject* snapshot_into_python(const ice::Snapshot& snapshot) { return wrap(snapshot); }
PyObject* scan_plan_into_python(const ice::ScanPlan& plan) { return wrap(plan); }
PyObject* compaction_into_python(const ice::Compaction& compaction) { return wrap(compaction); }
PyObject* new_manifest_file(const ice::manifest::ManifestFile& row) { return wrap(row); }
PyObject* data_file_object(const ice::manifest::DataFile& file) { return wrap(file); }

// Answers empty both for an object of another type and before registration, and sets no Python
// error, so the caller can try a different reading or raise its own. The spec is a copy,
// independent of the Python object.
std::optional<ice::PartitionSpec> partition_spec_from_python(PyObject* object) {
  if (g_type<PartitionSpec> == nullptr || !PyObject_TypeCheck(object, g_type<PartitionSpec>)) return std::nullopt;
  return value_of<PartitionSpec>(object);
}

// Returns a borrowed reference, valid while `state` holds the item, so callers copy what they need
// and do not release it. A key that is present with None is found and returned as None. Only a
// missing key raises, for example with the text: native pickle state is missing "content".
PyObject* required_state_item(PyObject* state, const char* key) {
  PyObject* item = PyDict_GetItemString(state, key);
  // An error already pending is kept instead of being replaced.
  if (item == nullptr && !PyErr_Occurred()) {
    PyErr_Format(PyExc_ValueError, "native pickle state is missing \"%s\"", key);
  }
  return item;
}

// Adds the seven classes one after another and stops at the first failure, without taking back the
// ones added before it. It has to succeed before a value is converted, since `wrap` refuses a
// class whose `g_type` is null.
bool register_iceberg_values(PyObject* module) {
  return run_register_step(module, [](PyObject* module) {
    return add_class<ice::ScanPlan>(module, g_plan_slots,
                                    "What a planned scan decided before reading rows: five counts.", g_plan_methods,
                                    g_plan_getsets) &&
           add_class<ice::Compaction>(module, g_compaction_slots,
                                      "What one `Table.compact` call did, in numbers a caller can assert on.\n\n"
                                      "A compaction with nothing to do reports zeros, because it commits nothing.",
                                      g_compaction_methods, g_compaction_getsets) &&
           add_class<ice::PartitionSpec>(module, g_spec_slots,
                                         "An Iceberg partition spec: its id and its fields in directory order.",
                                         g_spec_methods, g_spec_getsets) &&
           add_class<ice::PartitionField>(module, g_field_slots, "One partition field of an Iceberg partition spec.",
                                          g_field_methods, g_field_getsets) &&
           add_class<ice::Snapshot>(module, g_snapshot_slots, "One committed state of an Iceberg table.",
                                    g_snapshot_methods, g_snapshot_getsets) &&
           add_class<ice::manifest::ManifestFile>(module, g_manifest_slots,
                                                  "One manifest of a snapshot: which files it covers and what they "
                                                  "hold.",
                                                  g_manifest_methods, g_manifest_getsets) &&
           add_class<ice::manifest::DataFile>(module, g_data_file_slots, "One data file a manifest lists.",
                                              g_data_file_methods, g_data_file_getsets);
  });
}

}  // namespace tessmar::py::iceberg
