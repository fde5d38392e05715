// The built-in table of retired FIX definitions: for each retired field, the
// entries that test its value in its setting and the actions that bring it to
// the latest edition's form.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scalar/scalar.h"

namespace tessmar {
class Field;
}
namespace tessmar::fix {
class FixRegistry;
}
namespace tessmar::fix::replacements {
struct ReplacementRule;
}

namespace tessmar::fix::retired {

/// How an entry tests the retired field's value.
enum class RetiredMatch : std::uint8_t { Any, Equals, Contains };

/// One source of a composed value: kind 0 the year and month, 1 the day.
struct ComposePart {
  std::uint32_t kind = 0;
  std::uint32_t source_tag = 0;
};

/// One step of a replacement.
struct RetiredAction {
  enum class Kind : std::uint8_t { Set = 0, Move = 1, Copy = 2, Compose = 3, Group = 4 };
  Kind kind = Kind::Set;
  /// The target tag (Set, Move, Copy, Compose).
  std::uint32_t tag = 0;
  /// The literal text of a Set.
  std::string_view text;
  /// The source of a Copy.
  std::uint32_t source_tag = 0;
  std::array<ComposePart, 2> part_list{};
  std::uint8_t part_count = 0;
  /// The group definition a Group action adds an occurrence to.
  std::string_view group;
  std::span<const RetiredAction> actions;

  constexpr std::span<const ComposePart> parts() const { return std::span(part_list).first(part_count); }

  static constexpr RetiredAction set(std::uint32_t tag, std::string_view text) {
    RetiredAction a;
    a.kind = Kind::Set;
    a.tag = tag;
    a.text = text;
    return a;
  }
  static constexpr RetiredAction move(std::uint32_t tag) {
    RetiredAction a;
    a.kind = Kind::Move;
    a.tag = tag;
    return a;
  }
  static constexpr RetiredAction copy(std::uint32_t tag, std::uint32_t source_tag) {
    RetiredAction a;
    a.kind = Kind::Copy;
    a.tag = tag;
    a.source_tag = source_tag;
    return a;
  }
  static constexpr RetiredAction compose(std::uint32_t tag, ComposePart year_month, ComposePart day) {
    RetiredAction a;
    a.kind = Kind::Compose;
    a.tag = tag;
    a.part_list = {year_month, day};
    a.part_count = 2;
    return a;
  }
  static constexpr RetiredAction in_group(std::string_view group, std::span<const RetiredAction> actions) {
    RetiredAction a;
    a.kind = Kind::Group;
    a.group = group;
    a.actions = actions;
    return a;
  }
};

/// One test of a retired field's value with what follows when it holds.
struct RetiredEntry {
  static constexpr std::size_t kMaxActions = 3;
  static constexpr std::size_t kMaxMsgtypes = 7;

  RetiredMatch match = RetiredMatch::Any;
  /// The tested text; empty for `Any`.
  std::string_view text;
  std::array<std::string_view, kMaxMsgtypes> msgtype_list{};
  std::uint8_t msgtype_count = 0;
  /// The group column the field must stand in; empty for any setting.
  std::string_view group;
  std::array<RetiredAction, kMaxActions> action_list{};
  std::uint8_t action_count = 0;

  /// The message types it applies in; empty for every type.
  constexpr std::span<const std::string_view> msgtypes() const { return std::span(msgtype_list).first(msgtype_count); }
  constexpr std::span<const RetiredAction> actions() const { return std::span(action_list).first(action_count); }

  constexpr RetiredEntry in(std::initializer_list<std::string_view> types) const {
    RetiredEntry e = *this;
    for (std::string_view type : types) e.msgtype_list[e.msgtype_count++] = type;
    return e;
  }
  constexpr RetiredEntry inside(std::string_view group_name) const {
    RetiredEntry e = *this;
    e.group = group_name;
    return e;
  }
};

/// The retired entries of one tag, in the order they are tried.
struct RetiredDefinition {
  std::int32_t tag = 0;
  std::span<const RetiredEntry> entries;
};

inline constexpr std::size_t kRetiredCount = 37;

/// Every retired definition, sorted by tag, each tag once.
extern const std::array<RetiredDefinition, kRetiredCount> RETIRED_FIX_DEFINITIONS;

/// The retired definition of a tag, found in six halving steps; null when
/// the tag has none.
const RetiredDefinition* find_retired(std::int32_t tag);

/// Whether an entry applies to a value: its message types and group (byte
/// for byte) first, then its test against the value's FIX text. A boolean
/// value or one without FIX text never satisfies a value test.
bool entry_applies(std::optional<std::string_view> msgtype, const RetiredEntry& entry, const Scalar& value,
                   std::optional<std::string_view> group);

/// The rules that govern one field of a message.
struct FieldRules {
  using Compiled = std::vector<std::shared_ptr<const replacements::ReplacementRule>>;
  enum class Kind : std::uint8_t { None, Shared, Owned, Retired };
  Kind kind = Kind::None;
  /// Shared: the registry's cached rules, borrowed. Owned: `owned`'s.
  const Compiled* compiled = nullptr;
  std::shared_ptr<const Compiled> owned;
  /// Retired: the built-in entries of the tag.
  const RetiredDefinition* retired = nullptr;

  /// The compiled rules (shared or owned); empty for the other kinds.
  std::span<const std::shared_ptr<const replacements::ReplacementRule>> rules() const {
    return compiled != nullptr ? std::span(*compiled) : std::span<const std::shared_ptr<const replacements::ReplacementRule>>();
  }
  /// How many rules were answered.
  std::size_t size() const { return compiled != nullptr ? compiled->size() : retired != nullptr ? retired->entries.size() : 0; }
};

/// The rules of a field: a stored definition's cached compiled rules (its
/// own property never compiled again), else for a field the registry does
/// not store its own FIX:replacements compiled now; failing those, with
/// `builtin` set, the built-in entries of the tag.
FieldRules rules_for_field(const FixRegistry& registry, const tessmar::Field& field, bool builtin, std::int32_t tag);

}  // namespace tessmar::fix::retired
