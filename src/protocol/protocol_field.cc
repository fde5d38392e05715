#include "protocol/protocol_field.h"

#include "field/field.h"

namespace tessmar {

const FieldMetadata& ProtocolField::metadata() const { return field_->metadata(); }

std::optional<std::string_view> ProtocolField::get(std::string_view property) const {
  return metadata().get_property(space_, property);
}

// Only these two reads fall back to the bare key: the view's own walk and
// count never report it.
std::optional<std::string_view> ProtocolField::comment() const {
  if (auto value = get("comment")) return value;
  return metadata().get_by_key("comment");
}

std::optional<std::string_view> ProtocolField::display() const {
  if (auto value = get("display")) return value;
  return metadata().get_by_key("display");
}

std::size_t ProtocolField::size() const {
  NamespaceCursor cursor = properties();
  std::size_t count = 0;
  while (FieldMetadata::iter_prefix(cursor)) ++count;
  return count;
}

}  // namespace tessmar
