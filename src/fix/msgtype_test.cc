/*
 * Exercises how message, component and group definitions are built from annotated fields, which
 * inputs are refused, and what the resulting indexes answer. The helpers at the top assemble field
 * trees, and most tests pass such a tree to msgtype::build_definition and inspect the record it
 * returns. Plan sharing depends on a scope object that must be alive while the messages are built.
 * The last test files a definition in a registry and resolves code spellings through it.
 */
#include "fix/msgtype.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "field/field.h"
#include "fix/field_edit.h"
#include "fix/group_plan.h"
#include "fix/registry_edit.h"

namespace tessmar::fix {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Kind = DefinitionRecord::Kind;

Field make(std::string_view name, DataType dtype, Entries entries = {}, bool nullable = true) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return Field(SmallString(name), std::move(dtype), nullable, std::move(m));
}
Field tag_field(std::string_view name, std::uint32_t tag) {
  return make(name, DataType(DataTypeTag::Utf8String), {{"FIX:tag", std::to_string(tag)}});
}
// Entries given by a caller replace the default list instead of adding to it, so a case with its
// own FIX keys must repeat FIX:msgtype to stay a message.
Field root(std::string_view name, std::vector<Field> members, Entries entries = {{"FIX:msgtype", "D"}}) {
  return make(name, DataType::struct_unchecked(std::move(members)), std::move(entries), false);
}
Field group(std::string_view name, std::vector<Field> members, std::optional<std::uint32_t> counter) {
  Entries entries;
  if (counter) entries.emplace_back("FIX:counter", std::to_string(*counter));
  return make(name, DataType::new_serie(make("item", DataType::struct_unchecked(std::move(members)), {}, false)),
              std::move(entries));
}

std::string error_text(const auto& result) { return result.ok() ? "ok" : result.error().display(); }

TEST(MsgTypeTest, DefinitionsByRequestedKind) {
  // Asking for a message yields a component when FIX:msgtype is absent, and the category is then
  // not judged: "nope" passes here, while MessageRefusals shows a bad category refused on a
  // message.
  const auto component = msgtype::build_definition(Kind::Message, root("C", {}, {{"FIX:msgcat", "nope"}}));
  ASSERT_TRUE(component.ok()) << error_text(component);
  EXPECT_EQ(component->kind, Kind::Component);
  EXPECT_EQ(msgtype::build_definition(Kind::Component, root("C", {}, {{"FIX:msgtype", "\t"}}))->kind,
            Kind::Component);

  const auto grouped = msgtype::build_definition(Kind::Group, group("Parties", {tag_field("PartyID", 448)}, 453));
  ASSERT_TRUE(grouped.ok()) << error_text(grouped);
  EXPECT_EQ(grouped->kind, Kind::Group);
  ASSERT_NE(grouped->plan, nullptr);
  // The delimiter is the tag of the group's first member, 448, not its counter, 453.
  EXPECT_EQ(grouped->plan->delimiter, 448u);
  EXPECT_FALSE(msgtype::build_definition(Kind::Group, tag_field("x", 1)).ok());

  const auto message = msgtype::build_definition(Kind::Message, root("Order", {tag_field("ClOrdID", 11)},
                                                                    {{"FIX:msgtype", "AR Inbound"},
                                                                     {"FIX:msgcat", "ORDR"}}));
  ASSERT_TRUE(message.ok()) << error_text(message);
  ASSERT_EQ(message->kind, Kind::Message);
  EXPECT_EQ(message->message->value(), "AR Inbound");
  EXPECT_EQ(message->message->name(), "Order");
  EXPECT_EQ(message->message->msgcat(), "ORDR");
}

