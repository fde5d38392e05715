// The FIX catalog's vocabulary: tag text, definition names, the three kinds
// of definition with the member references that point at them, and the
// system's own tag block. Pure functions, safe on any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"

namespace tessmar {
class Field;
}

namespace tessmar::fix {

/// What a catalog definition, or a reference to one, is; the numbers are stored.
enum class DefinitionKind : std::uint8_t { Field = 0, Component = 1, Group = 2 };

/// A named definition's key, as a folder load collects definitions: its
/// kind, then the exact bytes of its name.
struct DefinitionKey {
  DefinitionKind kind = DefinitionKind::Component;
  std::string name;
  friend bool operator==(const DefinitionKey&, const DefinitionKey&) = default;
  friend std::strong_ordering operator<=>(const DefinitionKey& a, const DefinitionKey& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    const int order = a.name.compare(b.name);
    return order < 0 ? std::strong_ordering::less
                     : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
};

}  // namespace tessmar::fix

namespace tessmar::fix::catalog {

/// The largest FIX tag: tags are positive signed 32-bit integers.
inline constexpr std::int32_t kMaxTag = 2147483647;

/// The system's own tag block: 65000 to 65099, both included.
inline constexpr std::int32_t kFirstSystemTag = 65000;
inline constexpr std::int32_t kLastSystemTag = 65099;

/// The tag a text spells: ASCII digits only (leading zeros allowed), a value
/// from 1 to `kMaxTag`; none for any other text. Never fails.
std::optional<std::int32_t> parse_tag(std::string_view text);

/// Whether a tag lies in the system's own tag block.
constexpr bool is_system_tag(std::int64_t tag) { return tag >= kFirstSystemTag && tag <= kLastSystemTag; }

/// Accepts a definition name (a component's, a group's or a code set's):
/// nonempty ASCII letters, digits, "_", "-" and ".", neither "." nor "..".
/// Anything else is the `InvalidRecord` error at the name.
Status check_definition_name(std::string_view name);

/// One row of the kind table: the display text (also the kind's store folder
/// and registry document key) and the metadata key of a member reference.
struct KindRow {
  DefinitionKind kind;
  StaticText display;
  std::string_view reference_key;
};

/// The three kinds in their numeric order.
inline constexpr std::array<KindRow, 3> kKinds = {{
    {DefinitionKind::Field, "fields", "FIX:field"},
    {DefinitionKind::Component, "components", "FIX:component"},
    {DefinitionKind::Group, "groups", "FIX:group"},
}};

/// "fields", "components" or "groups".
StaticText kind_display(DefinitionKind kind);

/// The reference key of a kind: "FIX:field", "FIX:component" or "FIX:group".
std::string_view reference_key(DefinitionKind kind);

/// The definition a member stands for: "FIX:field", else "FIX:group", else
/// "FIX:component", with the name it states; none when it states none. The
/// name is borrowed from the member's metadata.
std::optional<std::pair<DefinitionKind, std::string_view>> member_reference(const tessmar::Field& member);

/// Whether the field's "FIX:tag" is a tag of the system's own block; false for
/// an absent tag or a text that is no tag.
bool is_system_tag_field(const tessmar::Field& field);

/// The key of a definition, its name copied.
fix::DefinitionKey definition_key(DefinitionKind kind, const tessmar::Field& field);

}  // namespace tessmar::fix::catalog
