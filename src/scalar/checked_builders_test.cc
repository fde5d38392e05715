#include <gtest/gtest.h>

#include <string>

#include "datatype/layout_parameters.h"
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

TEST(CheckedBuilderTest, StringOfLayoutChecksCharsetAndWidth) {
  const struct {
    std::uint8_t layout;
    std::uint32_t width;
    std::string text;
    std::string expected;  // the held text, or the display of the error
  } cases[] = {
      {10, 0, "ab", "invalid string datatype: expected a width of at least one byte, got 0"},
      {17, 0, "", "invalid string datatype: expected a width of at least one byte, got 0"},
      {0, 0, "anything \xC3\xA9", "anything \xC3\xA9"},
      {4, 4, std::string("ab\0\0", 4), "ab"},
      {4, 2, std::string("ab\0\0", 4), "ab"},
      {4, 4, "ab", "ab"},
      {5, 3, "a\xC3\xA9", "a\xC3\xA9"},
      {5, 3, "a\xC3\xA9" "b", "invalid record value at $: expected at most 3 bytes of utf-8, got 4 bytes"},
      {17, 2, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      {17, 1, "\xC3\xA9\xE2\x82\xAC", "invalid record value at $: expected at most 1 bytes of windows-1252, got 2 bytes"},
      {11, 2, "\xC3\xA9", "invalid record value at $: expected US-ASCII text, got a non-ASCII byte 0xC3 at 0"},
      {6, 0, std::string("a\0b", 3), "invalid record value at $: expected US-ASCII text, got a NUL byte at 1"},
      {10, 3, std::string("ab\0", 3), "ab"},
      {11, 5, std::string("ab\0", 3), "invalid record value at $: expected US-ASCII text, got a NUL byte at 2"},
      {5, 2, std::string("a\0", 2), std::string("a\0", 2)},
      {5, 1, std::string("a\0", 2), "invalid record value at $: expected at most 1 bytes of utf-8, got 2 bytes"},
      {16, 3, "abcd", "invalid record value at $: expected at most 3 bytes of windows-1252, got 4 bytes"},
      {18, 0, "", "invalid string datatype: expected a string layout code below 18, got 18"},
  };
  for (const auto& c : cases) {
    auto built = Scalar::string_of_layout(c.layout, c.width, c.text);
    SCOPED_TRACE(std::to_string(c.layout) + " " + c.text);
    if (!built.ok()) {
      EXPECT_EQ(built.error().display(), c.expected);
      continue;
    }
    EXPECT_EQ(built->as_text(), c.expected);
    EXPECT_EQ(built->kind(), static_cast<ScalarKind>(static_cast<int>(ScalarKind::Utf8) + c.layout));
    EXPECT_EQ(built->width(), c.layout % 6 >= 4 ? c.width : 0u);
  }
  // The plain layouts ignore a width they are handed.
  EXPECT_EQ(Scalar::string_of_layout(6, 7, "abc")->width(), 0u);
}

TEST(CheckedBuilderTest, BytesOfLayoutChecksLength) {
  const struct {
    std::uint8_t layout;
    std::uint32_t width;
    std::size_t length;
    std::string error;  // empty when built
  } cases[] = {
      {0, 0, 0, ""},
      {3, 9, 100, ""},
      {4, 4, 4, ""},
      {4, 4, 3, "invalid record value at $: expected exactly 4 bytes, got 3 bytes"},
      {4, 4, 5, "invalid record value at $: expected exactly 4 bytes, got 5 bytes"},
      {5, 4, 0, ""},
      {5, 4, 5, "invalid record value at $: expected at most 4 bytes, got 5 bytes"},
      {5, 0, 0, "invalid bytes datatype: expected a width of at least one byte, got 0"},
      {6, 0, 0, "invalid bytes datatype: expected a byte layout code below 6, got 6"},
  };
  for (const auto& c : cases) {
    const std::string bytes(c.length, '\xFF');
    auto built = Scalar::bytes_of_layout(c.layout, c.width, bytes);
    SCOPED_TRACE(std::to_string(c.layout) + " " + std::to_string(c.length));
    if (!c.error.empty()) {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(built.ok()) << built.error().display();
    EXPECT_EQ(built->kind(), static_cast<ScalarKind>(static_cast<int>(ScalarKind::Binary) + c.layout));
    EXPECT_EQ(built->as_bytes(), bytes);
    EXPECT_EQ(built->width(), c.layout >= 4 ? c.width : 0u);
  }
}

TEST(CheckedBuilderTest, BytesParametersAttachABound) {
  const struct {
    std::uint8_t code;
    std::optional<std::uint32_t> bound;
    DataTypeTag leaf;  // the result, when `error` is empty
    std::uint32_t kept;
    std::string error;
  } cases[] = {
      {0, std::nullopt, DataTypeTag::Binary, 0, ""},
      {0, 255, DataTypeTag::SizedBinary, 255, ""},
      {0, 0, DataTypeTag::Binary, 0, "expected a width of at least one byte, got 0"},
      {1, std::nullopt, DataTypeTag::LargeBinary, 0, ""},
      {2, 8, DataTypeTag::Binary, 0, "expected no maximum on this layout; a bounded column is sized_binary(maximum)"},
      {3, 0, DataTypeTag::Binary, 0, "expected no maximum on this layout; a bounded column is sized_binary(maximum)"},
      {4, std::nullopt, DataTypeTag::Binary, 0, "expected fixed_binary(number), got none"},
      {4, 16, DataTypeTag::FixedBinary, 16, ""},
      {4, 0, DataTypeTag::Binary, 0, "expected a width of at least one byte, got 0"},
      {5, std::nullopt, DataTypeTag::Binary, 0, "expected sized_binary(number), got none"},
      {5, 3, DataTypeTag::SizedBinary, 3, ""},
  };
  for (const auto& c : cases) {
    auto made = BytesParameters::make(c.code, c.bound);
    SCOPED_TRACE(std::to_string(c.code));
    if (!c.error.empty()) {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().display(), "invalid bytes datatype: " + c.error);
      continue;
    }
    ASSERT_TRUE(made.ok()) << made.error().display();
    EXPECT_EQ(made->leaf, c.leaf);
    EXPECT_EQ(made->bound, c.kept);
  }
}

TEST(CheckedBuilderTest, GeometryFromWkbNeedsExactlyOneGeometry) {
  std::string point("\x01\x01\x00\x00\x00", 5);
  point += std::string(16, '\0');
  for (bool geography : {false, true}) {
    auto built = Scalar::geometry_from_wkb(point, geography);
    ASSERT_TRUE(built.ok()) << built.error().display();
    EXPECT_EQ(built->kind(), geography ? ScalarKind::Geography : ScalarKind::Geometry);
    EXPECT_EQ(built->as_wkb(), point);
  }
  auto longer = Scalar::geometry_from_wkb(point + '\0', false);
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error().kind(), ErrorKind::Codec);
  EXPECT_FALSE(Scalar::geometry_from_wkb(point.substr(0, 20), true).ok());
  EXPECT_FALSE(Scalar::geometry_from_wkb("", false).ok());
}

}  // namespace
}  // namespace tessmar
