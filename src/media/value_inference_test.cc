/*
 * Checks the types inferred for hand-built scalars, and the exact messages of refused ones.
 * Expected types are mostly built with the same DataType factories that inference uses and
 * compared whole, while containers are taken apart field by field. Most expectations dereference
 * the result directly, so they rely on inference having succeeded; cases that should fail read the
 * error instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decimal/decimal_value.h"
#include "media/inference.h"

namespace tessmar::media::inference {
namespace {

using K = ScalarKind;

// Accepts success too: an expected error that does not occur shows up as "ok: " and the inferred
// type in the failure output.
std::string error_of(const Result<DataType>& r) { return r.ok() ? "ok: " + r->display() : r.error().display(); }

// Wraps the leaf in the given number of one-item series, so that number is also the depth at which
// inference meets the leaf.
Scalar nested(int levels, Scalar leaf) {
  for (int i = 0; i < levels; ++i) leaf = Scalar::serie({leaf});
  return leaf;
}

TEST(ValueInference, LeavesAndDecimals) {
  EXPECT_EQ(*infer_datatype(Scalar::i64(1)), DataType(DataTypeTag::Int64));
  EXPECT_EQ(*infer_datatype(Scalar::i128(0)), *DataType::decimal32(1, 0));
  // Ten digits without the sign, one more than decimal32 takes.
  EXPECT_EQ(*infer_datatype(Scalar::i128(-1234567890)), *DataType::decimal64(10, 0));
  // The largest unsigned 128-bit value has 39 digits, one past the 38 of decimal128.
  EXPECT_EQ(*infer_datatype(Scalar::u128(~static_cast<Scalar::UInt128>(0))), *DataType::decimal256(39, 0));
  EXPECT_EQ(*infer_datatype(Scalar::d32({12345, 3})), *DataType::decimal32(5, 3));
  EXPECT_EQ(*infer_datatype(Scalar::d64({1, 3})), *DataType::decimal64(3, 3));
  EXPECT_EQ(*infer_datatype(Scalar::d128({5, -2})), *DataType::decimal128(1, -2));
  // The coefficient has one digit; the scale of 80 alone pushes the precision past 76.
  EXPECT_EQ(error_of(infer_datatype(Scalar::d256({Int256::from_i128(1), 80}))),
            "invalid record value at $: a decimal of 80 digits exceeds Arrow's maximum precision of 76");
  EXPECT_EQ(*infer_datatype(*Scalar::string_of_layout(5, 8, "ab")), DataType::with_width(DataTypeTag::SizedUtf8String, 8));
  EXPECT_EQ(error_of(infer_datatype(Scalar::text_of(K::SizedUtf8, "", 0))), "invalid string datatype: expected a width of at least one byte, got 0");
  EXPECT_EQ(*infer_datatype(Scalar::temporal(K::DateTime64, 1, TimeUnit::Second, Timezone::utc())),
            *DataType::datetime64(TimeUnit::Second, Timezone::utc()));
  EXPECT_EQ(infer_datatype(Scalar::bytes_of(K::Geometry, "x"))->tag(), DataTypeTag::Geometry);
}

TEST(ValueInference, ContainersUnifyTheirItems) {
  const DataType with_nulls = *infer_datatype(Scalar::serie({Scalar::i64(1), Scalar(), Scalar::i64(3)}));
  ASSERT_EQ(with_nulls.tag(), DataTypeTag::Serie);
  EXPECT_EQ(with_nulls.item().name(), "item");
  EXPECT_EQ(with_nulls.item().dtype(), DataType(DataTypeTag::Int64));
  EXPECT_TRUE(with_nulls.item().nullable());
  const DataType empty = *infer_datatype(Scalar::serie({}));
  EXPECT_EQ(empty.item().dtype().tag(), DataTypeTag::Null);
  EXPECT_TRUE(empty.item().nullable());
  const std::string mixed = error_of(infer_datatype(Scalar::serie({Scalar::i64(1), Scalar::utf8("x")})));
  // Searching backwards from position 0 makes this a prefix test, which leaves the name of the
  // second type open.
  EXPECT_EQ(mixed.rfind("invalid record value at $: every sequence item must name one datatype, got int64 and ", 0), 0u)
      << mixed;
  const Scalar sorted = *Scalar::sorted_map_from_pairs({{Scalar::utf8("k"), Scalar::i8(1)}});
  const DataType map = *infer_datatype(sorted);
  EXPECT_EQ(map.tag(), DataTypeTag::Map);
  const Scalar record = *Scalar::struct_from_pairs({{SmallString("b"), Scalar::i64(1)}, {SmallString("a"), Scalar()}});
  const DataType dtype = *infer_datatype(record);
  ASSERT_EQ(dtype.children().size(), 2u);
  // The pairs were given as b, then a, yet a comes first: the struct scalar orders its fields by
  // name, and inference keeps that order.
  EXPECT_EQ(dtype.children()[0].name(), "a");
  EXPECT_TRUE(dtype.children()[0].nullable());
  EXPECT_FALSE(dtype.children()[1].nullable());
}

TEST(ValueInference, DepthLimit) {
  EXPECT_TRUE(infer_datatype(nested(63, Scalar::i8(1))).ok());
  EXPECT_EQ(error_of(infer_datatype(nested(64, Scalar::i8(1)))),
            "invalid record value at $: value nesting exceeds the hard limit of 64");
  // As deep as the refused case above, but the innermost item is null and is skipped before its
  // depth is looked at.
  EXPECT_TRUE(infer_datatype(nested(64, Scalar())).ok());
}

TEST(ValueInference, ItemAndRootFields) {
  EXPECT_EQ(infer_item_field(Scalar::i64(1)).error().display(),
            "invalid record value at $: expected an outer Sequence to infer an array item Field, got i64");
  EXPECT_EQ(infer_item_field(Scalar::serie({})).error().display(),
            "invalid record value at $: cannot infer an array item Field from an empty Sequence; pass a Field");
  const Field item = *infer_item_field(Scalar::serie({Scalar::i8(1)}));
  EXPECT_EQ(item.name(), "item");
  EXPECT_EQ(item.dtype(), DataType(DataTypeTag::Int8));
  const Scalar row = *Scalar::struct_from_pairs({{SmallString("a"), Scalar::i8(1)}});
  // The first row is a valid record, so this shows that every row is checked, and before the item
  // types are unified.
  EXPECT_EQ(infer_struct_field(Scalar::serie({row, Scalar::i8(1)})).error().display(),
            "invalid record value at $: positional Sequence rows cannot infer field names; pass a Struct Field");
  EXPECT_EQ(infer_struct_field(Scalar::serie({})).error().display(),
            "invalid record value at $: cannot infer a Struct Field from empty rows; pass a Struct Field");
  const Field root = *infer_struct_field(Scalar::serie({row, row}));
  EXPECT_EQ(root.name(), "row");
  EXPECT_FALSE(root.nullable());
  EXPECT_EQ(root.dtype().tag(), DataTypeTag::Struct);
}

TEST(ValueInference, TypedValuesAreCanonical) {
  auto typed = infer_typed_value(Scalar::serie({Scalar::i64(1)}));
  // Stops the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(typed.ok()) << typed.error().display();
  EXPECT_EQ(typed->first.tag(), DataTypeTag::Serie);
}

}  // namespace
}  // namespace tessmar::media::inference
