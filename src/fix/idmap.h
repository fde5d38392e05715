// FIX identity-map records (`FIX:idmap` documents) and the field identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "fix/document.h"

namespace tessmar::fix {

/// The identifier of a field: XXH32 under the seed "TSFI" of the tag as four
/// little-endian bytes and the name with spaces, hyphens and underscores
/// dropped and ASCII capitals lowered. A tag that is not positive fails.
Result<std::uint32_t> field_id(std::int64_t tag, std::string_view name);

/// The seed of `field_id`: the letters TSFI read as a big-endian number.
inline constexpr std::uint32_t kFieldIdSeed = 0x54534649;

namespace idmap {

/// The identity maps a record may feed.
enum class IdMapKind : std::uint8_t { AccountIds = 0, UserIds = 1, AltIds = 2 };

/// The map's name ("accountids", "userids", "altids").
std::string_view map_name(IdMapKind kind);

/// The map a text names (white space around it dropped, ASCII case ignored),
/// or the parse error of target "fix idmap".
Result<IdMapKind> parse_map_kind(std::string_view text);

/// One record: the map, the key its field's value is entered under, whether a
/// following operation carries it, and the PartyRole code it requires.
struct IdmapRecord {
  IdMapKind map = IdMapKind::AccountIds;
  std::string key;
  bool follow = false;
  std::optional<std::string> role;
  friend bool operator==(const IdmapRecord&, const IdmapRecord&) = default;
};

/// Sets the role of a record under construction and hands the record on.
IdmapRecord with_role(IdmapRecord record, std::string_view role);

/// Nothing, or the parse error (target "fix idmap", position 0) of the first
/// rule the record breaks: the key, follow on altids only, the role.
Status check_record(const IdmapRecord& record);

/// The next record of a FIX:idmap document, checked; none at the end.
Result<std::optional<IdmapRecord>> read_document(document::ReaderState& state);

}  // namespace idmap
}  // namespace tessmar::fix
