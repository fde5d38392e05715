#include "serie/scalar_iter.h"

#include <gtest/gtest.h>

#include <arrow/type.h>

#include "datatype/tree_predicates.h"
#include "field/field.h"
#include "serie/list_family.h"

namespace tessmar {
namespace {

std::vector<Scalar> items_of(ScalarIter it) {
  std::vector<Scalar> out;
  while (const Scalar* item = it.next()) out.push_back(*item);
  return out;
}

TEST(ScalarIterTest, WalksItemsKeysAndMemberValues) {
  const Scalar map = *Scalar::map_from_pairs({{Scalar::utf8("z"), Scalar::i64(1)}, {Scalar::utf8("a"), Scalar::i64(2)}});
  EXPECT_EQ(items_of(ScalarIter(map)), (std::vector<Scalar>{Scalar::utf8("z"), Scalar::utf8("a")}));
  const Scalar record = *Scalar::struct_from_pairs({{"b", Scalar::i64(1)}, {"a", Scalar::i64(2)}});
  EXPECT_EQ(items_of(ScalarIter(record)), (std::vector<Scalar>{Scalar::i64(2), Scalar::i64(1)}));
  const Scalar list = Scalar::sequence(ScalarKind::LargeSerieView, {Scalar(), Scalar::utf8("x")});
  EXPECT_EQ(items_of(ScalarIter(list)), (std::vector<Scalar>{Scalar(), Scalar::utf8("x")}));
  EXPECT_TRUE(items_of(ScalarIter(Scalar::i64(3))).empty());
  EXPECT_EQ(items_of(ScalarIter(Serie::run({Scalar::i64(1), Scalar(), Scalar::i64(3)}))),
            (std::vector<Scalar>{Scalar::i64(1), Scalar(), Scalar::i64(3)}));
}

TEST(TreePredicatesTest, IsFlatTree) {
  const Field int32_item("item", DataType(DataTypeTag::Int32), true);
  const struct {
    DataType dtype;
    bool flat;
  } cases[] = {
      {DataType(DataTypeTag::Date64), false},
      {DataType(DataTypeTag::Decimal128), false},
      {DataType(DataTypeTag::Duration32), false},
      {DataType(DataTypeTag::AsciiString), false},
      {DataType(DataTypeTag::Uuid), true},
      {DataType::new_serie(int32_item), true},
      {*DataType::new_struct({Field("a", DataType(DataTypeTag::Binary), true), Field("b", DataType(DataTypeTag::Date64), true)}),
       false},
      {*DataType::new_dictionary(DataType(DataTypeTag::Int8), DataType(DataTypeTag::Utf8String)), true},
      {*DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Int64), false), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_flat_tree(c.dtype), c.flat) << c.dtype.display();
}

TEST(ListFamilyTest, CodesOfTheFiveListTypes) {
  const auto item = arrow::field("item", arrow::int32());
  const std::pair<std::shared_ptr<arrow::DataType>, int> cases[] = {
      {arrow::list(item), 0}, {arrow::large_list(item), 1}, {arrow::list_view(item), 2},
      {arrow::large_list_view(item), 3}, {arrow::fixed_size_list(item, 2), 4}};
  for (const auto& [type, code] : cases) {
    auto answered = serie::list_family_code(*type, 7);
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(*answered, (std::pair<std::uint8_t, std::int64_t>(code, 7)));
  }
  auto refused = serie::list_family_code(*arrow::map(arrow::utf8(), arrow::int32()), 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "unsupported Arrow record datatype list: validated target projected an unexpected Arrow datatype");
}

}  // namespace
}  // namespace tessmar
