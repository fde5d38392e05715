// The view classes a `Field` hands out: `FieldMetadata` over its metadata and
// `ProtocolField` over one metadata namespace, with the guards of the views'
// namespace-specific properties.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "field/metadata_iter.h"
#include "lib/binding.h"
#include "metadata/metadata.h"
#include "protocol/protocol_field.h"

namespace tessmar::py::field {

/// A `ProtocolField`: the scheme as parsed and the Python field object, kept alive.
struct PyProtocolField {
  PyProtocolField(MetadataNamespace s, nanobind::object f) : space(std::move(s)), field(std::move(f)) {}
  MetadataNamespace space;
  nanobind::object field;
};

/// The view behind a `ProtocolField` instance.
inline PyProtocolField& view_self(PyObject* self) {
  return *nanobind::inst_ptr<PyProtocolField>(nanobind::handle(self));
}

/// Adds the typed properties of the fix view to the `ProtocolField` class.
bool add_fix_view_members(PyObject* type);
/// Adds the members of the digest view (and the shared `sources`).
bool add_digest_view_members(PyObject* type);
/// Adds the members of the partition view and the views' `apply_arrow_batch`.
bool add_partition_view_members(PyObject* type);
/// Adds the members of the python view.
bool add_python_view_members(PyObject* type);

/// Passes for a view of the `fix` scheme; otherwise `TypeError` "{property}
/// is a fix property, and this is a {scheme} view". False with the exception set.
bool require_fix_view(const MetadataNamespace& space, std::string_view property);
/// The same for the `digest` scheme.
bool require_digest_view(const MetadataNamespace& space, std::string_view property);
/// The same for the `python` scheme.
bool require_python_view(const MetadataNamespace& space, std::string_view property);
/// The same for the `partition` scheme.
bool require_partition_view(const MetadataNamespace& space, std::string_view property);
/// Passes for `partition` and `digest`; otherwise `TypeError` "sources is a
/// partition or digest property, and this is a {scheme} view".
bool require_partition_or_digest_view(const MetadataNamespace& space);

/// The next property of a source walk whose name the target view does not
/// hold, as owned name and value; none once the source is done.
std::optional<std::pair<std::string, std::string>> next_absent_property(NamespaceCursor& source,
                                                                        const ProtocolField& target);

/// The pairs a `values=None, /, **kwargs` call gives: its one optional
/// positional `values` (a mapping's items, or an iterable of (str, str)
/// tuples), then the keywords, a later key text replacing an earlier one.
/// False with a Python exception set.
bool stage_pairs(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 FieldMetadata::Map* out);
/// The staged pairs as entries, in key-text order.
std::vector<MetadataEntry> entries_of(const FieldMetadata::Map& staged);

/// `keys()`, `values()` or `items()` of a view: no arguments, then the
/// view's own `Iterate(self, Mode)`.
template <IterMode Mode, PyObject* (*Iterate)(PyObject*, IterMode)>
PyObject* view_iterator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(Mode == IterMode::Keys ? "keys" : Mode == IterMode::Values ? "values" : "items", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return Iterate(self, Mode);
  });
}

}  // namespace tessmar::py::field

namespace tessmar::py {

/// Adds the class `FieldMetadata`; false with an exception set.
bool register_field_metadata_view(PyObject* module);
/// Adds the class `ProtocolField`; false with an exception set.
bool register_protocol_field(PyObject* module);

}  // namespace tessmar::py
