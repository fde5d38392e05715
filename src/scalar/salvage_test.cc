/*
 * Runs the salvage entry points against fields of differing strictness and compares the answers as
 * short texts. Small builders make fields, map types and values, and a printer turns each answer
 * into one string, so "none" (nothing salvaged) stays distinct from "null" (the field's null was
 * taken). Many cases run twice with only nullability changed, since that decides whether a refused
 * part becomes null, is dropped or gives up its container.
 */
#include "scalar/salvage.h"

#include <gtest/gtest.h>

#include <string>

#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar {
namespace {

// Fields take null unless the caller passes false, so the strict cases are the ones that say so.
Field field(std::string_view name, DataType dtype, bool nullable = true) {
  return Field(SmallString(name), std::move(dtype), nullable, FieldMetadata());
}

DataType int64() { return DataType(DataTypeTag::Int64); }

Scalar map_of(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }

// The answer as text: "none", "null", or the value's kind and items.
std::string shown(const std::optional<Scalar>& value) {
  if (!value) return "none";
  if (value->is_null()) return "null";
  std::string out(value->type_name());
  // Null is tested first, then integer, then text. Anything else, such as a nested container,
  // shows only its type name.
  auto item = [](const Scalar& v) -> std::string {
    if (v.is_null()) return "null";
    if (auto i = v.as_i64()) return std::to_string(*i);
    if (auto t = v.as_text()) return std::string(*t);
    return std::string(v.type_name());
  };
  if (const ScalarList* items = value->items()) {
    out += " [";
    for (std::size_t i = 0; i < items->size(); ++i) out += (i ? ", " : "") + item((*items)[i]);
    out += "]";
  } else if (const ScalarPairs* pairs = value->entries()) {
    out += " {";
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      out += (i ? ", " : "") + item((*pairs)[i].first) + ": " + item((*pairs)[i].second);
    }
    out += "}";
  }
  return out;
}

// The key is always required, so an entry with a refused key can only be dropped. The
// value_nullable flag decides whether a refused value becomes null or takes its entry with it.
DataType map_type(bool value_nullable, bool sorted = false) {
  auto entries = DataType::new_struct({field("key", DataType(DataTypeTag::Utf8String), false),
                                       field("value", int64(), value_nullable)});
  return *DataType::new_map(field("entries", *entries, false), sorted);
}

TEST(SalvageTest, SequencesDropOrNullTheirRefusedElements) {
  // Only "x" is refused by an int64 element; the i32 3 is accepted. A required element type drops
  // "x", a nullable one puts null in its place.
  const Scalar mixed = Scalar::serie({Scalar::i64(1), Scalar::utf8("x"), Scalar::i32(3)});
  EXPECT_EQ(shown(salvage_for_field(field("l", DataType::new_serie(field("item", int64(), false))), mixed)),
            "serie [1, 3]");
  EXPECT_EQ(shown(salvage_for_field(field("l", DataType::new_serie(field("item", int64()))), mixed)),
            "serie [1, null, 3]");
  EXPECT_EQ(shown(salvage_for_field(field("l", DataType::new_large_serie(field("item", int64()))), mixed)),
            "large_serie [1, null, 3]");
  // A salvaged list the field still refuses answers nothing, even when nullable.
  const DataType fixed = *DataType::new_fixed_size_serie(field("item", int64(), false), 3);
  EXPECT_EQ(shown(salvage_for_field(field("f", fixed, true), mixed)), "none");
  EXPECT_EQ(shown(salvage_for_field(field("f", fixed, true), Scalar::serie({Scalar::i64(1), Scalar::i64(2),
                                                                             Scalar::i64(3)}))),
            "fixed_size_serie [1, 2, 3]");
}

TEST(SalvageTest, MapsKeepTheEntriesThatRead) {
  // Entry "b" holds text where an int64 is wanted: it disappears when the value is required and
  // stays with null when it is not.
  const Scalar value = map_of({{Scalar::utf8("a"), Scalar::i64(1)}, {Scalar::utf8("b"), Scalar::utf8("x")}});
  EXPECT_EQ(shown(salvage_for_field(field("m", map_type(false)), value)), "map {a: 1}");
  EXPECT_EQ(shown(salvage_for_field(field("m", map_type(true)), value)), "map {a: 1, b: null}");
  EXPECT_EQ(shown(salvage_for_field(field("m", map_type(true, true)), map_of({}))), "sorted_map {}");
  // A key the key field refuses drops its entry.
  EXPECT_EQ(shown(salvage_for_field(field("m", map_type(true)),
                                    map_of({{Scalar::serie({}), Scalar::i64(1)}, {Scalar::utf8("c"), Scalar::i64(2)}}))),
            "map {c: 2}");
}

