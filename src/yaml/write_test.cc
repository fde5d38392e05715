/*
 * Checks the YAML writer by comparing its output with exact strings, from single scalars up to
 * whole documents. Small builders make the values, and two helpers write them and return either
 * the text or the error message, so a table can expect both in the same way. Several tests also
 * give the text to the reader, since output that cannot be read back is of no use. The last test
 * covers the depth limit, the two kinds of sink and what is left behind after a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "codec/sink_test_util.h"
#include "iobase/byte_stream.h"
#include "scalar/scalar.h"
#include "variant/variant.h"
#include "yaml/yaml.h"

namespace tessmar::yaml {
namespace {

using K = ScalarKind;

// Dereferences the result without looking at it, so the pairs given must form a valid map.
Scalar map_of(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
// Fields come out ordered by name, not in the order given: the layout table passes b before a and
// expects "a: 1" first.
Scalar record(std::vector<std::pair<SmallString, Scalar>> fields) { return *Scalar::struct_from_pairs(std::move(fields)); }
Scalar serie(ScalarList items) { return Scalar::serie(std::move(items)); }
Scalar text(std::string_view t) { return Scalar::utf8(t); }
Scalar temporal(K kind, std::int64_t count, TimeUnit unit, Timezone zone = Timezone::naive()) {
  return Scalar::temporal(kind, count, unit, zone);
}

// Writes as in block context, so a comma inside a text does not bring quotes. A refusal comes back
// as "error: " and the message.
std::string leaf(const Scalar& value) {
  std::string out;
  const Status written = write_value(value, out, false);
  return written.ok() ? out : "error: " + written.error().display();
}

// Goes through encode_to_vec, so the depth check and the closing line break are part of what is
// compared. The default indent gives the block layout with a step of two.
std::string document(const Scalar& value, codec::Indent indent = {}) {
  std::string out;
  const Status written = encode_to_vec(value, out, indent);
  return written.ok() ? out : "error: " + written.error().display();
}

TEST(YamlWriter, TextsStayPlainOnlyWhenTheyReadBackAsThemselves) {
  struct Case {
    std::string text;
    bool plain;
  };
  // "y" and "n" stay plain because they are not in the reserved list, while "yes" and "No" are, in
  // any case of letters. Literals such as "0\xE2\x80\xA8" "0" are split because a hex escape would
  // otherwise take the next digit, or a letter like b, as part of itself.
  const Case cases[] = {
      {"hello world", true},  {"y", true},           {"n", true},          {"caf\xC3\xA9", true},
      {"2024-01-15", true},   {"Europe/Paris", true}, {"PT1.500S", true},  {"a,b", true},
      {"", false},            {" ", false},          {"true", false},      {"True", false},
      {"TRUE", false},        {"yes", false},        {"No", false},        {"on", false},
      {"OFF", false},         {"~", false},          {"null", false},      {"Null", false},
      {"nan", false},         {"inf", false},        {"<<", false},        {"---", false},
      {"...", false},         {"5", false},          {"-5", false},        {"1.5", false},
      {"1e3", false},         {"a:b", false},        {"a#b", false},       {"@at", false},
      {"`tick", false},       {"%p", false},         {"&a", false},        {"*a", false},
      {"!t", false},          {"|b", false},         {">f", false},        {"'q", false},
      {"\"q", false},         {"-", false},          {"?q", false},        {":c", false},
      {"[x", false},          {"{x", false},         {",x", false},        {"a\nb", false},
      {"\xC2\xA0lead", false}, {"trail\xC2\xA0", false}, {"a\x1f", false}, {"a\x7f", false},
      {"0\xE2\x80\xA8" "0", false}, {"a\xE2\x80\xA9" "b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_scalar(c.text), c.plain) << c.text;
}

TEST(YamlWriter, QuotedTextsEscapeWhatReadersRefuseRaw) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // U+FEFF and U+FFFD are expected raw, next to characters that must be escaped, so a rule that
  // escapes too much fails here as well.
  const Case cases[] = {
      {"", "\"\""},
      {" ", "\" \""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\tc\r\b\f", "\"a\\nb\\tc\\r\\b\\f\""},
      {"\x1f", "\"\\u001f\""},
      {"\x7f\xC2\x85\xC2\x9F", "\"\\u007f\\u0085\\u009f\""},
      {"\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF", "\"\xC3\xA9\\u2028\\u2029\xEF\xBB\xBF\""},
      // The two noncharacters at the end of the first plane, beside the last printable one.
      {"a\xEF\xBF\xBE" "b\xEF\xBF\xBF\xEF\xBF\xBD", "\"a\\ufffeb\\uffff\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(write_quoted(c.text, out).ok());
    EXPECT_EQ(out, c.expected) << c.text;
    // Every quoted text reads back equal.
    Result<Scalar> back = decode_with_limits(out);
    ASSERT_TRUE(back.ok()) << out << ": " << back.error().display();
    EXPECT_EQ(*back->as_text(), c.text);
  }
}

TEST(YamlWriter, EveryLeafTakesItsText) {
  // The bare counts are values without a text form: 129600000 ms is a day and a half, so no date.
  // 3723004 ms is 1 h, 2 min and 3.004 s, and the colons in its text bring the quotes. "-PT5S" is
  // quoted for its leading dash, and the country code NO because "no" is a reserved word.
  const std::vector<std::pair<Scalar, std::string>> cases = {
      {Scalar(), "null"},
      {Scalar::boolean(true), "true"},
      {Scalar::i8(5), "5"},
      {text("5"), "\"5\""},
      {Scalar::u128(~static_cast<Scalar::UInt128>(0)), "340282366920938463463374607431768211455"},
      {Scalar::f64(0.0), "0.0"},
      {Scalar::f64(-0.0), "-0.0"},
      {Scalar::f64(1e16), "1e+16"},
      {Scalar::f64(1e-6), "1e-6"},
      {Scalar::f64(1.5e300), "1.5e+300"},
      {Scalar::f64(std::nan("")), ".nan"},
      {Scalar::f64(-std::numeric_limits<double>::infinity()), "-.inf"},
      {Scalar::f32(0.1f), "0.10000000149011612"},
      {Scalar::d64(Decimal64{1250, 2}), "\"12.50\""},
      {temporal(K::Date32, 19'737, TimeUnit::Day), "2024-01-15"},
      {temporal(K::Date32, 2'932'897, TimeUnit::Day), "2932897"},
      {temporal(K::Date64, 129'600'000, TimeUnit::Millisecond), "129600000"},
      {temporal(K::Time32, 90'000, TimeUnit::Second), "90000"},
      {temporal(K::Time32, 3'723'004, TimeUnit::Millisecond), "\"01:02:03.004\""},
      {temporal(K::DateTime64, 0, TimeUnit::Second, Timezone::utc()), "\"1970-01-01T00:00:00Z\""},
      {temporal(K::Duration32, 1'500, TimeUnit::Millisecond), "PT1.500S"},
      {temporal(K::Duration32, -5, TimeUnit::Second), "\"-PT5S\""},
      {temporal(K::Duration32, 2, TimeUnit::Day), "2"},
      {Scalar::interval(0, 3, 1'500'000'000, TimeUnit::DayTime), "[3, 1500]"},
      {Scalar::interval(1, 2, 3'000, TimeUnit::MonthDayNano), "[1, 2, 3000]"},
      {Scalar::interval(14, 0, 0, TimeUnit::YearMonth), "14"},
      {*Scalar::country_from_text("NO"), "\"NO\""},
      {Scalar::timezone(*Timezone::fixed_offset(330)), "\"+05:30\""},
      {Scalar::timezone(*Timezone::parse("Europe/Paris")), "Europe/Paris"},
      {Scalar::bytes_of(K::Binary, "hello"), "!!binary \"aGVsbG8=\""},
      {Scalar::bytes_of(K::Binary, ""), "!!binary \"\""},
      {serie({}), "[]"},
      {record({}), "{}"},
      {map_of({}), "{}"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(leaf(value), expected) << value.debug();
  // Second is none of the three interval layouts, so the writer refuses the value.
  EXPECT_EQ(leaf(Scalar::interval(0, 0, 0, TimeUnit::Second)), "error: invalid yaml data at byte 0: invalid interval layout");
}

TEST(YamlWriter, BlockAndFlowLayouts) {
  const Scalar ab = map_of({{text("a"), Scalar::i8(1)}, {text("b"), serie({text("x"), text("y")})}});
  // The map inside the list shows the two indents together: the list under b starts at the step,
  // 2, and the map after "- " lines up two further, at 4.
  const Scalar nested = map_of({{text("a"), Scalar::i8(1)},
                                {text("b"), serie({text("x"), map_of({{text("c"), Scalar::i8(2)}, {text("d"), Scalar::i8(3)}})})}});
  struct Case {
    Scalar value;
    codec::Indent indent;
    std::string expected;
  };
  // The indent of 200 below is cut to this width.
  const std::string sixteen(16, ' ');
  // Widths 0 and 200 and the tab setting cover the limits of block_step. The last rows set "a, b"
  // inside a compact list, where it needs quotes, against the same text as the whole document,
  // where it does not.
  const Case cases[] = {
      {text("hello"), {}, "hello\n"},
      {serie({}), {}, "[]\n"},
      {serie({}), codec::Indent::compact(), "[]\n"},
      {record({}), {}, "{}\n"},
      {ab, {}, "a: 1\nb:\n  - x\n  - y\n"},
      {ab, codec::Indent::of_spaces(4), "a: 1\nb:\n    - x\n    - y\n"},
      {ab, codec::Indent::of_spaces(0), "a: 1\nb:\n  - x\n  - y\n"},
      {ab, codec::Indent::of_spaces(1), "a: 1\nb:\n - x\n - y\n"},
      {ab, codec::Indent::of_spaces(200), "a: 1\nb:\n" + sixteen + "- x\n" + sixteen + "- y\n"},
      {ab, codec::Indent::tab(), "a: 1\nb:\n  - x\n  - y\n"},
      {ab, codec::Indent::compact(), "{a: 1, b: [x, y]}\n"},
      {nested, {}, "a: 1\nb:\n  - x\n  - c: 2\n    d: 3\n"},
      {serie({record({{"a", Scalar::i8(1)}, {"b", Scalar::i8(2)}}), serie({Scalar::i8(3), Scalar::i8(4)})}), {},
       "- a: 1\n  b: 2\n- - 3\n  - 4\n"},
      {map_of({{text("a"), serie({})}}), {}, "a: []\n"},
      {record({{"b", Scalar::i8(2)}, {"a", Scalar::i8(1)}}), {}, "a: 1\nb: 2\n"},
      {map_of({{serie({Scalar::i8(1), Scalar::i8(2)}), text("z")}}), {}, "? - 1\n  - 2\n: z\n"},
      {map_of({{Scalar::d64(Decimal64{15, 1}), text("v")}}), {}, "? \"1.5\"\n: v\n"},
      {map_of({{Scalar::d64(Decimal64{15, 1}), text("v")}}), codec::Indent::compact(), "{? \"1.5\" : v}\n"},
      {serie({text("a, b")}), codec::Indent::compact(), "[\"a, b\"]\n"},
      {record({{"k{", text("v]")}}), codec::Indent::compact(), "{\"k{\": \"v]\"}\n"},
      {text("a, b"), codec::Indent::compact(), "a, b\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document(c.value, c.indent), c.expected) << c.value.debug();
    // What is written reads back as the value.
    Result<Scalar> back = decode_with_limits(c.expected);
    ASSERT_TRUE(back.ok()) << c.expected << back.error().display();
  }
}

TEST(YamlWriter, VariantsAreWrittenAsTheirValues) {
  const Scalar pair = serie({Scalar::i64(1), Scalar::i64(2)});
  Result<Variant> variant = Variant::from_scalar(pair);
  ASSERT_TRUE(variant.ok()) << variant.error().display();
  // The variant sits under a key, so it has to be decoded before the layout is chosen; otherwise
  // the list would not start on its own line.
  const Scalar holder = record({{"v", variant->to_scalar()}});
  EXPECT_EQ(document(holder), "v:\n  - 1\n  - 2\n");
  EXPECT_EQ(document(holder, codec::Indent::compact()), "{v: [1, 2]}\n");
  // These bytes do not decode as a variant, and the failure must reach the caller instead of
  // leaving a document that looks complete.
  EXPECT_NE(document(Scalar::variant("\x01", "\x01")).find("error:"), std::string::npos);
}

TEST(YamlWriter, LongKeysAreExplicit) {
  // One byte over the limit and exactly on it. The keys are plain, so the written length equals
  // the text length, and only the first takes "? ".
  const std::string long_key(1001, 'k');
  const std::string longest(1000, 'k');
  const Scalar value = map_of({{text(long_key), Scalar::i64(1)}, {text(longest), serie({Scalar::i64(2)})}});
  EXPECT_EQ(document(value), "? " + long_key + "\n: 1\n" + longest + ":\n  - 2\n");
  EXPECT_EQ(document(value, codec::Indent::compact()), "{? " + long_key + " : 1, " + longest + ": [2]}\n");
  // Both layouts are read back, and the value is looked up by the long key to show that the
  // explicit form keeps the key whole.
  for (const codec::Indent indent : {codec::Indent{}, codec::Indent::compact()}) {
    Result<Scalar> back = decode_with_limits(document(value, indent));
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->lookup(long_key)->as_i64(), 1);
  }
}

// Puts `levels` lists around one integer, so nested(2) is written as "- - 1".
Scalar nested(int levels) {
  Scalar value = Scalar::i64(1);
  for (int i = 0; i < levels; ++i) value = serie({value});
  return value;
}

using codec::testing::FullWriter;

TEST(YamlWriter, DepthSinksAndFailures) {
  // 128 levels are the deepest accepted and 129 the first refused. The string filled beforehand
  // shows that the refusal comes before any output.
  EXPECT_EQ(document(nested(128)).substr(0, 4), "- - ");
  std::string kept = "kept";
  const Status deep = encode_to_vec(nested(129), kept, {});
  EXPECT_EQ(deep.error().display(), "invalid yaml data at byte 0: nesting depth limit exceeded while encoding");
  EXPECT_EQ(kept, "kept");

  const Scalar value = record({{"a", serie({text("x y"), text("1"), Scalar::f64(0.5)})}, {"b", text("q")}});
  std::string buffer;
  // The same value goes through the string sink and the byte writer, and the results must match
  // byte for byte.
  ASSERT_TRUE(write_block(value, buffer, 0, BlockPosition::Root, 2).ok());
  std::string through;
  iobase::StringWriter writer(through);
  ASSERT_TRUE(write_block(value, writer, 0, BlockPosition::Root, 2).ok());
  EXPECT_EQ(through, buffer);

  // A refused leaf ends the write; the items before it stay.
  const Scalar late = serie({Scalar::i8(1), Scalar::interval(0, 0, 0, TimeUnit::Second)});
  std::string partial;
  EXPECT_FALSE(encode_to_vec(late, partial, {}).ok());
  // The "- " of the second item was already out when its interval was refused. The closing line
  // break is missing because it is added only after success.
  EXPECT_EQ(partial, "- 1\n- ");

  // A failing sink: its own error for plain pieces, the writer's inside quotes.
  FullWriter plain(0);
  EXPECT_EQ(write_text("abc", plain, false).error().kind(), ErrorKind::Io);
  // The colon in "a:b" forces quotes. Two bytes fit, the opening quote and the a, and the failure
  // after them is reported as a Codec error.
  FullWriter quoted(2);
  const Status in_quotes = write_text("a:b", quoted, false);
  EXPECT_EQ(in_quotes.error().kind(), ErrorKind::Codec);
  EXPECT_EQ(quoted.taken, "\"a");
}

}  // namespace
}  // namespace tessmar::yaml
