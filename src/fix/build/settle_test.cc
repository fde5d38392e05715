/*
 * Tests how pending fields, built up from raw values or group occurrences, settle into a final
 * field and value. The first test drives the small value container beside a plain list. Those
 * after it build a pending field with two helpers, hand it to the settling call, and check the
 * resulting type, nullability and rows. The last one feeds identical copies to both settling entry
 * points and requires equal answers. Settling consumes its argument, so a test that needs the
 * input again passes a copy.
 */
#include <gtest/gtest.h>

#include "fix/build/pending.h"
#include "fix/msg/message_test_support.h"

namespace tessmar::fix::build {
namespace {

using testing::parties_group;
using testing::tagged;

// Members made here share the number 1 and the type Int64 whatever value is passed, so A, B and C
// inside one group differ by name alone.
PendingField member(std::string_view name, Scalar value) {
  PendingField pending;
  pending.field = tagged(name, 1, DataType(DataTypeTag::Int64));
  pending.values.push_back(std::move(value));
  return pending;
}

// Leaves the values list empty: for a group that list holds the statements of its counter, which
// tests push separately when they need one.
PendingField group_of(std::vector<PendingOccurrence> occurrences) {
  PendingField pending;
  pending.field = parties_group();
  pending.is_group = true;
  pending.occurrences = std::move(occurrences);
  return pending;
}

// Each script of writes runs on the values and on a plain list: they hold
// the same values after every step, across the inline value and the list,
// and a move leaves the source empty.
TEST(PendingValuesTest, WritesMatchAPlainList) {
  enum class Op { Push, Clear, Resize, Assign, Set, Move };
  struct Step {
    Op op;
    // Serves as the new size for Resize and Assign but as an index for Set, so a Set step must
    // name a position below the current size. Push, Clear and Move ignore it.
    std::size_t count = 0;
  };
  // The scripts cross between no value, one and several in both directions. The last one gives
  // [1,1,1,1], then [1,1,1,1,2], [3], [3,4], an empty list, two default values and an empty list
  // again.
  const std::vector<std::vector<Step>> scripts = {
      {{Op::Push}, {Op::Push}, {Op::Push}, {Op::Set, 1}, {Op::Move}},
      {{Op::Push}, {Op::Clear}, {Op::Push}, {Op::Resize, 3}, {Op::Set, 2}, {Op::Resize, 1}, {Op::Push}},
      {{Op::Resize, 1}, {Op::Set, 0}, {Op::Resize, 0}, {Op::Push}, {Op::Move}, {Op::Push}},
      {{Op::Assign, 4}, {Op::Push}, {Op::Assign, 1}, {Op::Push}, {Op::Assign, 0}, {Op::Resize, 2}, {Op::Clear}},
  };
  for (std::size_t at = 0; at < scripts.size(); ++at) {
    SCOPED_TRACE(at);
    PendingValues values;
    ScalarList list;
    std::int64_t next = 0;
    for (const Step& step : scripts[at]) {
      // The number rises on each step, even one that writes nothing, so a stale value left from an
      // earlier step can't pass for the new one.
      const Scalar value = Scalar::i64(++next);
      switch (step.op) {
        case Op::Push:
          values.push_back(value);
          list.push_back(value);
          break;
        case Op::Clear:
          values.clear();
          list.clear();
          break;
        case Op::Resize:
          values.resize(step.count);
          list.resize(step.count);
          break;
        case Op::Assign:
          values.assign(step.count, value);
          list.assign(step.count, value);
          break;
        case Op::Set:
          values[step.count] = value;
          list[step.count] = value;
          break;
        // The plain list stays untouched here: the content goes out to a second container and
        // back, so the checks after the switch must still find the same values. This also covers
        // assigning to a container that was just moved from.
        case Op::Move: {
          PendingValues moved = std::move(values);
          EXPECT_TRUE(values.empty());
          EXPECT_EQ(moved, list);
          values = std::move(moved);
          break;
        }
      }
      // Stops the test at the first difference, since later steps would run on diverged contents
      // and Set could then index past the end.
      ASSERT_EQ(values, list);
      ASSERT_EQ(values.size(), list.size());
      if (!list.empty()) EXPECT_EQ(values.back(), list.back());
    }
    // Handing out the list must also leave the container empty, as a move does.
    EXPECT_EQ(values.take_list(), list);
    EXPECT_TRUE(values.empty());
  }
}

// Reads the names from the Struct inside the group's item type, in column order, so tests can
// check which members exist and where they stand.
std::vector<std::string> member_names(const tessmar::Field& group) {
  std::vector<std::string> names;
  for (const tessmar::Field& m : group.dtype().item().dtype().children()) names.emplace_back(m.name());
  return names;
}

TEST(SettleTest, GroupRowsAreOrderedByTheirKeyTextAndDeduplicated) {
  // Equal occurrences give one row; 10 sorts before 9 as text; an occurrence
  // of nulls only sorts first.
  auto settled = settle_field(group_of({{member("A", Scalar::i64(9))},
                                        {member("A", Scalar::i64(10))},
                                        {member("A", Scalar::i64(9))},
                                        {member("A", Scalar())}}));
  ASSERT_TRUE(settled.ok()) << settled.error().display();
  // Four occurrences with A as 9, 10, 9 and null settle to three rows: null, 10, 9. The second 9
  // is dropped as a duplicate.
  const ScalarList& rows = *settled.value().value.items();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE((*rows[0].items())[0].is_null());
  EXPECT_EQ((*rows[1].items())[0], Scalar::i64(10));
  EXPECT_EQ((*rows[2].items())[0], Scalar::i64(9));
  EXPECT_FALSE(settled.value().field.nullable());
  EXPECT_EQ(settled.value().field.name(), "Parties");
}

TEST(SettleTest, MemberUnionKeepsFirstAppearanceAndIsNullable) {
  auto settled = settle_field(group_of({{member("A", Scalar::i64(1)), member("C", Scalar::i64(3))},
                                        {member("A", Scalar::i64(2)), member("B", Scalar::i64(5)),
                                         member("C", Scalar::i64(4))}}));
  ASSERT_TRUE(settled.ok());
  const tessmar::Field& field = settled.value().field;
  // The first occurrence fixes A, C; B is new in the second and goes to the end, although it
  // stands before C there. A and C come out nullable too, even though both occurrences state them.
  EXPECT_EQ(member_names(field), (std::vector<std::string>{"A", "C", "B"}));
  for (const tessmar::Field& m : field.dtype().item().dtype().children()) EXPECT_TRUE(m.nullable()) << m.name();
  EXPECT_FALSE(field.dtype().item().nullable());
  const ScalarList& rows = *settled.value().value.items();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE((*rows[0].items())[2].is_null());  // the row lacking B
}

TEST(SettleTest, AMemberRepeatedInOneOccurrenceWidensTheOthers) {
  // A stated twice in the second occurrence: every row holds A as a serie,
  // the single value of the first as a serie of one, a null left null.
  PendingField twice = member("A", Scalar::i64(2));
  twice.values.push_back(Scalar::i64(3));
  auto settled = settle_field(
      group_of({{member("A", Scalar::i64(1))}, {std::move(twice)}, {member("A", Scalar()), member("B", Scalar::i64(7))}}));
  ASSERT_TRUE(settled.ok()) << settled.error().display();
  const tessmar::Field& a = settled.value().field.dtype().item().dtype().children()[0];
  ASSERT_EQ(a.kind(), DataTypeTag::Serie);
  EXPECT_EQ(a.dtype().item().dtype(), DataType(DataTypeTag::Int64));
  const ScalarList& rows = *settled.value().value.items();
  ASSERT_EQ(rows.size(), 3u);
  // The rows are [1], then [2, 3], then the one with A null and B 7. That null doesn't pull its
  // row to the front, unlike the row holding nulls only in the ordering test.
  EXPECT_EQ((*rows[0].items())[0], Scalar::serie({Scalar::i64(1)}));
  EXPECT_EQ((*rows[1].items())[0], Scalar::serie({Scalar::i64(2), Scalar::i64(3)}));
  EXPECT_TRUE((*rows[2].items())[0].is_null());
}

TEST(SettleTest, EmptyOccurrencesAndCountersWithoutOccurrences) {
  // An empty occurrence beside a present one: one row, nullable entries.
  auto settled = settle_field(group_of({{}, {member("A", Scalar::i64(1))}}));
  ASSERT_TRUE(settled.ok());
  // The empty occurrence adds no row of its own; its sole trace is that the item type becomes
  // nullable.
  EXPECT_EQ(settled.value().value.items()->size(), 1u);
  EXPECT_TRUE(settled.value().field.dtype().item().nullable());
  // With nothing but empty occurrences there are no rows at all, yet the item type still records
  // that an occurrence may be absent.
  settled = settle_field(group_of({{}, {}}));
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled.value().value.items()->size(), 0u);
  EXPECT_TRUE(settled.value().field.dtype().item().nullable());

