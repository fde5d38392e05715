#include "xxhash/scalar.h"

#include <gtest/gtest.h>

namespace tessmar {
namespace {

TEST(TrimDecimalZeroTest, DividesOnlyExactMultiplesOfTen) {
  using xxhash::scalar::trim_decimal_zero;
  EXPECT_EQ(trim_decimal_zero(120), Int256(12));
  EXPECT_EQ(trim_decimal_zero(-120), Int256(-12));
  EXPECT_EQ(trim_decimal_zero(0), Int256(0));
  EXPECT_EQ(trim_decimal_zero(-10), Int256(-1));
  EXPECT_EQ(trim_decimal_zero(125), std::nullopt);
  EXPECT_EQ(trim_decimal_zero(-1), std::nullopt);
  // The most negative value is not a multiple of ten; its neighbours reach the range ends.
  EXPECT_EQ(trim_decimal_zero(Int256::min()), std::nullopt);
  const Int256 big = *Int256::parse("-57896044618658097711785492504343953926634992332820282019728792003956564819960");
  EXPECT_EQ(trim_decimal_zero(big)->to_text(),
            "-5789604461865809771178549250434395392663499233282028201972879200395656481996");
  EXPECT_EQ(trim_decimal_zero(*big.checked_neg())->to_text(),
            "5789604461865809771178549250434395392663499233282028201972879200395656481996");
}

}  // namespace
}  // namespace tessmar
