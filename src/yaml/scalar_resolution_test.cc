/*
 * Checks the scalar rules by spelling each resolved node as a short string and comparing it with
 * an expected one. spell does the conversion, with u128_text for the 128-bit integers that
 * std::to_string has no overload for, so a table row can pin down a value together with its type,
 * or an error with its offset. The first test sends untagged plain text through plain, the second
 * mixes styles and tags, and the last checks how tags are classed and which texts survive
 * unchanged.
 */
#include "yaml/scalar_resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

namespace tessmar::yaml {
namespace {

using codec::DecodedNode;
using Int128 = __int128;
using UInt128 = unsigned __int128;

// A compact spelling of a resolved node: "null", "bool:true", "u64:5",
// "i64:-1", "u128:..", "i128:..", "f64:1.5", "str:abc", "bytes:abc",
// "merge", or "error:<message>@<offset>".
std::string u128_text(UInt128 v) {
  std::string digits;
  // The body runs once even for 0, which must give "0" and not an empty string. Digits come out
  // lowest first, so each goes in at the front: 120 builds "0", "20", "120".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

// The prefix names the exact type held, so "0" and "-0" stay apart as u64:0 and i64:0 although the
// numbers are equal. A type without its own branch gives "other", which matches no expected string
// in the tables.
std::string spell(const Result<DecodedNode>& node) {
  if (!node.ok()) {
    const err::Codec* codec = node.error().as<err::Codec>();
    if (codec == nullptr) return "error:" + node.error().display();
    return "error:" + codec->reason + "@" + std::to_string(codec->position);
  }
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DecodedNode::Null>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return v ? "bool:true" : "bool:false";
        else if constexpr (std::is_same_v<T, std::int64_t>) return "i64:" + std::to_string(v);
        else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64:" + std::to_string(v);
        else if constexpr (std::is_same_v<T, Int128>) {
          // Negating the least i128 as a signed value would overflow. Cast to unsigned first,
          // -2^127 becomes 2^127, and 0 minus that is 2^127 again, the right magnitude.
          return v < 0 ? "i128:-" + u128_text(0 - static_cast<UInt128>(v)) : "i128:" + u128_text(v);
        } else if constexpr (std::is_same_v<T, UInt128>) return "u128:" + u128_text(v);
        else if constexpr (std::is_same_v<T, double>) {
          // The sign of a NaN is spelled out so that the "-.nan" row, which expects "f64:nan",
          // proves that parse_float drops it.
          if (std::isnan(v)) return std::signbit(v) ? "f64:-nan" : "f64:nan";
          if (std::isinf(v)) return v < 0 ? "f64:-inf" : "f64:inf";
          char buffer[64];
          // Seventeen significant digits tell any two doubles apart but also show rounding: 0.1
          // would print as 0.10000000000000001, and a new row must expect that form.
          std::snprintf(buffer, sizeof buffer, "%.17g", v);
          return std::string("f64:") + buffer;
        } else if constexpr (std::is_same_v<T, std::string>) return "str:" + v;
        else if constexpr (std::is_same_v<T, DecodedNode::Bytes>) return "bytes:" + v.bytes;
        else if constexpr (std::is_same_v<T, DecodedNode::MergeKey>) return "merge";
        else return "other";
      },
      node->repr);
}

// The nonzero offset 7 makes "@7" in an expected error show that the caller's offset was carried
// through.
std::string plain(std::string_view text) { return spell(resolve_scalar(text, ScalarStyle::Plain, ScalarTag::none(), 7)); }

TEST(YamlScalarResolution, PlainScalars) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Large integers come in pairs around a change of type or range: 2^64 - 1 is u64 and 2^64 is
  // u128, -2^63 is i64 and one less is i128. Some literals are split after "\xA0" because a hex
  // escape would otherwise swallow a following digit or a letter from a to f.
  const Case cases[] = {
      {"True", "bool:true"}, {"NULL", "null"}, {"~", "null"}, {"", "null"}, {"yes", "bool:true"},
      {"Off", "bool:false"}, {"ON", "bool:true"}, {"nO", "bool:false"}, {"FaLsE", "bool:false"},
      {"y", "str:y"}, {"n", "str:n"}, {"1", "u64:1"}, {"007", "u64:7"}, {"-0", "i64:0"}, {"0", "u64:0"},
      {"+0", "u64:0"}, {"+5", "u64:5"}, {"1_000", "u64:1000"}, {"1__0", "str:1__0"}, {"1_", "str:1_"},
      {"_1", "str:_1"}, {"0x", "error:invalid YAML integer@7"}, {"0xZZ", "error:invalid YAML integer@7"},
      {"0x_1", "error:invalid YAML integer@7"}, {"0x1_", "error:invalid YAML integer@7"},
      {"0b101", "u64:5"}, {"-0o17", "i64:-15"}, {"0XfF", "u64:255"}, {"0b1_0", "u64:2"}, {"+0O7", "u64:7"},
      {"1e5", "f64:100000"}, {".5", "f64:0.5"}, {"1.", "f64:1"}, {"-1.5e-3", "f64:-0.0015"},
      {".Inf", "f64:inf"}, {"-.inf", "f64:-inf"}, {"+.NaN", "f64:nan"}, {"-.nan", "f64:nan"},
      {".NAN", "f64:nan"}, {"inf", "str:inf"}, {"nan", "str:nan"}, {"0x1p3", "error:invalid YAML integer@7"},
      {"1e999", "error:YAML float is outside the finite f64 range@7"}, {"-1e999",
       "error:YAML float is outside the finite f64 range@7"}, {"1e-400", "f64:0"}, {"1.5_0", "f64:1.5"},
      {"1._5", "str:1._5"}, {"_1.5", "str:_1.5"}, {"1.5_", "str:1.5_"}, {".", "str:."}, {"e5", "str:e5"},
      {"1e", "str:1e"}, {"1.2.3", "str:1.2.3"}, {"2001-12-14", "str:2001-12-14"}, {"1:30", "str:1:30"},
      {"<<", "merge"}, {"hello world", "str:hello world"}, {"12abc", "str:12abc"}, {"-", "str:-"},
      {"18446744073709551615", "u64:18446744073709551615"},
      {"18446744073709551616", "u128:18446744073709551616"},
      {"340282366920938463463374607431768211455", "u128:340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", "error:YAML integer is outside the unsigned 128-bit range@7"},
      {"-9223372036854775808", "i64:-9223372036854775808"},
      {"-9223372036854775809", "i128:-9223372036854775809"},
      {"-170141183460469231731687303715884105728", "i128:-170141183460469231731687303715884105728"},
      {"-170141183460469231731687303715884105729", "error:YAML integer is outside the signed 128-bit range@7"},
      {"0x10000000000000000", "u128:18446744073709551616"},
      {"\xC2\xA0" "12\xC2\xA0", "u64:12"}, {"\xC2\xA0" "a b\xE3\x80\x80", "str:a b"},
      {" true\t", "bool:true"}, {"\xC2\xA0<<", "str:<<"},
  };
  // The quotes in the message keep an empty or blank text visible when a row fails.
  for (const Case& c : cases) EXPECT_EQ(plain(c.text), c.expected) << '"' << c.text << '"';
}

