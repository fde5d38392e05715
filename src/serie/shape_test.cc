/*
 * Tests shape_row_value, which walks a row value alongside its field and turns positional struct
 * rows into records keyed by child name. Struct values, list items, the value a union row selects
 * and map values are shaped by the matching child field. The first two tests compare whole shaped
 * values; the last pins the exact error text, including the path a refusal is reported at.
 */
#include <gtest/gtest.h>

#include "field/field.h"
#include "serie/coerce_value.h"

namespace tessmar::serie {
namespace {
namespace shape_test {

const DataType kInt64(DataTypeTag::Int64);
Field field_of(const char* name, DataType dtype) { return Field(name, std::move(dtype), true); }
Scalar record_of(std::vector<std::pair<SmallString, Scalar>> members) {
  return *Scalar::struct_from_pairs(std::move(members));
}
Scalar map_of(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
Field struct_field(const char* name, std::vector<Field> children) {
  return field_of(name, *DataType::new_struct(std::move(children)));
}

// Built from kInt64 during static initialization, which runs in definition order within one source
// file, so kInt64 has to stay above it.
const Field kPoint = struct_field("p", {field_of("a", kInt64), field_of("b", kInt64)});

TEST(ShapeRowValueTest, OrderedStructRowsBecomeObjectsAtEveryDepth) {
  const Field outer = struct_field("o", {field_of("id", kInt64), kPoint});
  const Scalar row = Scalar::serie({Scalar::i64(7), Scalar::serie({Scalar::i64(1), Scalar()})});
  EXPECT_EQ(shape_row_value(row, outer).value(),
            record_of({{"id", Scalar::i64(7)}, {"p", record_of({{"a", Scalar::i64(1)}, {"b", Scalar()}})}}));
  const Field points = field_of("ps", DataType::new_large_serie(kPoint));
  // The input is a LargeSerie, yet the answer is a plain Serie: shaping rebuilds the list. The
  // null second item stays a null and does not become a record of nulls.
  auto shaped = shape_row_value(Scalar::sequence(ScalarKind::LargeSerie, {Scalar::serie({Scalar::i64(1), Scalar::i64(2)}), Scalar()}), points);
  ASSERT_TRUE(shaped.ok());
  EXPECT_EQ(*shaped, Scalar::serie({record_of({{"a", Scalar::i64(1)}, {"b", Scalar::i64(2)}}), Scalar()}));
  EXPECT_EQ(shaped->kind(), ScalarKind::Serie);
  // An object is not walked; leaves and nulls come back as they came.
  const Scalar object = record_of({{"a", Scalar::serie({})}});
  EXPECT_EQ(shape_row_value(object, kPoint).value(), object);
  const Field codes = field_of("d", *DataType::new_dictionary(DataType(DataTypeTag::Int8), DataType(DataTypeTag::Utf8String)));
  for (const Scalar& leaf : {Scalar(), Scalar::utf8("x"), Scalar::i64(3)}) {
    EXPECT_EQ(shape_row_value(leaf, codes).value(), leaf);
    EXPECT_EQ(shape_row_value(leaf, field_of("n", kInt64)).value(), leaf);
  }
}

TEST(ShapeRowValueTest, UnionsAndMaps) {
  const Field u = field_of("u", *DataType::new_union({{2, kPoint}, {5, field_of("n", kInt64)}}, UnionMode::Sparse, true));
  // A union row is the pair [type id, value]. Id 2 selects kPoint, so [1, 2] becomes {a: 1, b: 2},
  // while the id itself comes back as the same i8.
  EXPECT_EQ(shape_row_value(Scalar::serie({Scalar::i8(2), Scalar::serie({Scalar::i64(1), Scalar::i64(2)})}), u).value(),
            Scalar::serie({Scalar::i8(2), record_of({{"a", Scalar::i64(1)}, {"b", Scalar::i64(2)}})}));
  const Field m = field_of("m", *DataType::map_of(kPoint.dtype(), kPoint.dtype(), true));
  // Key and value share one struct type, so the result shows the difference: the key stays
  // positional while the value becomes a record.
  const Scalar key = Scalar::serie({Scalar::i64(1), Scalar::i64(2)});
  auto shaped = shape_row_value(*Scalar::sorted_map_as_given({{key, Scalar::serie({Scalar::i64(3), Scalar::i64(4)})}}), m);
  ASSERT_TRUE(shaped.ok()) << shaped.error().display();
  // Keys are never shaped; a sorted map comes back as a map.
  EXPECT_EQ(shaped->kind(), ScalarKind::Map);
  EXPECT_EQ(*shaped, map_of({{key, record_of({{"a", Scalar::i64(3)}, {"b", Scalar::i64(4)}})}}));
}

TEST(ShapeRowValueTest, Refusals) {
  const Field u = field_of("u", *DataType::new_union({{2, kPoint}}, UnionMode::Dense, true));
  const struct {
    Scalar value;
    Field field;
    std::string message;
  } cases[] = {
      {Scalar::serie({Scalar::i64(1), Scalar::i64(2), Scalar::i64(3)}), kPoint,
       "invalid record value at $.p: expected 2 struct values, got 3"},
      {Scalar::i64(1), field_of("l", DataType::new_serie(kPoint)), "invalid record value at $.l: expected an array"},
      {Scalar::serie({Scalar::serie({Scalar::i64(1)})}), field_of("l", DataType::new_serie(kPoint)),
       "invalid record value at $.p: expected 2 struct values, got 1"},
      {Scalar::serie({Scalar::i64(2)}), u, "invalid record value at $.u: expected [type_id, value] for a union"},
      {Scalar::serie({Scalar::u64(200), Scalar()}), u, "invalid record value at $.u: union type id must fit i8"},
      {Scalar::serie({Scalar::utf8("2"), Scalar()}), u, "invalid record value at $.u: union type id must fit i8"},
      {Scalar::serie({Scalar::i64(3), Scalar()}), u, "invalid record value at $.u: union type id is not declared"},
  };
  // Three values for two children and one value for two are both refused, so the count must match
  // exactly. A bad list item is reported at the item field, $.p, not at the list. For the union,
  // 200 is above the i8 maximum of 127, the text "2" is not converted, and 3 fits i8 but only 2 is
  // declared.
  for (const auto& c : cases) {
    auto shaped = shape_row_value(c.value, c.field);
    ASSERT_FALSE(shaped.ok()) << c.message;
    EXPECT_EQ(shaped.error().display(), c.message);
  }
}

}  // namespace shape_test
}  // namespace
}  // namespace tessmar::serie