  // A counter stated once with no occurrence: one null entry.
  PendingField counted = group_of({});
  // The counter is pushed as text, the form in which a count may arrive, and no occurrence backs
  // it up.
  counted.values.push_back(Scalar::utf8("1"));
  settled = settle_field(std::move(counted));
  ASSERT_TRUE(settled.ok());
  ASSERT_EQ(settled.value().value.items()->size(), 1u);
  EXPECT_TRUE((*settled.value().value.items())[0].is_null());
  EXPECT_TRUE(settled.value().field.dtype().item().nullable());

  // Nothing stated: the field unchanged, an empty serie.
  settled = settle_field(group_of({}));
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled.value().field, parties_group());
  EXPECT_EQ(settled.value().value.items()->size(), 0u);
}

TEST(SettleTest, ScalarsAndRepeatedTags) {
  PendingField unstated = member("Price", Scalar());
  unstated.values.clear();
  // Starts as not nullable so that the check below proves settling itself turned it nullable for
  // want of a value.
  unstated.field.set_nullable(false);
  auto settled = settle_field(std::move(unstated));
  ASSERT_TRUE(settled.ok());
  EXPECT_TRUE(settled.value().value.is_null());
  EXPECT_TRUE(settled.value().field.nullable());

  PendingField twice = member("Symbol", Scalar::i64(1));
  twice.field.set_nullable(true);
  twice.values.push_back(Scalar::i64(2));
  // Passes a copy because the same pending field is changed and settled again below.
  settled = settle_field(PendingField(twice));
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled.value().value, Scalar::serie({Scalar::i64(1), Scalar::i64(2)}));
  EXPECT_FALSE(settled.value().field.nullable());
  EXPECT_FALSE(settled.value().field.dtype().item().nullable());  // every value present
  // Now the values are 1 and null. The null is kept as an entry of the serie, so the item type has
  // to admit nulls.
  twice.values[1] = Scalar();
  settled = settle_field(std::move(twice));
  ASSERT_TRUE(settled.ok());
  EXPECT_TRUE(settled.value().field.dtype().item().nullable());
}

