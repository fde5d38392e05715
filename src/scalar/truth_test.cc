#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

using K = ScalarKind;

TEST(ScalarTruth, ByKind) {
  const std::vector<std::pair<Scalar, bool>> cases = {
      {Scalar(), false},
      {Scalar::boolean(false), false},
      {Scalar::i8(0), false},
      {Scalar::u128(1), true},
      {Scalar::f64(std::nan("")), true},
      {Scalar::f64(-0.0), false},
      {Scalar::d128({0, 5}), false},
      {Scalar::d32({1, 5}), true},
      {Scalar::utf8(" No "), false},
      {Scalar::utf8("OFF"), false},
      {Scalar::utf8("\t"), false},
      {Scalar::utf8("yes"), true},
      {Scalar::utf8("falsey"), true},
      {Scalar::bytes_of(K::Binary, ""), false},
      {Scalar::bytes_of(K::Binary, std::string_view("\0", 1)), true},
      {Scalar::serie({Scalar::i8(0), Scalar()}), false},
      {Scalar::serie({Scalar::i8(0), Scalar::utf8("x")}), true},
      {*Scalar::map_from_pairs({{Scalar::i8(1), Scalar::i8(0)}}), false},
      {*Scalar::struct_from_pairs({{SmallString("a"), Scalar::boolean(true)}}), true},
      {Scalar::temporal(K::Date32, 0, TimeUnit::Day), true},
  };
  for (const auto& [value, truth] : cases) EXPECT_EQ(value.is_truthy(), truth) << value.debug();
}

TEST(ScalarPayload, LittleEndianAtTheStoredWidth) {
  EXPECT_EQ(*Scalar::i16(-2).payload_bytes(), std::string("\xfe\xff", 2));
  EXPECT_EQ(*Scalar::boolean(true).payload_bytes(), std::string("\x01", 1));
  EXPECT_EQ(Scalar::i128(1).payload_bytes()->size(), 16u);
  EXPECT_EQ(Scalar::d256({Int256::from_i128(-1), 0}).payload_bytes(), std::string(32, '\xff'));
  EXPECT_EQ(*Scalar::temporal(K::Date32, 1, TimeUnit::Day).payload_bytes(), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(Scalar::interval(1, 2, 3, TimeUnit::MonthDayNano).payload_bytes()->size(), 16u);
  EXPECT_EQ(*Scalar::uuid(static_cast<Scalar::UInt128>(1)).payload_bytes(), std::string(15, '\0') + "\x01");
  EXPECT_EQ(*Scalar::utf8("ab").payload_bytes(), "ab");
  EXPECT_EQ(*Scalar::timezone(Timezone::utc()).payload_bytes(), "UTC");
  for (const Scalar& none : {Scalar(), Scalar::version(1, 0, 0), Scalar::serie({}), Scalar::variant("a", "b")}) {
    EXPECT_FALSE(none.payload_bytes().has_value()) << none.debug();
  }
}

}  // namespace
}  // namespace tessmar
