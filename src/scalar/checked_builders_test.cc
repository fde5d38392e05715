#include <gtest/gtest.h>

#include <string>

#include "scalar/scalar.h"

namespace tessmar {
namespace {

TEST(CheckedBuilderTest, CodeTextsKeepTheirBounds) {
  using Builder = Result<Scalar> (*)(std::string_view);
  const struct {
    Builder build;
    std::string text;
    std::string expected;  // the kept text, or "!" for a refusal
  } cases[] = {
      {Scalar::country_from_text, "US", "US"},
      {Scalar::country_from_text, std::string("US\0\0", 4), "US"},
      {Scalar::country_from_text, "USA", "!"},
      {Scalar::country_from_text, "", ""},
      {Scalar::ccy_from_text, "EUR", "EUR"},
      {Scalar::ccy_from_text, std::string("E\0R", 3), "!"},
      {Scalar::mic_from_text, "XNYSX", "!"},
      {Scalar::cfi_from_text, "ESVUFR", "ESVUFR"},
      {Scalar::timeinforce_from_text, "GTC", "GTC"},
      {Scalar::unit_from_text, "\xC3\xA9", "!"},
      {Scalar::unit_from_text, std::string(32, 'k'), std::string(32, 'k')},
      {Scalar::unit_from_text, std::string(33, 'k'), "!"},
      {Scalar::bloomberg_from_text, "BBG000BLNNH6", "BBG000BLNNH6"},
  };
  for (const auto& c : cases) {
    auto built = c.build(c.text);
    if (c.expected == "!") {
      EXPECT_FALSE(built.ok()) << c.text;
    } else {
      ASSERT_TRUE(built.ok()) << c.text << ": " << built.error().display();
      EXPECT_EQ(built->as_text(), c.expected);
    }
  }
  EXPECT_EQ(Scalar::ccy_from_text("EUR")->kind(), ScalarKind::Ccy);
  auto empty = Scalar::bloomberg_from_text(std::string("\0", 1));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "invalid bloomberg datatype: expected a securities identifier, got \"\"");
}

}  // namespace
}  // namespace tessmar
