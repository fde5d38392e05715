// The state of a message under construction: what a frame stated for each
// dictionary field it reached, and settling that into typed (field, value)
// pairs of the content row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::fix::build {

struct PendingField;

/// One occurrence of a repeating group: its members in arrival order.
using PendingOccurrence = std::vector<PendingField>;

/// What a frame stated for one field.
struct PendingField {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  /// The alternate spelling the values were stated under; none for the own name.
  std::optional<std::string> alias;
  /// Nothing (empty), one value, or the values of a repeated tag in arrival order.
  ScalarList values;
  /// A group's occurrences in frame order.
  std::vector<PendingOccurrence> occurrences;
  std::uint32_t tag = 0;
  bool carries_tag = false;
  bool is_group = false;
  /// The registry definition the field was copied from (the typing memo's
  /// key); null for a field made for an unknown key.
  const void* identity = nullptr;

  bool absent() const { return values.empty(); }
};

/// The unit that lands in a row.
struct SettledPair {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  Scalar value;
};

/// The pair a pending field settles into; the first member or entry-type
/// error of a group ends the whole field.
Result<SettledPair> settle_field(PendingField&& pending);

/// The field a repeated value or a group lands under: `field`'s name and
/// metadata over a serie of `item`, not nullable.
tessmar::Field repeated_field(const tessmar::Field& field, tessmar::Field item);

/// The name of the Struct one occurrence of a group forms: the item's name of
/// a serie or large serie, else the group's occurrence key.
std::string group_entry_name(const tessmar::Field& group);

}  // namespace tessmar::fix::build
