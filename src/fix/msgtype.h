// Message definitions: the dictionary's record of a component, group or
// message definition, with the indexes a message definition carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/registry.h"
#include "scalar/scalar.h"

namespace tessmar::fix {

class FixMsg;

namespace group_plan {
struct GroupPlan;
}

/// One step of a path from a message's root: a member of a Struct at a
/// position, or the entry field of a Serie, LargeSerie or Map.
struct SchemaStep {
  enum class Kind : std::uint8_t { Member, Entry };
  Kind kind = Kind::Member;
  std::size_t position = 0;
  friend auto operator<=>(const SchemaStep&, const SchemaStep&) = default;
};
using SchemaPath = std::vector<SchemaStep>;

/// An identifier member: its position, whether exactly one direct member
/// carries its tag, and that tag (meaningful only when unique).
struct IdentifierEntry {
  std::size_t position = 0;
  bool tag_unique = false;
  std::uint32_t tag = 0;
  friend bool operator==(const IdentifierEntry&, const IdentifierEntry&) = default;
};

/// Where a counter leads: the group's path and plan, or none when two groups
/// of the message state the counter (ambiguous).
struct CounterTarget {
  std::optional<std::pair<SchemaPath, std::shared_ptr<const group_plan::GroupPlan>>> group;
  bool ambiguous() const { return !group.has_value(); }
};

using CounterIndex = std::unordered_map<std::uint32_t, CounterTarget, registry::Mix32>;

/// The seed of the member-name index: the letters MSG_CHLD read big-endian.
inline constexpr std::uint64_t kMemberNameSeed = 0x4D53475F43484C44;

/// A message definition: a non-null Struct stating "FIX:msgtype". Built once,
/// never changed.
class MsgType {
 public:
  explicit MsgType(tessmar::Field root) : field(std::move(root)) {}

  tessmar::Field field;
  std::vector<std::optional<std::uint32_t>> member_tags;
  std::vector<IdentifierEntry> identifier_entries;
  CounterIndex groups_by_counter;
  /// Folded-name hash of each tagged direct member -> its position (the first
  /// member keeps a hash two give).
  std::unordered_map<std::uint64_t, std::size_t, registry::Mix64> member_name_index;

  /// The exact wire code.
  std::string_view value() const;
  /// The root field's name.
  std::string_view name() const { return field.name(); }
  /// The category code stated in "FIX:msgcat", or none.
  std::optional<std::string_view> msgcat() const;

  /// The group field a counter tag opens anywhere in the message; none for a
  /// counter no group or two groups state.
  const tessmar::Field* group_by_tag(std::uint32_t counter) const;

  /// The canonical code of a spelling: "unknown" for the empty spelling and
  /// loose spellings of "unknown", the wire code of the definition the
  /// registry reaches, else the spelling unchanged. Never fails.
  static std::string from_code(const FixRegistry& registry, std::string_view spelling);

  /// The (identifier member, value) pairs a message states, in member order:
  /// a row child of the member's name, else the member's unique tag; null
  /// values and absent ones yield nothing.
  std::vector<std::pair<tessmar::Field, Scalar>> identifier_values(const FixMsg& message) const;
};

/// The dictionary's record of one definition.
struct DefinitionRecord {
  enum class Kind : std::uint8_t { Component, Group, Message };
  Kind kind = Kind::Component;
  tessmar::Field field;
  /// The numeric layout of a group; null otherwise.
  std::shared_ptr<const group_plan::GroupPlan> plan;
  /// The message definition; null otherwise.
  std::shared_ptr<const MsgType> message;
};

namespace msgtype {

/// The record of a definition: a component as it is; a group with its plan;
/// for a message request, a message definition when the field states
/// "FIX:msgtype" (checked: a non-null Struct, a code without control
/// characters, a fixed category, member tags, identifiers, group schema),
/// else a component.
Result<DefinitionRecord> build_definition(DefinitionRecord::Kind requested, tessmar::Field field);

/// While alive, the group plans this thread builds for definitions are kept
/// and handed to every later group equal to one planned (a plan depends on
/// the group's value alone): a dictionary's fold files the same group in
/// message after message. An inner scope keeps its own plans.
class GroupPlanShare {
 public:
  GroupPlanShare();
  ~GroupPlanShare();
  GroupPlanShare(const GroupPlanShare&) = delete;
  GroupPlanShare& operator=(const GroupPlanShare&) = delete;

  struct Kept;

 private:
  std::unique_ptr<Kept> kept_;
  GroupPlanShare* outer_;
};

/// The plans of nested groups already planned with their enclosing group.
using PlansByPath = std::map<SchemaPath, std::shared_ptr<const group_plan::GroupPlan>>;

/// Indexes every group below `field` (reached by `path`) that states a
/// counter; refuses paths longer than 64 steps.
Status build_message_schema(const tessmar::Field& field, SchemaPath& path, CounterIndex& counters,
                            PlansByPath& plans);

/// Turns an entry of the counter index into the ambiguous mark.
void mark_counter_ambiguous(CounterTarget& target);

/// A walk over the direct members of a Struct, in member order.
struct MemberCursor {
  std::span<const tessmar::Field> members;
  std::size_t next = 0;
};

/// The next member's tag: none for a nested member (dictionary and run-end
/// encodings judged by the values they encode) or one without "FIX:tag".
/// The outer none is the end; a malformed tag ends the walk and leaves its
/// error in `error`.
std::optional<std::optional<std::uint32_t>> member_tags_next(MemberCursor& cursor, std::optional<Error>& error);

/// The tag of each direct member of a Struct, collected by `member_tags_next`;
/// a malformed tag is refused.
Result<std::vector<std::optional<std::uint32_t>>> member_tags(const tessmar::Field& root);

/// One slot per given position, in the given order: the member's tag and
/// whether exactly one member of the list carries it.
std::vector<IdentifierEntry> tag_uniqueness(std::span<const std::optional<std::uint32_t>> tags,
                                            std::span<const std::size_t> positions);

/// The canonical codes of the spellings, each once, in first-seen order.
std::shared_ptr<const std::vector<std::string>> msgtype_set(const FixRegistry& registry,
                                                            std::span<const std::string> spellings);

}  // namespace msgtype
}  // namespace tessmar::fix
