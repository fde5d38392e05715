/*
 * Checks how records and maps are built from pairs and how integers compare across widths. Records
 * are sorted by field name, while plain maps keep the order they were given; both refuse a repeat
 * and report its index. The failure cases run on the same pair lists that are then trimmed to
 * succeed in the map test, so the order of its steps matters.
 */
#include "scalar/scalar.h"

#include <gtest/gtest.h>

namespace tessmar {
namespace {

using Pairs = std::vector<std::pair<SmallString, Scalar>>;

TEST(ScalarRecordTest, FieldsAreHeldInNameOrder) {
  Result<Scalar> record = Scalar::struct_from_pairs({{"b", Scalar::i64(1)}, {"a", Scalar::i64(2)}, {"ab", Scalar()}});
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->kind(), ScalarKind::Struct);
  EXPECT_EQ(record->type_name(), "struct");
  const ScalarFields& fields = *record->fields();
  ASSERT_EQ(fields.size(), 3u);
  // Names sort bytewise with a prefix first, so "ab" falls between "a" and "b" whatever the input
  // order.
  EXPECT_EQ(fields[0].first.view(), "a");
  EXPECT_EQ(fields[1].first.view(), "ab");
  EXPECT_EQ(fields[2].first.view(), "b");
  EXPECT_EQ(*record->lookup("b"), Scalar::i64(1));
  // A field that is present but null gives a pointer to a null value; only a missing name gives
  // nullptr.
  EXPECT_TRUE(record->lookup("ab")->is_null());
  EXPECT_EQ(record->lookup("c"), nullptr);
}

TEST(ScalarRecordTest, FirstRepeatedNameIsReported) {
  struct Case {
    Pairs pairs;
    std::string_view display;
  };
  // The index is that of the first pair whose name was seen earlier in the input. In b, a, c, a, b
  // that is 3, not 4. A repeat is refused even when its value is the same.
  const Case cases[] = {
      {{{"a", Scalar::i64(1)}, {"b", Scalar::i64(2)}, {"a", Scalar::i64(3)}},
       "invalid value data at byte 2: record contains a duplicate field name"},
      {{{"a", Scalar::i64(1)}, {"a", Scalar::i64(1)}}, "invalid value data at byte 1: record contains a duplicate field name"},
      {{{"b", Scalar()}, {"a", Scalar()}, {"c", Scalar()}, {"a", Scalar()}, {"b", Scalar()}},
       "invalid value data at byte 3: record contains a duplicate field name"},
  };
  for (const Case& c : cases) {
    Result<Scalar> record = Scalar::struct_from_pairs(c.pairs);
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error().display(), c.display);
  }
  // Names compare exactly.
  EXPECT_TRUE(Scalar::struct_from_pairs({{"a", Scalar()}, {"A", Scalar()}}).ok());
}

TEST(ScalarRecordTest, EmptyRecordsAndMapsShareOneHolder) {
  const Scalar a = *Scalar::struct_from_pairs({});
  const Scalar b = *Scalar::struct_from_pairs({});
  // Compares holders rather than contents, so building an empty record twice must not allocate
  // two.
  EXPECT_EQ(a.fields(), b.fields());
  EXPECT_EQ(Scalar::map_from_pairs({})->entries(), Scalar::map_from_pairs({})->entries());
  EXPECT_EQ(a, b);
}

TEST(ScalarMapTest, KeepsOrderAndRefusesEqualKeys) {
  ScalarPairs pairs;
  pairs.emplace_back(Scalar::utf8("z"), Scalar::i8(1));
  pairs.emplace_back(Scalar::utf8("a"), Scalar::i8(2));
  pairs.emplace_back(Scalar::utf8("a"), Scalar::i8(3));
  pairs.emplace_back(Scalar::utf8("z"), Scalar::i8(4));
  EXPECT_EQ(Scalar::map_from_pairs(pairs).error().display(),
            "invalid value data at byte 2: mapping contains a duplicate key");
  // Cuts the list to z and a, which removes both repeats; the later map cases depend on this.
  pairs.resize(2);
  Result<Scalar> map = Scalar::map_from_pairs(pairs);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ((*map->entries())[0].first, Scalar::utf8("z"));
  EXPECT_EQ(*map->lookup("a"), Scalar::i8(2));

  // Integers of different widths with one value are one key.
  ScalarPairs numbers;
  numbers.emplace_back(Scalar::u8(7), Scalar());
  numbers.emplace_back(Scalar::i64(-7), Scalar());
  // Matches the 8-bit 7 at index 0, while -7 is a separate key, so the error names index 2.
  numbers.emplace_back(Scalar::u64(7), Scalar());
  EXPECT_EQ(Scalar::map_from_pairs(numbers).error().display(),
            "invalid value data at byte 2: mapping contains a duplicate key");

  // A sorted map taken as given keeps the order it was handed, and still
  // refuses a repeated key.
  Result<Scalar> as_given = Scalar::sorted_map_as_given(pairs);
  // The kind says sorted although "z" still comes before "a": this builder does not check the
  // order, which is left to the caller.
  ASSERT_TRUE(as_given.ok());
  EXPECT_EQ(as_given->kind(), ScalarKind::SortedMap);
  EXPECT_EQ((*as_given->entries())[0].first, Scalar::utf8("z"));
  EXPECT_EQ(Scalar::sorted_map_as_given(numbers).error().display(),
            "invalid value data at byte 2: mapping contains a duplicate key");

  // Moves the pairs away, so this has to stay their last use.
  Result<Scalar> sorted = Scalar::sorted_map_from_pairs(std::move(pairs));
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->kind(), ScalarKind::SortedMap);
  EXPECT_EQ((*sorted->entries())[0].first, Scalar::utf8("a"));
}

TEST(ScalarOrderTest, IntegersAcrossWidthsAndSigns) {
  // A cast of -1 to unsigned would make it the largest value; the sign has to be looked at first.
  EXPECT_EQ(Scalar::compare(Scalar::i8(-1), Scalar::u128(0)), std::strong_ordering::less);
  EXPECT_EQ(Scalar::compare(Scalar::u64(UINT64_MAX), Scalar::i64(INT64_MAX)), std::strong_ordering::greater);
  EXPECT_EQ(Scalar::i32(5), Scalar::u16(5));
  EXPECT_NE(Scalar::i32(5), Scalar::utf8("5"));
  EXPECT_EQ(Scalar::serie({Scalar::i8(1)}), Scalar::sequence(ScalarKind::LargeSerie, {Scalar::i8(1)}));
  EXPECT_EQ(Scalar::serie({Scalar::i8(1)}), Scalar::serie({Scalar::i64(1)}));
}

}  // namespace
}  // namespace tessmar
