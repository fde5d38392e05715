// What the message builder reads off a group's definition: the tags of its
// item members and the name of one occurrence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fix/msgtype.h"

namespace tessmar {
class Field;
}

namespace tessmar::fix::build {

/// The tag of the next member whose "FIX:tag" is present and reads as a tag,
/// or none at the end; members without one, or with a malformed one, are
/// passed over.
std::optional<std::uint32_t> tagged_members_next(msgtype::MemberCursor& cursor);

/// The name of one occurrence of the group or component a field defines: the
/// item name of a serie or large serie, else the folded entry name of its
/// group names.
std::string occurrence_name(const tessmar::Field& field);

}  // namespace tessmar::fix::build
