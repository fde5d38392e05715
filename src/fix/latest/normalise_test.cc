/*
 * Checks normalise_content on small messages built against a sample registry extended with four
 * more definitions. The first tests state one row apiece and look at its outcome: objects left in
 * place, a retired field's replacement, merged duplicates, a worked group, a refused row, and a
 * setter that normalises by itself. The last two draw random rows from tables of columns; one
 * normalises twice and expects the same message, the other expects the row that
 * canonicalise_entries and entries_to_row give for the same input. Each test makes its own
 * registry, so the tests share no changing state.
 */
#include "fix/latest/normalise.h"

#include <gtest/gtest.h>

#include <random>

#include "datatype/datatype.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::latest {
namespace normalise_test {

using testing::make_field;
using testing::tagged;

const DataType kInt(DataTypeTag::Int64);

// Works on a copy of the sample registry, so the added definitions stay out of the sample itself.
// The loop takes its fields by value, which lets each be moved into the registry.
std::shared_ptr<const FixRegistry> latest_registry() {
  FixRegistry registry = *testing::sample_registry();
  for (tessmar::Field field : {tagged("CustomerOrFirm", 204, kInt), tagged("OrderCapacity", 528),
                               tagged("SettlCurrAmt", 119), tagged("AllocSettlCurrAmt", 737)}) {
    // A definition that cannot be filed throws, so a test stops at its setup instead of failing
    // later on a tag that does not resolve.
    if (!registry::insert(registry, std::move(field)).ok()) throw std::runtime_error("field not filed");
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

// The lookup is dereferenced unchecked: ask only for tags the registry defines. The result is a
// copy, which a test may alter without touching the registry.
tessmar::Field definition(const FixRegistry& registry, std::uint32_t tag) { return *registry.field_by_tag(tag); }

// Matches the exact name, with no alias or tag lookup. An absent column gives nullopt, while a
// column stated as null gives a null Scalar, so the two can be told apart.
std::optional<Scalar> member(const FixMsg& message, std::string_view name) {
  const auto children = message.root.dtype().children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].name() == name) return (*message.row.items())[i];
  }
  return std::nullopt;
}

// Compares addresses, not values: an equal but rebuilt row would fail here. The registry's own
// definition of tag 55 with a value is already canonical.
TEST(ContentNormalisation, CanonicalContentKeepsItsObjects) {
  const auto registry = latest_registry();
  FixMsg message = testing::build(registry, {definition(*registry, 55)}, {Scalar::utf8("IBM")});
  const auto* node = message.root.dtype().struct_node();
  const ScalarList* items = message.row.items();
  ASSERT_TRUE(normalise_content(message).ok());
  EXPECT_EQ(message.root.dtype().struct_node(), node);
  EXPECT_EQ(message.row.items(), items);
}

// A canonical row can still have work to do. The first assertion pins the row to the canonical
// shape, and yet value 1 of tag 204 must add OrderCapacity "P" while CustomerOrFirm keeps its 1.
TEST(ContentNormalisation, FastPathAppliesRetiredEntries) {
  const auto registry = latest_registry();
  FixMsg message = testing::build(registry, {definition(*registry, 204)}, {Scalar::i64(1)});
  ASSERT_TRUE(present_definitions(*registry, message.root.dtype().children(), *message.row.items()).canonical);
  ASSERT_TRUE(normalise_content(message).ok());
  EXPECT_EQ(member(message, "OrderCapacity"), Scalar::utf8("P"));
  EXPECT_EQ(member(message, "CustomerOrFirm"), Scalar::i64(1));
}