TEST(SalvageTest, CollidingSalvagedKeysLeaveThePlainPath) {
  // Both keys become the same fixed_ascii text once their padding is dropped.
  auto entries = DataType::new_struct({field("key", DataType::with_width(DataTypeTag::FixedAsciiString, 2), false),
                                       field("value", int64(), false)});
  const DataType type = *DataType::new_map(field("entries", *entries, false), false);
  // The length in std::string("a\0", 2) keeps the trailing zero byte, so the two keys differ on
  // input and the map can be built. The third entry is dropped during salvage, but on the plain
  // path its "x" makes the field refuse the whole map. That leaves the field's null, or nothing
  // when the field is required.
  const Scalar colliding = map_of({{Scalar::utf8("a"), Scalar::i64(1)},
                                   {Scalar::utf8(std::string("a\0", 2)), Scalar::i64(2)},
                                   {Scalar::utf8("b"), Scalar::utf8("x")}});
  EXPECT_EQ(shown(salvage_for_field(field("m", type, true), colliding)), "null");
  EXPECT_EQ(shown(salvage_for_field(field("m", type, false), colliding)), "none");
}

TEST(SalvageTest, StructsTakeMembersByPosition) {
  const DataType three = *DataType::new_struct({field("a", int64()), field("b", int64()), field("c", int64())});
  EXPECT_EQ(shown(salvage_for_field(field("s", three), Scalar::serie({Scalar::i64(1)}))), "serie [1, null, null]");
  // The refused "x" becomes null in its own position; it is not skipped, or the later members
  // would move.
  EXPECT_EQ(shown(salvage_for_field(field("s", three), Scalar::serie({Scalar::i64(1), Scalar::utf8("x")}))),
            "serie [1, null, null]");
  const DataType strict = *DataType::new_struct({field("a", int64()), field("b", int64()), field("c", int64(), false)});
  // Field c is required and has no member, so the struct is given up. The plain path then refuses
  // the short list and takes the outer field's null, if it allows one.
  EXPECT_EQ(shown(salvage_for_field(field("s", strict, true), Scalar::serie({Scalar::i64(1)}))), "null");
  EXPECT_EQ(shown(salvage_for_field(field("s", strict, false), Scalar::serie({Scalar::i64(1)}))), "none");
  const DataType two = *DataType::new_struct({field("a", int64()), field("b", int64())});
  // Four members meet two fields, and the last two are ignored.
  EXPECT_EQ(shown(salvage_for_field(field("s", two), Scalar::serie({Scalar::i64(1), Scalar::i64(2), Scalar::i64(3),
                                                                      Scalar::i64(4)}))),
            "serie [1, 2]");
  // Calls the member helper directly: the result has one value for each field, not one for each
  // member given.
  auto members = salvage_struct_members(two.children(), {Scalar::i64(1)});
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->size(), 2u);
}

TEST(SalvageTest, PlainValuesAndNulls) {
  EXPECT_EQ(shown(salvage_for_field(field("n", int64(), false), Scalar())), "none");
  EXPECT_EQ(shown(salvage_for_field(field("n", int64(), true), Scalar::utf8("x"))), "null");
  // The i8 4 comes back as i64, the field's own type. The printer shows no number for a value that
  // is not a container.
  EXPECT_EQ(shown(salvage_for_field(field("n", int64(), true), Scalar::i8(4))), "i64");
  // Deeper than any canonical value may nest: the walk stops at the limit, and
  // the branch's value, still too deep, answers nothing.
  DataType deep = int64();
  Scalar value = Scalar::i64(1);
  // Type and value grow together, so the walk can follow a matching serie at each level until the
  // limit stops it.
  for (int i = 0; i < 200; ++i) {
    deep = DataType::new_serie(field("item", deep));
    value = Scalar::serie({value});
  }
  // Being nullable does not help here, because a sequence that is refused after its rebuild has no
  // fallback to null.
  EXPECT_EQ(shown(salvage_for_field(field("d", deep, true), value)), "none");
  EXPECT_EQ(shown(salvage_for_field(field("d", deep, false), value)), "none");
}

}  // namespace
}  // namespace tessmar
