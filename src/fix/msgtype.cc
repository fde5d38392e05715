/*
 * Turns a field into a dictionary record: a component as it stands, a group with its numeric plan,
 * or a message with its indexes. For a message, the definition is checked first, then the tags of
 * its direct members are read, and then the whole tree is walked to index each group that states a
 * counter. That walk takes a group's plan from the enclosing group's plan where it can, and
 * otherwise plans the group or reuses a plan held by the thread's active GroupPlanShare. Lookups
 * by counter later replay the stored path from the message's root.
 */
#include "fix/msgtype.h"

#include <algorithm>
#include <utility>

#include "error/error.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "fix/group_plan.h"
#include "fix/msgcat.h"
#include "fix/registry_internal.h"
#include "metadata/metadata.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix {
namespace {

// Each Struct member and each group entry takes one step, so a group nested directly in another
// group's Struct entry uses two. A path of 64 steps passes and one of 65 is refused.
constexpr std::size_t kMaxSchemaSteps = 64;

using edit::fix_space;

bool schema_group_type(DataTypeTag tag) {
  return tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie || tag == DataTypeTag::Map ||
         tag == DataTypeTag::SortedMap;
}

// The field must satisfy schema_group_type: maps give their entries field and the other kinds
// their item. Callers test the tag first.
const tessmar::Field& schema_entry_of(const tessmar::Field& group) {
  const DataTypeTag tag = group.dtype().tag();
  return tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap ? group.dtype().entries() : group.dtype().item();
}

// No code point below U+0020, none from U+007F to U+009F (C1 controls are
// the two bytes C2 80 to C2 9F in UTF-8).
bool wire_code_text(std::string_view code) {
  if (code.empty()) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto byte = static_cast<unsigned char>(code[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // The bound on i + 1 keeps the read inside the text. Only followers 80 to 9F are refused, so
    // C2 A0 passes.
    if (byte == 0xC2 && i + 1 < code.size()) {
      const auto next = static_cast<unsigned char>(code[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// The innermost live share of this thread and its stored plans. Both are null while no share is
// alive, and planning then runs without any reuse.
thread_local msgtype::GroupPlanShare* t_plan_share = nullptr;
thread_local msgtype::GroupPlanShare::Kept* t_plan_kept = nullptr;

}  // namespace

// Groups planned under one name, each kept whole beside its plan: equal names
// are checked first, then the whole fields. A plan reads its group's kind and
// occurrence alone, the group itself only to hold it: the plans are also kept
// by the name of the occurrence laid out, so that a group stored with other
// metadata of its own (a group as filed and as its messages hold it) takes
// the plan of an equal occurrence with its own group in it.
struct msgtype::GroupPlanShare::Kept {
  std::unordered_map<std::string, std::vector<std::pair<tessmar::Field, std::shared_ptr<const group_plan::GroupPlan>>>>
      by_name;
  std::unordered_map<std::string, std::vector<std::shared_ptr<const group_plan::GroupPlan>>> by_occurrence;
};

// outer_ takes the previous share before the body replaces it, which is what lets scopes nest.
msgtype::GroupPlanShare::GroupPlanShare() : kept_(std::make_unique<Kept>()), outer_(t_plan_share) {
  t_plan_share = this;
  t_plan_kept = kept_.get();
}

// Puts the enclosing scope back, so shares must end in reverse order of creation and on the thread
// that created them.
msgtype::GroupPlanShare::~GroupPlanShare() {
  t_plan_share = outer_;
  t_plan_kept = outer_ != nullptr ? outer_->kept_.get() : nullptr;
}

namespace {

// Tries the cheapest match first: an equal group under the same name, then an equal occurrence
// with a group of the same kind, then a fresh plan. With no active share it goes straight to
// planning. A failure returns before any plan is stored.
Result<std::shared_ptr<const group_plan::GroupPlan>> message_group_plan(const tessmar::Field& group) {
  msgtype::GroupPlanShare::Kept* kept = t_plan_kept;
  std::vector<std::pair<tessmar::Field, std::shared_ptr<const group_plan::GroupPlan>>>* same_name = nullptr;
  if (kept != nullptr) {
    // The first use of a name creates an empty list. The pointer stays valid until the plan is
    // added below, because an unordered_map does not move its elements when it rehashes.
    same_name = &kept->by_name[std::string(group.name())];
    for (const auto& [planned, plan] : *same_name) {
      if (planned == group) return plan;
    }
  }
  TM_ASSIGN_OR_RETURN(tessmar::Field layout, group_plan::plan_layout(group, group.nullable(), 0));
  std::vector<std::shared_ptr<const group_plan::GroupPlan>>* same_occurrence = nullptr;
  if (kept != nullptr && schema_group_type(layout.dtype().tag())) {
    const tessmar::Field& occurrence = schema_entry_of(layout);
    same_occurrence = &kept->by_occurrence[std::string(occurrence.name())];
    for (const std::shared_ptr<const group_plan::GroupPlan>& planned : *same_occurrence) {
      // The kind is compared as well as the occurrence, since a Serie and a LargeSerie can hold
      // equal entries and still need different plans.
      if (planned->group.dtype().tag() != layout.dtype().tag() || !(schema_entry_of(planned->group) == occurrence)) {
        continue;
      }
      // Stored plans are shared and const, so the plan is copied before its group is replaced. The
      // occurrence reference points into layout and must not be read after the move.
      auto plan = std::make_shared<group_plan::GroupPlan>(*planned);
      plan->group = std::move(layout);
      same_name->emplace_back(group, plan);
      return std::shared_ptr<const group_plan::GroupPlan>(std::move(plan));
    }
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const group_plan::GroupPlan> plan, group_plan::plan_group(layout, 0));
  // Stored under the group as it was given, not its layout, because the first lookup compares
  // against the unprocessed field.
  if (same_name != nullptr) same_name->emplace_back(group, plan);
  if (same_occurrence != nullptr) same_occurrence->push_back(plan);
  return plan;
}

Result<std::shared_ptr<const MsgType>> build_message(const tessmar::Field& field, std::string_view code) {
  if (field.nullable() || field.dtype().tag() != DataTypeTag::Struct) {
    return Error(err::InvalidRecord{std::string(field.name()),
                                    text::display::expected_got("a non-null Struct message definition",
                                                                field.display())});
  }
  if (!wire_code_text(code)) {
    return fix::field::metadata_value_error("FIX:msgtype",
                                            "expected nonempty message-code text without control characters");
  }
  // A missing category is accepted. One that is stated must be among the fixed codes, or the
  // definition is refused.
  if (const auto category = field.metadata().get_property(fix_space(), "msgcat");
      category && !msg::is_msgcat(*category)) {
    return Error(err::InvalidRecord{std::string(field.name()),
                                    text::display::expected_got("one fixed FIX message category",
                                                                "FIX:msgcat=" + quoted_form(*category))});
  }
  auto message = std::make_shared<MsgType>(field);
  // The tags come before the identifier entries, which are computed from them.
  TM_ASSIGN_OR_RETURN(message->member_tags, msgtype::member_tags(field));
  TM_ASSIGN_OR_RETURN(const std::vector<std::size_t> identifiers, fix::field::read_identifiers(field));
  message->identifier_entries = msgtype::tag_uniqueness(message->member_tags, identifiers);
  {
    SchemaPath path;
    // Working storage for this one walk. It passes nested plans from an enclosing group down to
    // the groups inside it.
    msgtype::PlansByPath plans;
    TM_TRY(msgtype::build_message_schema(field, path, message->groups_by_counter, plans));
  }
  const auto members = field.dtype().children();
  message->member_name_index.reserve(members.size());
  for (std::size_t position = 0; position < members.size(); ++position) {
    // member_tags has one slot per child, so both lists share positions. Nested and untagged
    // members have an empty slot and stay out of the name index.
    if (!message->member_tags[position]) continue;
    message->member_name_index.try_emplace(registry::folded_name_hash(members[position].name(), kMemberNameSeed),
                                           position);
  }
  return std::shared_ptr<const MsgType>(std::move(message));
}

}  // namespace

std::string_view MsgType::value() const {
  return field.metadata().get_property(fix_space(), "msgtype").value_or(std::string_view());
}

std::optional<std::string_view> MsgType::msgcat() const {
  return field.metadata().get_property(fix_space(), "msgcat");
}

// Replays the stored path from the root: Member 2, Entry, Member 0 leads to the root's third
// child, then its entry field, then that entry's first child. The kind and position are checked at
// each step, so a path that does not fit the field gives null instead of an invalid read.
const tessmar::Field* MsgType::group_by_tag(std::uint32_t counter) const {
  const auto found = groups_by_counter.find(counter);
  if (found == groups_by_counter.end() || found->second.ambiguous()) return nullptr;
  const tessmar::Field* at = &field;
  for (const SchemaStep& step : found->second.group->first) {
    if (step.kind == SchemaStep::Kind::Member) {
      if (at->dtype().tag() != DataTypeTag::Struct || step.position >= at->dtype().children().size()) {
        return nullptr;
      }
      at = &at->dtype().children()[step.position];
    } else {
      if (!schema_group_type(at->dtype().tag())) return nullptr;
      at = &schema_entry_of(*at);
    }
  }
  return at;
}

std::string MsgType::from_code(const FixRegistry& registry, std::string_view spelling) {
  // Tested before the registry, so a definition filed under such a spelling is not consulted.
  if (spelling.empty() || string::names_match_loosely(spelling, "unknown")) return "unknown";
  if (const tessmar::Field* definition = registry.msgtype_by_code(spelling)) {
    // Returns the code the definition states and not the spelling that reached it, so different
    // spellings of one message end up equal.
    if (const auto code = definition->metadata().get_property(fix_space(), "msgtype")) return std::string(*code);
  }
  return std::string(spelling);
}

namespace msgtype {

Result<DefinitionRecord> build_definition(DefinitionRecord::Kind requested, tessmar::Field field) {
  switch (requested) {
    case DefinitionRecord::Kind::Component:
      return DefinitionRecord{DefinitionRecord::Kind::Component, std::move(field), nullptr, nullptr};
    case DefinitionRecord::Kind::Group: {
      // The plan is built while field is still intact; the move into the record follows on the
      // next line.
      TM_ASSIGN_OR_RETURN(auto plan, message_group_plan(field));
      return DefinitionRecord{DefinitionRecord::Kind::Group, std::move(field), std::move(plan), nullptr};
    }
    case DefinitionRecord::Kind::Message:
      break;
  }
  const auto code = field.metadata().get_property(fix_space(), "msgtype");
  if (!code) return DefinitionRecord{DefinitionRecord::Kind::Component, std::move(field), nullptr, nullptr};
  // An owned copy of the code, independent of the field that is moved into the record below.
  const std::string wire(*code);
  TM_ASSIGN_OR_RETURN(auto message, build_message(field, wire));
  return DefinitionRecord{DefinitionRecord::Kind::Message, std::move(field), nullptr, std::move(message)};
}

// The entry stays in the index without a target. Erasing it would let a third group with the same
// counter register as if it were unique.
void mark_counter_ambiguous(CounterTarget& target) { target.group.reset(); }

// Visits a group before its contents, so that the plans of nested groups are in place when the
// walk reaches them. The path is shared by the whole recursion, and each push is undone before
// returning, on failure too.
Status build_message_schema(const tessmar::Field& field, SchemaPath& path, CounterIndex& counters,
                            PlansByPath& plans) {
  if (path.size() > kMaxSchemaSteps) {
    return Error(err::InvalidRecord{std::string(field.name()), "message schemas are nested at most 64 levels"});
  }
  const DataTypeTag tag = field.dtype().tag();
  if (schema_group_type(tag)) {
    TM_ASSIGN_OR_RETURN(const auto counter, fix::field::stated_counter(field));
    if (counter) {
      std::shared_ptr<const group_plan::GroupPlan> plan;
      if (auto held = plans.find(path); held != plans.end()) {
        // A held plan is taken out of the map, as each path is visited once.
        plan = std::move(held->second);
        plans.erase(held);
      } else {
        TM_ASSIGN_OR_RETURN(plan, message_group_plan(field));
      }
      for (const group_plan::NestedGroup& nested : plan->nested) {
        // Nested paths start at the group's entry, so they are prefixed with the group's own path
        // and an Entry step. For a group at Member 2 with nested path 4, the key is Member 2,
        // Entry, Member 4.
        SchemaPath below = path;
        below.push_back({SchemaStep::Kind::Entry, 0});
        for (std::size_t position : nested.path) below.push_back({SchemaStep::Kind::Member, position});
        plans.insert_or_assign(std::move(below), nested.plan);
      }
      // Any second group with this counter clears the target, even when the two groups are equal,
      // because the paths differ.
      const auto [at, inserted] = counters.try_emplace(*counter, CounterTarget{std::pair{path, plan}});
      if (!inserted) mark_counter_ambiguous(at->second);
    }
    // The walk goes on below a group that states no counter, since groups further down may state
    // one.
    path.push_back({SchemaStep::Kind::Entry, 0});
    const Status below = build_message_schema(schema_entry_of(field), path, counters, plans);
    path.pop_back();
    return below;
  }
  if (tag == DataTypeTag::Struct) {
    const auto members = field.dtype().children();
    for (std::size_t position = 0; position < members.size(); ++position) {
      path.push_back({SchemaStep::Kind::Member, position});
      const Status below = build_message_schema(members[position], path, counters, plans);
      path.pop_back();
      // Checked after the pop, so an error leaves the path as the caller passed it.
      TM_TRY(below);
    }
  }
  return ok_status();
}

std::optional<std::optional<std::uint32_t>> member_tags_next(MemberCursor& cursor, std::optional<Error>& error) {
  if (cursor.next >= cursor.members.size()) return std::nullopt;
  const tessmar::Field& member = cursor.members[cursor.next++];
  // A present result holding no tag, which keeps the member's slot. A plain nullopt would end the
  // walk.
  if (member.dtype().is_nested()) return std::optional<std::uint32_t>();
  auto tag = fix::field::stated_tag(member);
  if (!tag.ok()) {
    error = std::move(tag).error();
    // Moves to the end, so that another call reports the end instead of resuming after the bad
    // member.
    cursor.next = cursor.members.size();
    return std::nullopt;
  }
  return tag.value();
}

Result<std::vector<std::optional<std::uint32_t>>> member_tags(const tessmar::Field& root) {
  std::vector<std::optional<std::uint32_t>> tags;
  if (root.dtype().tag() != DataTypeTag::Struct) return tags;
  MemberCursor cursor{root.dtype().children()};
  tags.reserve(cursor.members.size());
  std::optional<Error> error;
  while (auto tag = member_tags_next(cursor, error)) tags.push_back(*tag);
  // The loop stops the same way at the end and on a malformed tag, so only this check tells them
  // apart.
  if (error) return std::move(*error);
  return tags;
}

// For tags 11, none, 11, 55 and positions 0 and 3, the first entry gets tag 11 and not unique, as
// the count is 2, and the second gets tag 55 and unique. A position that has no tag or lies past
// the list keeps tag 0 and not unique.
std::vector<IdentifierEntry> tag_uniqueness(std::span<const std::optional<std::uint32_t>> tags,
                                            std::span<const std::size_t> positions) {
  std::vector<IdentifierEntry> entries;
  entries.reserve(positions.size());
  for (std::size_t position : positions) {
    IdentifierEntry entry{position, false, 0};
    if (position < tags.size() && tags[position]) {
      entry.tag = *tags[position];
      entry.tag_unique = std::count(tags.begin(), tags.end(), tags[position]) == 1;
    }
    entries.push_back(entry);
  }
  return entries;
}

std::shared_ptr<const std::vector<std::string>> msgtype_set(const FixRegistry& registry,
                                                            std::span<const std::string> spellings) {
  std::vector<std::string> codes;
  for (const std::string& spelling : spellings) {
    // Spellings are made canonical before the duplicate check, so an empty spelling and "unknown"
    // give one entry. An empty input gives an empty list, not a null pointer.
    std::string code = MsgType::from_code(registry, spelling);
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
  }
  return std::make_shared<const std::vector<std::string>>(std::move(codes));
}

}  // namespace msgtype
}  // namespace tessmar::fix
