// FIX identity-map records (`FIX:idmap` documents) and the field identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "fix/document.h"

namespace tessmar {
class Field;
class TextSink;
}  // namespace tessmar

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

/// Writes the map's name in one piece, unpadded; only the sink's refusal fails.
Status fmt_display(IdMapKind kind, TextSink& sink);

/// The map a text names (Unicode white space around it dropped, ASCII case
/// ignored), or the parse error of target "fix idmap" naming the text as given.
Result<IdMapKind> parse_map_kind(std::string_view text);

/// The longest key a record states.
inline constexpr std::size_t kMaxKeyLength = 32;

/// One record: the map, the key its field's value is entered under, whether a
/// following operation carries it, and the PartyRole code it requires.
struct IdMapKey {
  IdMapKind map = IdMapKind::AccountIds;
  std::string key;
  bool follow = false;
  std::optional<std::string> role;
  friend bool operator==(const IdMapKey&, const IdMapKey&) = default;
};

/// Sets the role of a record under construction and hands the record on.
IdMapKey with_role(IdMapKey record, std::string_view role);

/// Nothing, or the parse error (target "fix idmap", position 0) of the first
/// rule the record breaks: the key, follow on altids only, the role.
Status check_key(const IdMapKey& record);

/// The next record of a FIX:idmap document, checked; none at the end. A map
/// that names no kind, or a record breaking a rule, ends the read as a word
/// fault of "map" or "key" at that member's value.
Result<std::optional<IdMapKey>> next_entry(document::ReaderState& state);

/// The canonical "fix idmap" document of the records (no check made).
std::string write_idmap(std::span<const IdMapKey> records);

/// Every record of a field's FIX:idmap, in order (none when absent), or the
/// first document error.
Result<std::vector<IdMapKey>> field_idmap(const tessmar::Field& field);

/// States a field's records, replacing what it held; an empty list removes
/// the property. Every record is checked and no map and key may repeat
/// before anything is written.
Status set_idmap(tessmar::Field& field, std::span<const IdMapKey> records);

}  // namespace idmap
}  // namespace tessmar::fix