// Settling into a row answers what `settle_field` answers, on its quick
// path for fields of one value or none as on the general one.
TEST(SettleTest, SettlingIntoARowMatchesTheSettledPair) {
  PendingField none = member("Price", Scalar());
  none.values.clear();
  none.field.set_nullable(false);
  PendingField null = member("Price", Scalar());
  null.field.set_nullable(false);
  PendingField one = member("Price", Scalar::i64(5));
  one.field.set_nullable(false);
  PendingField two = member("Symbol", Scalar::i64(1));
  two.values.push_back(Scalar());
  PendingField counted = group_of({});
  counted.values.push_back(Scalar::utf8("2"));
  PendingField unstated_group = group_of({});
  // A group-typed field that isn't flagged as a group and carries a single text value. It has one
  // value like a plain scalar, so it checks that the quick path agrees with the general one for
  // this type as well.
  PendingField group_field_one_value = member("Parties", Scalar::utf8("1"));
  group_field_one_value.field = parties_group();
  const std::vector<PendingField> cases = {
      none, null, one, two, counted, unstated_group, group_field_one_value,
      group_of({{member("A", Scalar::i64(2))}, {}, {member("A", Scalar::i64(1))}}),
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    SCOPED_TRACE(at);
    // Both calls consume their argument, so each gets its own copy of the case.
    auto settled = settle_field(PendingField(cases[at]));
    ASSERT_TRUE(settled.ok());
    // The row already holds one entry, so the settled pair must be appended at index 1; replacing
    // the lists would leave a size of 1 and fail.
    std::vector<tessmar::Field> fields{tagged("Before", 2, DataType(DataTypeTag::Int64))};
    ScalarList values{Scalar::i64(0)};
    ASSERT_TRUE(settle_into(PendingField(cases[at]), fields, values).ok());
    ASSERT_EQ(fields.size(), 2u);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(fields[1], settled.value().field);
    // Nullability here, and the value's kind below, are compared on their own, so the match
    // doesn't rest on what the equality operators take into account.
    EXPECT_EQ(fields[1].nullable(), settled.value().field.nullable());
    EXPECT_EQ(values[1], settled.value().value);
    EXPECT_EQ(values[1].kind(), settled.value().value.kind());
  }
}

}  // namespace
}  // namespace tessmar::fix::build