TEST(MsgTypeTest, MessageRefusals) {
  const std::string tag = "expected a FIX tag, a decimal integer from 1 to 2147483647, got \"x\"";
  Field deep = tag_field("leaf", 1);
  // Each pass wraps the field in one more Struct. Under the root that makes 64 Structs and then
  // the leaf, 65 steps down, one past the limit.
  for (int i = 0; i < 64; ++i) deep = make("s" + std::to_string(i), DataType::struct_unchecked({deep}));
  Field nullable = root("Order", {});
  nullable.set_nullable(true);
  // The bytes C2 85 are UTF-8 for the control character U+0085, which a check of ASCII control
  // bytes alone would miss. Categories are case-sensitive: "ordr" is refused, "ORDR" is accepted
  // above. A counter of "x" is refused even on a serie of Int8, which has no Struct items.
  const struct {
    Field field;
    std::string message;
  } cases[] = {
      {nullable, "expected a non-null Struct message definition, got "},
      {make("Order", DataType(DataTypeTag::Int8), {{"FIX:msgtype", "D"}}, false),
       "expected a non-null Struct message definition, got "},
      {root("Order", {}, {{"FIX:msgtype", "A\tB"}}), "expected nonempty message-code text without control characters"},
      {root("Order", {}, {{"FIX:msgtype", "A\xC2\x85"}}),
       "expected nonempty message-code text without control characters"},
      {root("Order", {}, {{"FIX:msgtype", "D"}, {"FIX:msgcat", "ordr"}}),
       "expected one fixed FIX message category, got FIX:msgcat=\"ordr\""},
      {root("Order", {make("Bad", DataType(DataTypeTag::Int8), {{"FIX:tag", "x"}})}), tag},
      {root("Order", {group("G", {tag_field("a", 1)}, std::nullopt)}, {{"FIX:msgtype", "D"}, {"FIX:identifiers", "G"}}),
       "a direct scalar member, not a nested member at Order.fix:identifiers[0]"},
      {root("Order", {make("G", DataType::new_serie(make("item", DataType(DataTypeTag::Int8))),
                           {{"FIX:counter", "x"}})}),
       tag},
      {root("Order", {deep}), "message schemas are nested at most 64 levels"},
  };
  for (const auto& c : cases) {
    const auto built = msgtype::build_definition(Kind::Message, c.field);
    ASSERT_FALSE(built.ok()) << c.message;
    EXPECT_NE(built.error().display().find(c.message), std::string::npos) << built.error().display();
  }
  // 64 steps below the root are still allowed.
  Field shallow = tag_field("leaf", 1);
  // 63 Structs and the leaf make 64 steps, exactly the limit, so the two trees pin both sides of
  // the boundary.
  for (int i = 0; i < 63; ++i) shallow = make("s" + std::to_string(i), DataType::struct_unchecked({shallow}));
  EXPECT_TRUE(msgtype::build_definition(Kind::Message, root("Order", {shallow})).ok());
}

TEST(MsgTypeTest, CountersAtAnyDepth) {
  const Field sub = group("Sub", {tag_field("PartySubID", 523)}, 802);
  const Field parties = group("Parties", {tag_field("PartyID", 448), sub}, 453);
  const Field plain = group("Plain", {tag_field("x", 9), group("Deep", {tag_field("y", 10)}, 555)}, std::nullopt);
  const Field other_parties = group("Other", {tag_field("PartyID", 448)}, 453);
  // The tree states 453 in Parties and again in Other below the plain Struct C, 802 inside
  // Parties, and 555 inside a group that has no counter of its own.
  const auto built = msgtype::build_definition(
      Kind::Message, root("Order", {tag_field("ClOrdID", 11), parties, plain,
                                    make("C", DataType::struct_unchecked({other_parties}))}));
  ASSERT_TRUE(built.ok()) << error_text(built);
  const MsgType& message = *built->message;
  EXPECT_EQ(message.group_by_tag(453), nullptr);  // two groups state it
  // An ambiguous counter keeps its entry, which tells it apart from a number no group states.
  ASSERT_TRUE(message.groups_by_counter.contains(453));
  EXPECT_TRUE(message.groups_by_counter.at(453).ambiguous());
  ASSERT_NE(message.group_by_tag(802), nullptr);
  EXPECT_EQ(message.group_by_tag(802)->name(), "Sub");
  ASSERT_NE(message.group_by_tag(555), nullptr);
  EXPECT_EQ(message.group_by_tag(555)->name(), "Deep");
  EXPECT_EQ(message.group_by_tag(11), nullptr);

  // A third statement keeps the mark.
  const auto thrice = msgtype::build_definition(Kind::Message, root("Order", {parties, other_parties,
                                                                              make("C", DataType::struct_unchecked({parties}))}));
  ASSERT_TRUE(thrice.ok()) << error_text(thrice);
  EXPECT_EQ(thrice->message->group_by_tag(453), nullptr);
  // Parties occurs twice in this tree and brings Sub along each time, so 802 has become ambiguous
  // as well.
  EXPECT_EQ(thrice->message->group_by_tag(802), nullptr);
}

