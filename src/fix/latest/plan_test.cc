/*
 * Turns single actions of the retired table into edits and checks them, then works whole entry
 * lists through the table. The single-action tests hand plan_action a list and read the edit it
 * returns; only the Parties test goes on to apply one. The list tests send their entries through
 * replaced, which works them under message type "8" unless told otherwise. Both kinds read a
 * registry from latest_registry and pass no message, so a value counts as stated only when the
 * entry list holds it.
 */
#include "fix/latest/plan.h"

#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::latest {
namespace plan_test {

using testing::tagged;
using Kind = retired::RetiredAction::Kind;

const DataType kText(DataTypeTag::Utf8String);
const DataType kInt(DataTypeTag::Int64);

// A dictionary of the latest fields the retired table points at, with the
// Parties group counted by NoPartyIDs.
std::shared_ptr<const FixRegistry> latest_registry() {
  FixRegistry registry = *testing::sample_registry();
  for (tessmar::Field field :
       {tagged("ExecInst", 18), tagged("ExecTransType", 20), tagged("ExecBroker", 76), tagged("ExecType", 150),
        tagged("MaturityMonthYear", 200), tagged("MaturityDay", 205, kInt), tagged("CustomerOrFirm", 204, kInt),
        tagged("Rule80A", 47), tagged("OrderCapacity", 528), tagged("OrderRestrictions", 529),
        tagged("MaturityDate", 541), tagged("NoPartyIDs", 453, DataType(DataTypeTag::Int32)), tagged("PegMoveType", 835), tagged("PegScope", 840), tagged("PegPriceType", 1094)}) {
    // Throws because gtest's fatal assertions need a function that returns void.
    if (!registry::insert(registry, std::move(field)).ok()) throw std::runtime_error("field not filed");
  }
  tessmar::Field parties = testing::parties_group();
  // Stored as non-null, so the nullable group field that GroupIntoParties expects is not merely
  // the stored flag handed back.
  parties.set_nullable(false);
  auto filed = registry::insert(registry, std::move(parties));
  if (!filed.ok()) throw std::runtime_error(filed.error().display());
  return std::make_shared<const FixRegistry>(std::move(registry));
}

RowEntry leaf(std::uint32_t tag, std::string_view name, Scalar value) { return RowEntry::leaf(tagged(name, tag), std::move(value)); }

Scalar text(std::string_view t) { return Scalar::utf8(t); }

// The index counts the entries filed under one tag. The lookup is dereferenced unchecked, so the
// tag must be in the retired table and the index within its entries.
const retired::RetiredEntry& retired_entry(int tag, std::size_t index) { return retired::find_retired(tag)->entries[index]; }

TEST(RetiredPlanning, SetPlansAgainstWhatIsStated) {
  const auto registry = latest_registry();
  const PlanContext context{*registry};
  const auto set_h = retired_entry(20, 0).actions()[0];  // Set 150 "H"
  const CurrentEntry current{text("1"), 20};
  struct Case {
    const char* label;
    Entries entries;
    RowEdit::Kind kind;
    std::optional<std::size_t> position;
  };
  // The current entry sits at index 0, so a replaced ExecType is at index 1. In the last case the
  // name ExecType belongs to a group, and a new leaf would give the list two entries of one name.
  const Case cases[] = {
      {"appends", {leaf(20, "ExecTransType", text("1"))}, RowEdit::Kind::Put, std::nullopt},
      {"a different value stands", {leaf(20, "ExecTransType", text("1")), leaf(150, "ExecType", text("F"))},
       RowEdit::Kind::Nothing, std::nullopt},
      {"the same value is replaced in place", {leaf(20, "ExecTransType", text("1")), leaf(150, "ExecType", text("H"))},
       RowEdit::Kind::Put, 1},
      {"the name taken by a group", {RowEntry::group_of(testing::make_field("ExecType", testing::parties_group().dtype()), {})},
       RowEdit::Kind::Nothing, std::nullopt},
  };
  for (const Case& c : cases) {
    const RowEdit edit = plan_action(context, c.entries, c.entries, current, {}, set_h, true, true);
    EXPECT_EQ(edit.kind, c.kind) << c.label;
    if (edit.kind == RowEdit::Kind::Put) {
      EXPECT_EQ(edit.put->position, c.position) << c.label;
    }
  }
  // Both lists are empty here, so nothing stated can block the put; the refusal comes from the
  // target tag, for which no field is found.
  retired::RetiredAction unknown = retired::RetiredAction::set(9999, "1");
  EXPECT_EQ(plan_action(context, {}, {}, current, {}, unknown, true, true).kind, RowEdit::Kind::Nothing);
}

TEST(RetiredPlanning, OwnFieldRewritesTheMatchedCode) {
  const auto registry = latest_registry();
  const PlanContext context{*registry};
  // ExecInst holds several codes parted by spaces. The condition text "T" tells which one matched,
  // so Set "R" changes that code alone: "1 T" becomes "1 R", not "R".
  Entries entries = {leaf(18, "ExecInst", text("1 T"))};
  const std::string_view texts[] = {"T"};
  const RowEdit edit = plan_action(context, entries, entries, {text("1 T"), 18}, texts,
                                   retired::RetiredAction::set(18, "R"), true, true);
  ASSERT_EQ(edit.kind, RowEdit::Kind::Put);
  EXPECT_EQ(edit.put->entry.value, text("1 R"));
  // Without the own-field flag the different value stands.
  EXPECT_EQ(plan_action(context, entries, entries, {text("1 T"), 18}, texts, retired::RetiredAction::set(18, "R"), true,
                        false)
                .kind,
            RowEdit::Kind::Nothing);
}

TEST(RetiredPlanning, ComposeMaturityDate) {
  const auto registry = latest_registry();
  const PlanContext context{*registry};
  const auto compose = retired_entry(205, 0).actions()[0];
  // Compose reads both parts from the source list: month-year "202612" followed by day 5, padded
  // to two digits, gives "20261205".
  Entries entries = {leaf(200, "MaturityMonthYear", text("202612")),
                     RowEntry::leaf(tagged("MaturityDay", 205, kInt), Scalar::i64(5))};
  const RowEdit edit = plan_action(context, entries, entries, {Scalar::i64(5), 205}, {}, compose, true, true);
  ASSERT_EQ(edit.kind, RowEdit::Kind::Put);
  EXPECT_EQ(edit.put->entry.value, text("20261205"));
  EXPECT_EQ(edit.put->entry.field.name(), "MaturityDate");
  // Only the day is left, and without a month-year no date can be composed, so the action plans
  // nothing rather than a partial value.
  const Entries day_only = {entries[1]};
  EXPECT_EQ(plan_action(context, day_only, day_only, {Scalar::i64(5), 205}, {}, compose, true, true).kind,
            RowEdit::Kind::Nothing);
}

TEST(RetiredPlanning, GroupIntoParties) {
  const auto registry = latest_registry();
  const PlanContext context{*registry};
  const auto broker = retired_entry(76, 0).actions()[0];  // Group "parties" [Move 448; Set 452 "1"]
  const CurrentEntry current{text("XYZ"), 76};

  Entries fresh = {leaf(76, "ExecBroker", text("XYZ"))};
  RowEdit edit = plan_action(context, fresh, fresh, current, {}, broker, true, true);
  ASSERT_EQ(edit.kind, RowEdit::Kind::InGroup);
  ASSERT_TRUE(edit.group_field.has_value());
  EXPECT_TRUE(edit.group_field->nullable());
  EXPECT_FALSE(edit.occurrence.has_value());
  apply_edit(fresh, std::move(edit));
  // The broker entry stays first, followed by the new group and then its counter, so one edit
  // takes the list from one entry to three.
  ASSERT_EQ(fresh.size(), 3u);
  ASSERT_TRUE(fresh[1].is_group());
  const Entries& occurrence = *fresh[1].occurrences[0];
  ASSERT_EQ(occurrence.size(), 2u);
  EXPECT_EQ(occurrence[0].value, text("XYZ"));
  EXPECT_EQ(occurrence[1].value, text("1"));
  EXPECT_EQ(fresh[2].field.name(), "NoPartyIDs");
  EXPECT_EQ(fresh[2].value, Scalar::i64(1));

  // A keyed occurrence without a PartyID is filled; one with another PartyID stands.
  const auto with_party = [](Scalar id) {
    // Slot 0 of the group is absent and slot 1 holds PartyRole "1", the role the action sets, so
    // slot 1 is the one to match. A null id leaves PartyID out of the occurrence.
    Entries occurrence = {leaf(452, "PartyRole", text("1"))};
    if (!id.is_null()) occurrence.insert(occurrence.begin(), leaf(448, "PartyID", std::move(id)));
    return Entries{leaf(76, "ExecBroker", text("XYZ")),
                   RowEntry::group_of(testing::parties_group(), {std::nullopt, std::move(occurrence)})};
  };
  Entries keyed = with_party(Scalar());
  edit = plan_action(context, keyed, keyed, current, {}, broker, true, true);
  ASSERT_EQ(edit.kind, RowEdit::Kind::InGroup);
  EXPECT_EQ(edit.group_position, 1u);
  EXPECT_EQ(edit.occurrence, 1u);
  EXPECT_EQ(edit.put->entry.value, Scalar::i64(2));  // the slots unchanged, the absent one counted
  // PartyID "ABC" differs from the moved "XYZ". The matching occurrence is neither overwritten nor
  // passed over for a new one; the whole action is dropped.
  const Entries other = with_party(text("ABC"));
  EXPECT_EQ(plan_action(context, other, other, current, {}, broker, true, true).kind, RowEdit::Kind::Nothing);
}

Entries replaced(Entries entries, std::optional<std::string_view> msgtype = "8",
                 std::optional<std::string_view> group = std::nullopt) {
  static const auto registry = latest_registry();
  plan_replacements(PlanContext{*registry}, entries, msgtype, group);
  return entries;
}

// Gives the first entry of that name, or null. The pointer leads into the list and lasts only as
// long as the list is left alone.
const RowEntry* by_name(const Entries& entries, std::string_view name) {
  for (const RowEntry& e : entries) {
    if (e.field.name() == name) return &e;
  }
  return nullptr;
}

TEST(ReplacementPlanning, RetiredFieldsGainTheirLatestForm) {
  // Three fields are worked in one pass by ascending tag: 20 gives ExecType "H", 76 the Parties
  // group with its counter, 204 OrderCapacity "P". None targets what another has set, so all three
  // edits land.
  const Entries report = replaced({leaf(20, "ExecTransType", text("1")),
                                   RowEntry::leaf(tagged("CustomerOrFirm", 204, kInt), Scalar::i64(1)),
                                   leaf(76, "ExecBroker", text("XYZ"))});
  ASSERT_NE(by_name(report, "ExecType"), nullptr);
  EXPECT_EQ(by_name(report, "ExecType")->value, text("H"));
  EXPECT_EQ(by_name(report, "ExecTransType")->value, text("1"));  // kept: not marked deprecated
  EXPECT_EQ(by_name(report, "OrderCapacity")->value, text("P"));
  EXPECT_EQ(by_name(report, "NoPartyIDs")->value, Scalar::i64(1));
  ASSERT_TRUE(by_name(report, "Parties")->is_group());

  // The deprecated mark changes what happens to the source: its value becomes null once replaced,
  // while the entry itself stays in the list.
  tessmar::Field deprecated = testing::make_field("ExecTransType", kText, {{"FIX:tag", "20"}, {"FIX:deprecated", "true"}});
  const Entries dropped = replaced({RowEntry::leaf(deprecated, text("1"))});
  EXPECT_TRUE(by_name(dropped, "ExecTransType")->value.is_null());
  EXPECT_EQ(by_name(dropped, "ExecType")->value, text("H"));
}

TEST(ReplacementPlanning, TagOrderAndBudget) {
  // Rule80A "C" sets OrderCapacity P first, so CustomerOrFirm "0" (A) finds a
  // different value stated and plans nothing, wherever it stands.
  const Entries order = replaced({RowEntry::leaf(tagged("CustomerOrFirm", 204, kInt), Scalar::i64(0)),
                                  leaf(47, "Rule80A", text("C"))});
  // Tag 47 is worked before 204 although it stands second in the list; in the other order the
  // capacity would be "A".
  EXPECT_EQ(by_name(order, "OrderCapacity")->value, text("P"));
  EXPECT_EQ(by_name(order, "OrderRestrictions")->value, text("1 3"));
  // ExecInst "1 T": the own field becomes "1 R", so it is worked again and
  // the "R" entry then sets PegPriceType 5, leaving the value as it is.
  const Entries inst = replaced({leaf(18, "ExecInst", text("1 T"))});
  EXPECT_EQ(by_name(inst, "ExecInst")->value, text("1 R"));
  EXPECT_EQ(by_name(inst, "PegMoveType")->value, text("1"));
  ASSERT_NE(by_name(inst, "PegPriceType"), nullptr);
  EXPECT_EQ(by_name(inst, "PegPriceType")->value, text("5"));
  // An unplannable action leaves everything, and no later entry is tried.
  const Entries unplanned = replaced({leaf(20, "ExecTransType", text("1")), leaf(150, "ExecType", text("F"))});
  EXPECT_EQ(unplanned.size(), 2u);
  EXPECT_EQ(by_name(unplanned, "ExecType")->value, text("F"));
  // Message types and groups restrict entries.
  EXPECT_EQ(replaced({leaf(37, "OrderID", text("X"))}, "D").size(), 1u);
}

}  // namespace plan_test
}  // namespace tessmar::fix::latest