TEST(YamlScalarResolution, StylesAndTags) {
  struct Case {
    const char* text;
    ScalarStyle style;
    ScalarTag tag;
    const char* expected;
  };
  const ScalarTag none = ScalarTag::none();
  // Some rows differ only in tag or style, to show which one decides: a double-quoted "12" is a
  // number when tagged int but a string under a non-core tag, and plain "12" under a non-core tag
  // is still a number.
  const Case cases[] = {
      {"123", ScalarStyle::DoubleQuoted, none, "str:123"},
      {"true", ScalarStyle::SingleQuoted, none, "str:true"},
      {"<<", ScalarStyle::SingleQuoted, none, "str:<<"},
      {" x ", ScalarStyle::Literal, none, "str: x "},
      {"1.5", ScalarStyle::Folded, none, "str:1.5"},
      {"123", ScalarStyle::Plain, ScalarTag::core("str"), "str:123"},
      {"12", ScalarStyle::DoubleQuoted, ScalarTag::core("int"), "u64:12"},
      {" 12", ScalarStyle::Plain, ScalarTag::core("int"), "error:invalid YAML integer@7"},
      {"abc", ScalarStyle::Plain, ScalarTag::core("null"), "null"},
      {"maybe", ScalarStyle::Plain, ScalarTag::core("bool"), "error:invalid YAML boolean@7"},
      {"yes", ScalarStyle::Plain, ScalarTag::core("bool"), "bool:true"},
      {"1", ScalarStyle::Plain, ScalarTag::core("float"), "f64:1"},
      {"0x10", ScalarStyle::Plain, ScalarTag::core("float"), "error:invalid YAML float@7"},
      {"1e999", ScalarStyle::Plain, ScalarTag::core("float"), "error:YAML float is outside the finite f64 range@7"},
      {"x", ScalarStyle::Plain, ScalarTag::core("int"), "error:invalid YAML integer@7"},
      {"2001-12-14", ScalarStyle::Plain, ScalarTag::core("timestamp"), "str:2001-12-14"},
      {"a", ScalarStyle::Plain, ScalarTag::core("seq"), "error:unsupported YAML core scalar tag@7"},
      {"a", ScalarStyle::Plain, ScalarTag::core("omap"), "error:unsupported YAML core scalar tag@7"},
      {"aGVs\nbG8=", ScalarStyle::Plain, ScalarTag::core("binary"), "bytes:hello"},
      {"aG Vs\tbG8=\r\n\f", ScalarStyle::Literal, ScalarTag::core("binary"), "bytes:hello"},
      {"aGVsbG8", ScalarStyle::Plain, ScalarTag::core("binary"), "error:invalid YAML binary scalar@7"},
      {"aGV*bG8=", ScalarStyle::Plain, ScalarTag::core("binary"), "error:invalid YAML binary scalar@7"},
      {"", ScalarStyle::Plain, ScalarTag::core("binary"), "bytes:"},
      {"<<", ScalarStyle::Plain, ScalarTag::non_core(), "str:<<"},
      {"<<", ScalarStyle::Plain, ScalarTag::core("str"), "str:<<"},
      {"12", ScalarStyle::Plain, ScalarTag::non_core(), "u64:12"},
      {"12", ScalarStyle::DoubleQuoted, ScalarTag::non_core(), "str:12"},
  };
  for (const Case& c : cases) EXPECT_EQ(spell(resolve_scalar(c.text, c.style, c.tag, 7)), c.expected) << c.text;
}