// Null stands for a failed build, a definition that is no message, a counter not stated, or one
// stated by several groups. Each check guards what the next one reads.
std::shared_ptr<const group_plan::GroupPlan> plan_of(const Result<DefinitionRecord>& built, std::uint32_t counter) {
  if (!built.ok() || built->message == nullptr) return nullptr;
  const auto found = built->message->groups_by_counter.find(counter);
  if (found == built->message->groups_by_counter.end() || found->second.ambiguous()) return nullptr;
  return found->second.group->second;
}

// Compares by content, since equal plans may be separate objects. Nested plans are compared by
// recursion, and their counts are checked first so that one index can walk both lists.
bool same_plan(const group_plan::GroupPlan& a, const group_plan::GroupPlan& b) {
  if (!(a.group == b.group) || a.columns != b.columns || a.paths != b.paths || a.has_delimiter != b.has_delimiter ||
      a.delimiter != b.delimiter || a.nested.size() != b.nested.size()) {
    return false;
  }
  for (const Field& column : a.columns) {
    const auto tag = fix::field::stated_tag(column);
    if (tag.ok() && *tag && a.column_by_tag(**tag) != b.column_by_tag(**tag)) return false;
  }
  for (std::size_t i = 0; i < a.nested.size(); ++i) {
    if (a.nested[i].position != b.nested[i].position || a.nested[i].path != b.nested[i].path ||
        !same_plan(*a.nested[i].plan, *b.nested[i].plan)) {
      return false;
    }
  }
  return true;
}

TEST(MsgTypeTest, SharedGroupPlansServeOnlyEqualGroups) {
  const Field sub = group("Sub", {tag_field("PartySubID", 523)}, 802);
  const Field parties = group("Parties", {tag_field("PartyID", 448), sub}, 453);
  Field required = parties;
  required.set_nullable(false);
  Field required_member = tag_field("PartyID", 448);
  required_member.set_nullable(false);
  // Groups with an equal occurrence take a copy of its plan holding their own group.
  Field commented = parties;
  ASSERT_TRUE(commented.set_metadata_value("comment", "as a message holds it").ok());
  const struct {
    std::string_view label;
    Field group;
    bool shared;
  } cases[] = {
      {"equal", parties, true},
      {"required", required, false},
      {"metadata of its own", commented, false},
      {"another name", group("OtherParties", {tag_field("PartyID", 448), sub}, 453), false},
      {"another occurrence name", [&] {
         Field renamed = parties;
         Field item = renamed.dtype().item();
         item.set_name(SmallString("entry"));
         return *renamed.with_dtype(DataType::new_serie(item));
       }(), false},
      {"other member tag", group("Parties", {tag_field("PartyID", 449), sub}, 453), false},
      {"required member", group("Parties", {required_member, sub}, 453), false},
      {"other nested group", group("Parties", {tag_field("PartyID", 448), group("Sub", {tag_field("x", 524)}, 802)}, 453),
       false},
  };
  for (const auto& c : cases) {
    // Built before the share exists, as the reference for a plan made without reuse.
    const auto alone = msgtype::build_definition(Kind::Message, root("B", {c.group}));
    // Plans are reused between messages while this object lives, so it has to precede both builds
    // below.
    const msgtype::GroupPlanShare share;
    const auto first = msgtype::build_definition(Kind::Message, root("A", {tag_field("ClOrdID", 11), parties}));
    const auto second = msgtype::build_definition(Kind::Message, root("B", {c.group}));
    const auto first_plan = plan_of(first, 453);
    const auto second_plan = plan_of(second, 453);
    const auto alone_plan = plan_of(alone, 453);
    ASSERT_TRUE(first_plan && second_plan && alone_plan) << c.label;
    // Equal pointers mean the plan itself was reused. The content check that follows must hold
    // either way, because reuse may not change the layout.
    EXPECT_EQ(first_plan == second_plan, c.shared) << c.label;
    EXPECT_TRUE(same_plan(*second_plan, *alone_plan)) << c.label;
    // The nested group's plan comes with its enclosing group's.
    EXPECT_EQ(plan_of(second, 802), second_plan->nested.at(0).plan) << c.label;
  }
  // Out of the scope nothing is kept.
  const auto again = msgtype::build_definition(Kind::Message, root("A", {parties}));
  const auto once_more = msgtype::build_definition(Kind::Message, root("A", {parties}));
  // Both records are still alive here, so two separate plans cannot share an address by chance.
  EXPECT_NE(plan_of(again, 453), plan_of(once_more, 453));
}