// The columns "Symbol" and "55" both stand for tag 55 and hold the same value, so one column named
// Symbol must remain. The group's single occurrence states SettlCurrAmt and must gain
// AllocSettlCurrAmt.
TEST(ContentNormalisation, FullPathMergesAndWorksGroups) {
  const auto registry = latest_registry();
  const tessmar::Field allocs = make_field(
      "allocgrp", DataType::new_serie(tessmar::Field("item", DataType::struct_unchecked({tagged("SettlCurrAmt", 119)}), false)),
      {{"FIX:counter", "78"}});
  FixMsg message = testing::build(
      registry, {testing::text_field("Symbol"), testing::text_field("55"), allocs},
      {Scalar::utf8("ABC"), Scalar::utf8("ABC"), Scalar::serie({Scalar::serie({Scalar::utf8("12.5")})})});
  ASSERT_TRUE(normalise_content(message).ok());
  EXPECT_EQ(member(message, "Symbol"), Scalar::utf8("ABC"));
  EXPECT_FALSE(member(message, "55").has_value());
  const auto groups = member(message, "allocgrp");
  ASSERT_TRUE(groups.has_value());
  // Reads the group as the last column of the row, so a column added after it in this test would
  // break the lookup.
  const tessmar::Field& item = message.root.dtype().children().back().dtype().item();
  // Asserted before the index below, since children()[1] exists only when the replacement was
  // appended to the occurrence.
  ASSERT_EQ(item.dtype().children().size(), 2u);
  EXPECT_EQ(item.dtype().children()[1].name(), "AllocSettlCurrAmt");
}

TEST(ContentNormalisation, DuplicateNameKeepsTheOldContent) {
  const auto registry = latest_registry();
  // One column reaches Symbol by its tag; another, an alias, is named Symbol.
  FixMsg message = testing::build(
      registry,
      {tagged("Ref", 55), make_field("Symbol", DataType(DataTypeTag::Utf8String), {{"FIX:alias", "Ticker"}})},
      {Scalar::utf8("X"), Scalar::utf8("Y")});
  // A full copy taken beforehand, so the final comparison covers the whole message and not just
  // the two columns.
  const FixMsg before = message;
  const auto done = normalise_content(message);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().display().find("duplicate field name"), std::string::npos) << done.error().display();
  EXPECT_TRUE(message == before);
}

// There is no call to normalise_content here: set_by_tag must bring the replacement about by
// itself, starting from a row that was already normal.
TEST(ContentNormalisation, SettingAWatchedTagNormalisesAgain) {
  const auto registry = latest_registry();
  FixMsg message = testing::build(registry, {definition(*registry, 55)}, {Scalar::utf8("IBM")});
  ASSERT_TRUE(message.set_by_tag(204, Scalar::i64(1)).ok());
  EXPECT_EQ(member(message, "OrderCapacity"), Scalar::utf8("P"));
}

// Normalising a normalised message changes nothing, whatever retired fields
// and duplicates it started with.
TEST(ContentNormalisation, NormalFormIsAFixedPoint) {
  const auto registry = latest_registry();
  // The fixed seed gives the same sequence of rows on each run, so the round number printed on
  // failure is enough to find the row again.
  std::mt19937_64 random(147);
  // The choices are picked to collide: tag 55 may be stated twice with equal or different values,
  // or with a null, and "x" is a text beside the integer values of tag 204.
  const std::vector<std::pair<tessmar::Field, std::vector<Scalar>>> columns = {
      {definition(*registry, 55), {Scalar::utf8("IBM"), Scalar::utf8("MSFT"), Scalar()}},
      {testing::text_field("55"), {Scalar::utf8("IBM"), Scalar::utf8("VOD")}},
      {definition(*registry, 204), {Scalar::i64(0), Scalar::i64(1), Scalar::i64(2)}},
      {testing::text_field("customer_or_firm"), {Scalar::utf8("1"), Scalar::utf8("x")}},
      {definition(*registry, 528), {Scalar::utf8("A"), Scalar::utf8("P")}},
      {testing::text_field("Memo"), {Scalar::utf8("free text")}},
  };
  for (int round = 0; round < 10'000; ++round) {
    std::vector<tessmar::Field> children;
    std::vector<Scalar> values;
    for (const auto& [field, choices] : columns) {
      // Each column is left out about half the time, so rows range from empty to all six columns.
      if (random() % 2 == 0) continue;
      children.push_back(field);
      values.push_back(choices[random() % choices.size()]);
    }
    FixMsg message = testing::build(registry, children, values);
    const auto first = normalise_content(message);
    ASSERT_TRUE(first.ok()) << round << ": " << first.error().display();
    const FixMsg normal = message;
    // Taken after the first pass. The second pass must keep this very node, which shows that it
    // found the row normal rather than rebuilding an equal one.
    const auto* node = message.root.dtype().struct_node();
    ASSERT_TRUE(normalise_content(message).ok()) << round;
    ASSERT_TRUE(message == normal) << round;
    ASSERT_EQ(message.root.dtype().struct_node(), node) << round;
  }
}

