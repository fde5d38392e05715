// Keeping what of a refused value its field accepts: parts a child field
// refuses become that child's null, or are dropped where the child takes no
// null.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "scalar/scalar.h"

namespace tessmar {

class Field;

/// The canonical value of the field built from what of the value it accepts:
/// sequence elements, map entries and struct members (given by position) are
/// salvaged under their child fields and dropped (sequence, map) or given up
/// on (struct) where that answers nothing; any other value is taken as it is
/// or replaced by the field's null. Nothing when neither is canonical for the
/// field. Never fails.
std::optional<Scalar> salvage_for_field(const Field& field, const Scalar& value);

/// The entries whose key and value both salvage, in entry order.
ScalarPairs salvage_map_entries(const ScalarPairs& entries, const Field& key_field, const Field& value_field);

/// One salvaged value per declared child field, in declared order (the
/// field's canonical null past the end of the members); nothing at the first
/// child that answers nothing.
std::optional<ScalarList> salvage_struct_members(std::span<const Field> fields, const ScalarList& members);

}  // namespace tessmar