TEST(MsgTypeTest, MemberTagsIdentifiersAndNames) {
  const auto built = msgtype::build_definition(
      Kind::Message,
      root("Order",
           {tag_field("OrderID", 37), tag_field("ClOrdID", 11), group("G", {tag_field("a", 1)}, 5), tag_field("Dup", 99),
            tag_field("Twin", 99), make("Free", DataType(DataTypeTag::Int8))},
           {{"FIX:msgtype", "D"}, {"FIX:identifiers", "ClOrdID,OrderID,Dup"}}));
  ASSERT_TRUE(built.ok()) << error_text(built);
  const MsgType& message = *built->message;
  // One slot per member, in member order: G has none although it states counter 5, and neither
  // does the untagged Free.
  EXPECT_EQ(message.member_tags, (std::vector<std::optional<std::uint32_t>>{37, 11, {}, 99, 99, {}}));
  // The entries follow member order, not the FIX:identifiers text, which names ClOrdID first. Each
  // holds the position, a flag and the tag; the flag is false for Dup because Twin carries 99 too.
  EXPECT_EQ(message.identifier_entries,
            (std::vector<IdentifierEntry>{{0, true, 37}, {1, true, 11}, {3, false, 99}}));
  // The hash covers the folded name, so "order_id" and the member "OrderID" both become "orderid"
  // and meet at position 0.
  EXPECT_EQ(message.member_name_index.at(registry::folded_name_hash("order_id", kMemberNameSeed)), 0u);
  EXPECT_EQ(message.member_name_index.at(registry::folded_name_hash("DUP", kMemberNameSeed)), 3u);
  EXPECT_FALSE(message.member_name_index.contains(registry::folded_name_hash("G", kMemberNameSeed)));
  EXPECT_FALSE(message.member_name_index.contains(registry::folded_name_hash("Free", kMemberNameSeed)));
  EXPECT_EQ(message.member_name_index.size(), 4u);
}

TEST(MsgTypeTest, CanonicalCodesAndSets) {
  FixRegistry registry;
  auto filed = registry::insert_definition(registry, DefinitionKind::Component,
                                           root("NewOrderSingle", {tag_field("ClOrdID", 11)}));
  ASSERT_TRUE(filed.ok()) << error_text(filed);
  ASSERT_NE(registry.catalog.entries.back().message, nullptr);
  EXPECT_EQ(registry.catalog.entries.back().message->value(), "D");
  // Empty text gives "unknown", a filed name gives its code whatever its case or underscores, and
  // ZZ9, which the registry does not hold, passes through as written.
  const struct {
    std::string_view spelling;
    std::string_view code;
  } cases[] = {{"", "unknown"},  {"unknown", "unknown"}, {"UNKNOWN", "unknown"}, {"Un-known", "unknown"},
               {"D", "D"},       {"NewOrderSingle", "D"}, {"new_order_single", "D"}, {"ZZ9", "ZZ9"}};
  for (const auto& c : cases) EXPECT_EQ(MsgType::from_code(registry, c.spelling), c.code) << c.spelling;
  // Spellings of one code are kept once, at their first place: D, NewOrderSingle and the second D
  // collapse into one entry.
  const std::vector<std::string> spellings = {"D", "NewOrderSingle", "8", "D", ""};
  EXPECT_EQ(*msgtype::msgtype_set(registry, spellings), (std::vector<std::string>{"D", "8", "unknown"}));
}

}  // namespace
}  // namespace tessmar::fix
