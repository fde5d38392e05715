/*
 * Pins both value functions through small examples: token replacement by a table of inputs and
 * results, and canonical values against a sample registry for text, typed, unreadable and null
 * input.
 */
#include "fix/latest/values.h"

#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"

namespace tessmar::fix::latest {
namespace values_test {

TEST(LatestValues, ReplaceToken) {
  struct Case {
    Scalar value;
    std::vector<std::string_view> texts;
    std::string_view replacement;
    std::string expected;
  };
  const Case cases[] = {
      {Scalar::utf8("1 T"), {"T"}, "R", "1 R"},
      {Scalar::utf8("T"), {"T"}, "R", "R"},
      {Scalar::utf8("1 T T"), {"T"}, "R", "1 R R"},
      {Scalar::utf8("1 TT"), {"T"}, "R", "R"},  // no token T: the new text whole
      {Scalar::utf8("T L"), {"L", "T"}, "X", "T X"},
      {Scalar(), {"T"}, "R", "R"},
      {Scalar::utf8("1 T 2"), {"T"}, "", "1  2"},
      {Scalar::utf8("1  T"), {""}, "E", "1 E T"},  // an empty run is a token
  };
  // The debug form of the value is streamed so that a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(replace_token(c.value, c.texts, c.replacement), c.expected) << c.value.debug();
}

TEST(LatestValues, CanonicalValue) {
  const auto registry = testing::sample_registry(true);
  const tessmar::Field qty = testing::tagged("OrderQty", 38, DataType(DataTypeTag::Int64));
  // Text goes through the code set and the i32 on the next line through the cast, yet both must
  // end as the same Int64 value.
  EXPECT_EQ(canonical_value(*registry, qty, Scalar::utf8("42")), Scalar::i64(42));
  EXPECT_EQ(canonical_value(*registry, qty, Scalar::i32(42)), Scalar::i64(42));
  // Text that is no integer gives null, just as a null input does.
  EXPECT_TRUE(canonical_value(*registry, qty, Scalar::utf8("forty-two")).is_null());
  EXPECT_TRUE(canonical_value(*registry, qty, Scalar()).is_null());
  const tessmar::Field* price = registry->field_by_tag(44);
  // The pointer is dereferenced next, so a missing tag has to stop the test here.
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(canonical_value(*registry, *price, Scalar::utf8("10.5")), Scalar::f64(10.5));
}

}  // namespace values_test
}  // namespace tessmar::fix::latest
