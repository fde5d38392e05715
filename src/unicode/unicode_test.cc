/*
 * Exercises validity checks, case mappings, property lookups, trimming and JSON escaping on chosen
 * inputs. The case and JSON tests loop over input and expected pairs and name the failing input,
 * while the validity test generates its texts by length and position. The tests share no state, so
 * they can run in any order.
 */
#include "unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tessmar::unicode {
namespace {

// The whole-word check of ASCII texts sees a byte at or above 0x80 wherever
// it lies: in a full word, the tail, or the overlapping last word.
TEST(UnicodeTest, ValidityWhereverTheNonAsciiByteLies) {
  // Lengths up to 70 reach two 32-byte blocks, the eight-byte loop and the overlapping last word;
  // lengths below 8 take the plain scan.
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::string ascii(n, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string broken = ascii;
      broken[at] = '\xFF';
      EXPECT_FALSE(is_valid_utf8(broken)) << n << " " << at;
      if (at + 1 < n) {
        std::string accented = ascii;
        // Two bytes replace two, so n stays the same, and at = 7 puts the character across a word
        // boundary.
        accented.replace(at, 2, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(accented)) << n << " " << at;
        // Leaves the lead byte C3 without its continuation byte, which must fail.
        accented[at + 1] = 'a';
        EXPECT_FALSE(is_valid_utf8(accented)) << n << " " << at;
      }
    }
  }
}

TEST(UnicodeTest, LowerCaseOfOneCharacter) {
  // Covers a mapping to two characters, characters that stay as they are, and one above U+FFFF.
  const std::pair<char32_t, std::u32string> cases[] = {
      {U'A', U"a"},         {U'z', U"z"},          {U'\u00C9', U"\u00E9"}, {U'\u00DF', U"\u00DF"},
      {U'\u0130', U"i\u0307"}, {U'\u03A3', U"\u03C3"}, {U'\u00B5', U"\u00B5"}, {U'\U00010400', U"\U00010428"},
      {U'\u2126', U"\u03C9"},  {U'1', U"1"},
  };
  for (const auto& [c, lower] : cases) {
    const LowerCase l = to_lower(c);
    // Building the string from count makes a wrong count fail as well as a wrong character.
    EXPECT_EQ(std::u32string(l.chars, l.count), lower) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeTest, UpperCaseOfOneCharacter) {
  // U+00DF and U+0390 give two and three characters, so the counting in to_upper is tested up to
  // its limit.
  const std::pair<char32_t, std::u32string> cases[] = {
      {U'a', U"A"},          {U'Z', U"Z"},         {U'\u00E9', U"\u00C9"}, {U'\u00DF', U"SS"},
      {U'\uFB03', U"FFI"},   {U'\u0390', U"\u0399\u0308\u0301"},        {U'\u00FF', U"\u0178"},
      {U'\U00010428', U"\U00010400"}, {U'1', U"1"},  {U'\u00B5', U"\u039C"},
  };
  for (const auto& [c, upper] : cases) {
    const UpperCase u = to_upper(c);
    EXPECT_EQ(std::u32string(u.chars, u.count), upper) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeTest, WhiteSpaceAndDigits) {
  for (char32_t c : {U' ', U'\t', U'\r', U'\u0085', U'\u00A0', U'\u2009', U'\u3000'}) EXPECT_TRUE(is_white_space(c));
  for (char32_t c : {U'\u001C', U'\u200B', U'x', U'\uFEFF'}) EXPECT_FALSE(is_white_space(c));
  for (char32_t c : {U'0', U'9', U'\u0660', U'\uFF19'}) EXPECT_TRUE(is_decimal_digit(c));
  for (char32_t c : {U'a', U'\u00B2', U'\u2160'}) EXPECT_FALSE(is_decimal_digit(c));
  EXPECT_EQ(trim_white_space(" \t\u3000a b\u0085\n"), "a b");
  EXPECT_EQ(trim_white_space("\u00A0\u00A0"), "");
  // The malformed bytes at both ends protect the spaces next to them.
  EXPECT_EQ(trim_white_space("\xFF x \xC2"), "\xFF x \xC2");
  EXPECT_EQ(trim_white_space_start(" \u3000a \u0085"), "a \u0085");
  EXPECT_EQ(trim_white_space_end(" \u3000a \u0085"), " \u3000a");
  EXPECT_EQ(trim_white_space_start("\x1C a"), "\x1C a");
  // C2 85 alone would be white space, but the stray 85 after it keeps the whole end.
  EXPECT_EQ(trim_white_space_end("a\xC2\x85\x85"), "a\xC2\x85\x85");
  EXPECT_EQ(trim_white_space_end("\u3000a\u3000 \r\n\v\f"), "\u3000a");
  EXPECT_EQ(trim_white_space_end("a\x1F"), "a\x1F");
}

TEST(UnicodeTest, JsonStringEscapesOnlyWhatJsonRequires) {
  // The case starting with a zero byte passes its length, since a view made from a plain literal
  // would end at that byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string_view("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f\xc2\x85 \xc3\xa9/", "\"\x7f\xc2\x85 \xc3\xa9/\""},  // DEL, C1 and the rest kept
  };
  for (const auto& [text, expected] : cases) {
    // Starting from "x" shows that the function appends and keeps what was there.
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + std::string(expected)) << text;
  }
}

}  // namespace
}  // namespace tessmar::unicode
