/*
 * Walks a group's item members through a cursor the caller keeps, one tag per call, and picks an
 * occurrence's name by the field's type.
 */
#include "fix/build/members.h"

#include "field/field.h"
#include "fix/component.h"
#include "fix/field_edit.h"

namespace tessmar::fix::build {

std::optional<std::uint32_t> tagged_members_next(msgtype::MemberCursor& cursor) {
  while (cursor.next < cursor.members.size()) {
    // The cursor moves on before the tag is judged, so a skipped member cannot stall the loop.
    auto tag = field::stated_tag(cursor.members[cursor.next++]);
    if (tag.ok() && tag.value()) return tag.value();
  }
  return std::nullopt;
}

std::string occurrence_name(const tessmar::Field& field) {
  const DataTypeTag kind = field.dtype().tag();
  if (kind == DataTypeTag::Serie || kind == DataTypeTag::LargeSerie) return std::string(field.dtype().item().name());
  return component::group_names(field).item_key;
}

}  // namespace tessmar::fix::build