TEST(YamlScalarResolution, TagClassesAndSameText) {
  EXPECT_EQ(ScalarTag::of_full_tag(nullptr).kind, ScalarTag::Kind::None);
  EXPECT_EQ(ScalarTag::of_full_tag("!").kind, ScalarTag::Kind::NonCore);
  EXPECT_EQ(ScalarTag::of_full_tag("!local").kind, ScalarTag::Kind::NonCore);
  // One character short of the core prefix, which ends in a colon, so the tag is not a core one.
  EXPECT_EQ(ScalarTag::of_full_tag("tag:yaml.org,2002").kind, ScalarTag::Kind::NonCore);
  const ScalarTag core = ScalarTag::of_full_tag("tag:yaml.org,2002:int");
  EXPECT_EQ(core.kind, ScalarTag::Kind::Core);
  EXPECT_EQ(core.suffix, "int");

  // Near misses that must stay strings: "y" is not an accepted boolean word, and "1_" ends in an
  // underscore.
  for (const char* same : {"y", "n", "2024-01-15", "hello world", "inf", "1:30", "1_"}) {
    EXPECT_TRUE(plain_resolves_to_same_text(same)) << same;
  }
  // These fail for different reasons: "" and "~" become null, "0x" is an error, and " a" stays a
  // string but loses its space.
  for (const char* other : {"", "5", "1.5", "1e3", "null", "True", "<<", "0x", " a", "a\xC2\xA0", "~"}) {
    EXPECT_FALSE(plain_resolves_to_same_text(other)) << other;
  }
}

}  // namespace
}  // namespace tessmar::yaml
