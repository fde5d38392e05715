#include "serie/structure.h"

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "arrow/testing_pool.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "serie/arrow_bridge.h"

namespace tessmar {
namespace {

std::shared_ptr<arrow::Array> json(const std::shared_ptr<arrow::DataType>& type, const std::string& text) {
  auto r = arrow::json::ArrayFromJSONString(type, text);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

Serie import(const std::shared_ptr<arrow::Field>& arrow_field, const std::shared_ptr<arrow::Array>& array) {
  Result<Field> field = Field::from_arrow_field(arrow_field, 0);
  EXPECT_TRUE(field.ok());
  RecordResult<Serie> serie = serie::arrow::serie_from_array(std::make_shared<const Field>(*field), array);
  EXPECT_TRUE(serie.ok()) << (serie.ok() ? "" : serie.error().display());
  return *serie;
}

Scalar record(std::int64_t a, Scalar b) {
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back(SmallString("a"), a < 0 ? Scalar() : Scalar::i64(a));
  members.emplace_back(SmallString("b"), std::move(b));
  return *Scalar::struct_from_pairs(std::move(members));
}

const auto kType = arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::boolean())});

TEST(StructSerie, ImportsAWindowAndReadsRowsAsRecords) {
  // The parent offset of a sliced struct array reaches its children.
  auto whole = json(kType, R"([{"a":9,"b":true}, {"a":1,"b":true}, null, {"a":null,"b":false}, {"a":4,"b":null}])");
  auto array = whole->Slice(1);
  Serie s = import(arrow::field("rec", kType), array);
  ASSERT_EQ(s.tag(), SerieTag::Struct);
  EXPECT_EQ(s.len(), 4u);
  EXPECT_EQ(s.null_count(), 1u);
  EXPECT_TRUE(*s.get(0) == record(1, Scalar::boolean(true)));
  EXPECT_TRUE(s.get(1)->is_null());
  EXPECT_TRUE(*s.is_null(1));
  EXPECT_FALSE(*s.is_null(2));
  EXPECT_TRUE(*s.get(2) == record(-1, Scalar::boolean(false)));
  EXPECT_FALSE(s.get(4).ok());
  EXPECT_FALSE(s.is_null(4).ok());

  auto back = s.to_array();
  ASSERT_TRUE(back->ValidateFull().ok());
  EXPECT_TRUE(back->Equals(*array)) << back->ToString();
}

TEST(StructSerie, SliceCutsEveryChildAndTheValidity) {
  auto array = json(kType, R"([{"a":1,"b":true}, null, {"a":null,"b":false}, {"a":4,"b":null}, {"a":5,"b":true}])");
  Serie s = import(arrow::field("rec", kType), array);
  struct Case {
    std::uint64_t offset, count;
  };
  for (Case c : {Case{1, 3}, Case{0, 5}, Case{5, 0}, Case{3, 2}}) {
    SCOPED_TRACE(c.offset);
    Result<Serie> cut = s.slice(c.offset, c.count);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->len(), c.count);
    for (const Serie& child : cut->record<StructSerie>().children) EXPECT_EQ(child.len(), c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) EXPECT_TRUE(*cut->get(i) == *s.get(c.offset + i));
    auto back = cut->to_array();
    ASSERT_TRUE(back->ValidateFull().ok());
    EXPECT_TRUE(back->Equals(*array->Slice(static_cast<std::int64_t>(c.offset), static_cast<std::int64_t>(c.count))));
  }
  EXPECT_EQ(s.slice(1, 3)->null_count(), 1u);
  EXPECT_EQ(s.slice(2, 3)->null_count(), 0u);
  EXPECT_FALSE(s.slice(4, 2).ok());
  EXPECT_FALSE(s.slice(2, std::numeric_limits<std::uint64_t>::max()).ok());
}

TEST(StructSerie, NoChildKeepsItsRowCount) {
  auto field = std::make_shared<const Field>(SmallString("empty"), *DataType::new_struct({}), true);
  Serie s = Serie::wrap(SerieTag::Struct, StructSerie{{}, field, std::nullopt, 5});
  Result<Serie> cut = s.slice(1, 2);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->len(), 2u);
  EXPECT_TRUE(cut->record<StructSerie>().children.empty());
  auto back = cut->to_array();
  ASSERT_TRUE(back->ValidateFull().ok());
  EXPECT_EQ(back->length(), 2);
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

TEST(StructSerie, SplicesWriteEveryChildAndTheValidity) {
  auto array = json(kType, R"([{"a":1,"b":true}, null, {"a":3,"b":false}])");
  Serie s = import(arrow::field("rec", kType), array);
  Serie copy = s;
  ASSERT_TRUE(s.insert(1, record(7, Scalar::boolean(false))).ok());
  ASSERT_TRUE(s.insert(4, Scalar()).ok());
  ASSERT_TRUE(s.splice(0, 1, {record(-1, Scalar::boolean(true))}).ok());
  auto want = json(kType, R"([{"a":null,"b":true}, {"a":7,"b":false}, null, {"a":3,"b":false}, null])");
  auto got = s.to_array();
  ASSERT_TRUE(got->ValidateFull().ok());
  EXPECT_TRUE(got->Equals(*want)) << got->ToString();
  EXPECT_EQ(s.len(), 5u);
  EXPECT_EQ(s.null_count(), 2u);
  // The copy and the imported array keep their rows.
  EXPECT_TRUE(copy.to_array()->Equals(*array));
  EXPECT_EQ(array->length(), 3);
  ASSERT_TRUE(s.remove(2).ok());
  ASSERT_TRUE(s.remove(3).ok());
  EXPECT_EQ(s.null_count(), 0u);
  EXPECT_TRUE(s.to_array()->Equals(*json(kType, R"([{"a":null,"b":true}, {"a":7,"b":false}, {"a":3,"b":false}])")));
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

TEST(StructSerie, FailedAllocationLeavesTheRows) {
  struct Case {
    std::uint64_t start, end;
  };
  for (Case c : {Case{1, 2}, Case{0, 3}, Case{3, 3}}) {
    for (bool owned : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << (owned ? " owned" : ""));
      bool passed = false;
      for (std::int64_t k = 1; !passed && k < 64; ++k) {
        // Declared first: the pool outlives the columns it allocates for.
        TestingPool pool;
        Serie s = import(arrow::field("rec", kType), json(kType, R"([{"a":1,"b":true}, null, {"a":3,"b":false}])"));
        // An owned column has written once already, so its buffers are its own.
        if (owned) {
          ASSERT_TRUE(s.splice(0, 1, {record(1, Scalar::boolean(true))}).ok());
        }
        const auto before = s.to_array();
        pool.fail_at = k;
        ScopedMemoryPool scope(&pool);
        try {
          ASSERT_TRUE(s.splice(c.start, c.end, {Scalar(), record(5, Scalar::boolean(false))}).ok());
          passed = true;
        } catch (const std::bad_alloc&) {
          EXPECT_TRUE(s.to_array()->Equals(*before)) << "k " << k;
        }
      }
      EXPECT_TRUE(passed);
    }
  }
}

}  // namespace
}  // namespace tessmar
