/*
 * Checks how entries_of_row pairs fields with values, when it opens a group and how it keeps
 * absent occurrences. The rows are built by hand as nested series, an occurrence being a serie of
 * member values in field order. The cases go from flat rows through single groups to a map and a
 * group inside a group.
 */
#include "fix/field/row_entry.h"

#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "fix/msg/message_test_support.h"

namespace tessmar::fix::field {
namespace row_entry_test {

using testing::make_field;
using testing::parties_group;
using testing::tagged;

// One occurrence as a value list: its order must match the group's members, id first and role
// second.
Scalar party(std::string_view id, std::int64_t role) { return Scalar::serie({Scalar::utf8(id), Scalar::i64(role)}); }

TEST(RowEntryTree, VisitsTheShorterOfFieldsAndValues) {
  const std::vector<tessmar::Field> three = {tagged("A", 1), tagged("B", 2), tagged("C", 3)};
  // The null second value must still produce an entry, while field C has no value and gets none.
  const std::vector<Scalar> two = {Scalar::utf8("a"), Scalar()};
  const auto entries = entries_of_row(three, two);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[1].is_group());
  EXPECT_TRUE(entries[1].value.is_null());
  EXPECT_EQ(entries_of_row(std::span(three).first(2), std::vector<Scalar>(3, Scalar::utf8("x"))).size(), 2u);
}

TEST(RowEntryTree, GroupsOpenOnlyWithAValidCounterAndASequenceValue) {
  const Scalar occurrences = Scalar::serie({party("XYZ", 1), Scalar(), party("ABC", 4)});
  tessmar::Field no_counter = parties_group();
  // Same type without the counter, so a refusal to open cannot come from the shape.
  no_counter = make_field("Parties", no_counter.dtype());
  struct Case {
    const char* label;
    tessmar::Field field;
    Scalar value;
    bool group;
  };
  const Case cases[] = {
      {"counted", parties_group(), occurrences, true},
      {"no counter", no_counter, occurrences, false},
      {"counter not a tag", make_field("Parties", parties_group().dtype(), {{"FIX:counter", "12a"}}), occurrences, false},
      {"null value", parties_group(), Scalar(), false},
  };
  for (const Case& c : cases) {
    const auto entries = entries_of_row(std::span(&c.field, 1), std::span(&c.value, 1));
    ASSERT_EQ(entries.size(), 1u) << c.label;
    EXPECT_EQ(entries[0].is_group(), c.group) << c.label;
    // An unopened member must keep its whole value, including the sequence.
    if (!c.group) {
      EXPECT_EQ(entries[0].value, c.value) << c.label;
    }
  }
  const auto opened = entries_of_row(std::span(&cases[0].field, 1), std::span(&occurrences, 1));
  const auto& slots = opened[0].occurrences;
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_TRUE(slots[0] && slots[2]);
  // The null element holds slot 1, so the third party stays at index 2.
  EXPECT_FALSE(slots[1]);
  EXPECT_EQ((*slots[2])[0].value, Scalar::utf8("ABC"));
  EXPECT_EQ((*slots[2])[1].field.name(), "PartyRole");
}

TEST(RowEntryTree, EmptyMapAndNestedGroups) {
  const Scalar none = Scalar::serie({});
  const tessmar::Field parties = parties_group();
  EXPECT_TRUE(entries_of_row(std::span(&parties, 1), std::span(&none, 1))[0].occurrences.empty());

  const DataType map = DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), false).value();
  const tessmar::Field ids = make_field("SecAltIDs", map, {{"FIX:counter", "454"}});
  // A map value is a list of key and value pairs, and each pair opens as one occurrence.
  const Scalar pairs = Scalar::serie({Scalar::serie({Scalar::utf8("ISIN"), Scalar::utf8("FR0000120271")})});
  const auto opened = entries_of_row(std::span(&ids, 1), std::span(&pairs, 1));
  ASSERT_TRUE(opened[0].is_group());
  ASSERT_TRUE(opened[0].occurrences[0]);
  EXPECT_EQ((*opened[0].occurrences[0])[0].field.name(), "key");

  const tessmar::Field outer = make_field(
      "Legs", DataType::new_serie(tessmar::Field("item", DataType::struct_unchecked({tagged("LegSymbol", 600), parties}), false)),
      {{"FIX:counter", "555"}});
  const Scalar legs = Scalar::serie({Scalar::serie({Scalar::utf8("L1"), Scalar::serie({party("P", 1)})})});
  const auto nested = entries_of_row(std::span(&outer, 1), std::span(&legs, 1));
  // Member 1 of the first leg is itself a group, reached by recursion.
  const RowEntry& inner = (*nested[0].occurrences[0])[1];
  ASSERT_TRUE(inner.is_group());
  EXPECT_EQ((*inner.occurrences[0])[0].value, Scalar::utf8("P"));
}

}  // namespace row_entry_test
}  // namespace tessmar::fix::field
