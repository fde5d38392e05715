// The iterators over a field's metadata entries and over one namespace's
// properties, and the small metadata operations the metadata views share.
#pragma once

#include <Python.h>

#include <cstdint>

#include "field/field.h"
#include "protocol/protocol_field.h"

namespace tessmar::py::field {

/// What an iterator yields for each entry.
enum class IterMode : std::uint8_t {
  Keys = 0,    ///< the key (a property iterator: the name without the prefix)
  Values = 1,  ///< the value
  Pairs = 2,   ///< the tuple (key, value)
};

/// A new `PyFieldMetadataIterator` over every entry of `snapshot`, a copy of
/// the field taken now; later edits of the field never reach it. Null with an
/// exception set.
PyObject* new_metadata_iterator(const Field& snapshot, IterMode mode);

/// A new `PyFieldPropertyIterator` over the properties of `space` in
/// `snapshot`, a copy of the field taken now. Null with an exception set.
PyObject* new_property_iterator(const Field& snapshot, MetadataNamespace space, IterMode mode);

/// Whether the view's property "role" is exactly "holder".
bool has_holder_role(const ProtocolField& view);

/// Whether two views hold the same (name, value) sequences in key order; the
/// namespaces themselves are not compared.
bool protocol_views_equal(const ProtocolField& left, const ProtocolField& right);

}  // namespace tessmar::py::field

namespace tessmar::py {

/// Adds the classes `PyFieldMetadataIterator` and `PyFieldPropertyIterator`;
/// false with an exception set.
bool register_metadata_iterators(PyObject* module);

}  // namespace tessmar::py