// A layout that is not canonical, which a child no definition resolves makes
// it, normalises as the entries of its row canonicalise, whether it settles
// to itself or not: its own definitions stated null or not under either
// nullability, beside duplicates, aliases and retired fields.
TEST(ContentNormalisation, UndefinedChildrenNormaliseAsTheirEntries) {
  const auto registry = latest_registry();
  tessmar::Field symbol = definition(*registry, 55);
  // Two forms of one definition that differ in nullability alone, so a row can state tag 55 both
  // ways at once.
  symbol.set_nullable(false);
  tessmar::Field nullable_symbol = symbol;
  nullable_symbol.set_nullable(true);
  std::mt19937_64 random(211);
  const std::vector<std::pair<tessmar::Field, std::vector<Scalar>>> columns = {
      {symbol, {Scalar::utf8("IBM"), Scalar()}},
      {nullable_symbol, {Scalar::utf8("VOD"), Scalar()}},
      {testing::text_field("55"), {Scalar::utf8("IBM")}},
      {definition(*registry, 204), {Scalar::i64(1), Scalar()}},
      {make_field("Ticker", DataType(DataTypeTag::Utf8String), {{"FIX:alias", "Symbol"}}), {Scalar::utf8("X")}},
      {testing::text_field("9001"), {Scalar::utf8("a"), Scalar()}},
  };
  for (int round = 0; round < 2'000; ++round) {
    // Memo is in each row, so that no round starts from a canonical layout.
    std::vector<tessmar::Field> children{testing::text_field("Memo")};
    std::vector<Scalar> values{random() % 2 == 0 ? Scalar::utf8("free text") : Scalar()};
    for (const auto& [field, choices] : columns) {
      if (random() % 2 == 0) continue;
      children.push_back(field);
      values.push_back(choices[random() % choices.size()]);
    }
    FixMsg message = testing::build(registry, children, values);
    const auto stated = message.root.dtype().children();
    // The expected entries are worked out before normalise_content runs, because it changes the
    // message that both the stated children and the values are read from.
    Entries entries = canonicalise_entries(*registry, std::nullopt,
                                           field::entries_of_row(stated, *message.row.items()), std::nullopt, &message);
    const auto pieces = entries_to_row(std::move(entries));
    ASSERT_TRUE(pieces.ok()) << round;
    const auto done = normalise_content(message);
    // A refused row has no settled form to compare, so the round ends here.
    if (!done.ok()) continue;
    const auto settled = message.root.dtype().children();
    // Equal sizes are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(settled.size(), pieces->fields.size()) << round;
    for (std::size_t at = 0; at < settled.size(); ++at) {
      const tessmar::Field& want = pieces->fields[at];
      EXPECT_EQ(settled[at].name(), want.name()) << round;
      EXPECT_EQ(settled[at].nullable(), want.nullable()) << round << " " << want.name();
      EXPECT_TRUE(settled[at].dtype() == want.dtype() && settled[at].metadata() == want.metadata()) << round;
      EXPECT_EQ((*message.row.items())[at], pieces->values[at]) << round << " " << want.name();
    }
  }
}

}  // namespace normalise_test
}  // namespace tessmar::fix::latest
