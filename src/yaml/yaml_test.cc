#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/byte_sink.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "field/field.h"
#include "parser/field_text.h"
#include "scalar/scalar.h"
#include "variant/variant.h"

namespace tessmar {
namespace {

Scalar map_of(std::vector<std::pair<Scalar, Scalar>> pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
Scalar record(std::vector<std::pair<SmallString, Scalar>> fields) {
  return *Scalar::struct_from_pairs(std::move(fields));
}
Scalar serie(ScalarList items) { return Scalar::serie(std::move(items)); }
Scalar text(std::string_view t) { return Scalar::utf8(t); }

std::string block(const Scalar& value, std::size_t indent = 0,
                  yaml::BlockContext context = yaml::BlockContext::Top) {
  std::string out;
  codec::StringSink sink(out);
  Status written = yaml::write_block(sink, value, indent, context);
  EXPECT_TRUE(written.ok()) << written.error().display();
  return out;
}

std::string flow(const Scalar& value) {
  std::string out;
  Status written = yaml::encode_to_vec(value, out, std::nullopt);
  EXPECT_TRUE(written.ok()) << written.error().display();
  return out;
}

Scalar read(std::string_view document) {
  Result<Scalar> value = yaml::decode_with_limits(document);
  EXPECT_TRUE(value.ok()) << document << ": " << value.error().display();
  return value.ok() ? *value : Scalar();
}

Scalar nested_series(std::size_t levels) {
  Scalar value = Scalar::i64(1);
  for (std::size_t i = 0; i < levels; ++i) value = serie({value});
  return value;
}

TEST(YamlBlock, LaysOutNestedValues) {
  const Scalar two = serie({Scalar::i64(1), Scalar::i64(2)});
  struct Case {
    const char* name;
    Scalar value;
    const char* expected;
  };
  const Case cases[] = {
      {"struct with a series", record({{"a", Scalar::i64(1)}, {"b", two}}), "a: 1\nb:\n  - 1\n  - 2"},
      {"series of series", serie({two, Scalar::i64(3)}), "- - 1\n  - 2\n- 3"},
      {"series of structs",
       serie({record({{"a", Scalar::i64(1)}, {"b", Scalar::i64(2)}}), record({{"a", Scalar::i64(3)}})}),
       "- a: 1\n  b: 2\n- a: 3"},
      {"empty struct", record({}), "{}"},
      {"empty map", map_of({}), "{}"},
      {"empty series", serie({}), "[]"},
      {"empty values after a key", map_of({{text("m"), map_of({})}, {text("s"), serie({})}}), "m: {}\ns: []"},
      {"complex key", map_of({{two, text("v")}}), "? - 1\n  - 2\n: v"},
      {"scalar complex key", map_of({{Scalar::d64(Decimal64{150, 2}), Scalar::boolean(true)}}), "? 1.50\n: true"},
      {"date complex key", map_of({{Scalar::temporal(ScalarKind::Date32, 0, TimeUnit::Day), Scalar::i64(1)}}),
       "? \"1970-01-01\"\n: 1"},
      {"quoted field name", record({{"a: b", Scalar::i64(1)}, {"c", Scalar()}}), "\"a: b\": 1\nc: null"},
      {"map in map", map_of({{text("x"), map_of({{Scalar::i64(7), text("yes")}})}}), "x:\n  7: \"yes\""},
      {"scalar", text("plain"), "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(block(c.value), c.expected) << c.name;
}

TEST(YamlBlock, LongKeysAreExplicit) {
  const std::string long_key(1001, 'k');
  const std::string longest(1000, 'k');
  const Scalar value = map_of({{text(long_key), Scalar::i64(1)}, {text(longest), serie({Scalar::i64(2)})}});
  EXPECT_EQ(block(value), "? " + long_key + "\n: 1\n" + longest + ":\n  - 2");
  EXPECT_EQ(block(record({{SmallString(long_key), Scalar::i64(1)}})), "? " + long_key + "\n: 1");
  EXPECT_EQ(flow(value), "{? " + long_key + ": 1, " + longest + ": [2]}\n");
  for (std::optional<std::uint8_t> indent : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(2)}) {
    std::string out;
    ASSERT_TRUE(yaml::encode_to_vec(value, out, indent).ok());
    // Text keys read back as a record's fields.
    EXPECT_EQ(flow(read(out)),
              flow(record({{SmallString(long_key), Scalar::i64(1)}, {SmallString(longest), serie({Scalar::i64(2)})}})));
  }
}

TEST(YamlBlock, DecodesVariants) {
  const Scalar object = record({{"a", Scalar::i64(1)}, {"b", serie({Scalar::boolean(true)})}});
  Result<Variant> variant = Variant::from_scalar(object);
  ASSERT_TRUE(variant.ok()) << variant.error().display();
  EXPECT_EQ(block(variant->to_scalar()), block(object));
  EXPECT_EQ(block(map_of({{text("v"), variant->to_scalar()}})), "v: {a: 1, b: [true]}");

  std::string out;
  codec::StringSink sink(out);
  EXPECT_FALSE(yaml::write_value(sink, Scalar::variant("\x01", "\x01")).ok());
}

// A sink that records each write and can refuse.
class RecordingSink final : public codec::ByteSink {
 public:
  std::vector<std::string> writes;
  int interrupt_first = 0;
  bool accept_nothing = false;
  Result<std::size_t> write(std::string_view bytes) override {
    if (interrupt_first > 0) {
      --interrupt_first;
      return Error(err::Io{IoError::with_message(IoKind::Interrupted, "interrupted")});
    }
    if (accept_nothing) return std::size_t{0};
    // Takes at most 5 bytes a call, so write-all must loop.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 5);
    writes.emplace_back(bytes.substr(0, n));
    return n;
  }
};

TEST(YamlBlock, WritesIndentationInRunsAndThroughTheSink) {
  RecordingSink sink;
  sink.interrupt_first = 2;
  ASSERT_TRUE(yaml::write_block(sink, map_of({{text("k"), Scalar::i64(1)}}), 40, yaml::BlockContext::MappingValue).ok());
  std::string joined;
  for (const std::string& w : sink.writes) joined += w;
  EXPECT_EQ(joined, "\n" + std::string(40, ' ') + "k: 1");

  RecordingSink refusing;
  refusing.accept_nothing = true;
  Status failed = yaml::write_block(refusing, serie({Scalar::i64(1)}), 0, yaml::BlockContext::Top);
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().as<err::Io>(), nullptr);
  EXPECT_EQ(failed.error().as<err::Io>()->error.kind, IoKind::WriteZero);
}

TEST(YamlWriter, PlainScalarTest) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"abc", true},          {"FIELD:enum", true},   {"a b", true},        {"caf\xC3\xA9", true},
      {"", false},            {"-a", false},          {"? x", false},       {"a: b", false},
      {"a #b", false},        {"a#b", true},          {"a\tb", false},      {"a\nb", false},
      {"null", false},        {"NULL", false},        {"~", false},         {"True", false},
      {"yes", false},         {"Off", false},         {"12", false},        {"-1.5", false},
      {".5", false},          {"2024-01-02", false},  {".inf", false},      {"a,b", false},
      {"[x", false},          {"x}", false},          {" lead", false},     {"trail ", false},
      {"end:", false},        {"'q", false},          {"\"q", false},       {"@at", false},
      {"a\xC2\x85" "b", false}, {"a\xE2\x80\xA8", false}, {"=", false},     {"<<", false},
  };
  for (const Case& c : cases) EXPECT_EQ(yaml::is_plain_scalar(c.text), c.plain) << c.text;
}

TEST(YamlWriter, DoubleQuotedEscapes) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x7F", "\"\\u0001\\u007f\""},
      {"c1\xC2\x85", "\"c1\\u0085\""},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "\"ls\\u2028ps\\u2029\""},
      {"bom\xEF\xBB\xBF", "\"bom\\ufeff\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    codec::StringSink sink(out);
    ASSERT_TRUE(yaml::write_double_quoted(sink, c.text).ok());
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(YamlWriter, InlineForms) {
  struct Case {
    Scalar value;
    const char* expected;
  };
  const Case cases[] = {
      {Scalar(), "null"},
      {Scalar::boolean(false), "false"},
      {Scalar::i8(-5), "-5"},
      {Scalar::u64(18446744073709551615ull), "18446744073709551615"},
      {Scalar::f64(1.0), "1.0"},
      {Scalar::f64(1e16), "1.0e+16"},
      {Scalar::f64(2.5e-7), "2.5e-07"},
      {Scalar::f64(-1.0 / 0.0), "-.inf"},
      {Scalar::f32(0.1f), "0.1"},
      {text("yes"), "\"yes\""},
      {text("x y"), "x y"},
      {Scalar::bytes_of(ScalarKind::Binary, std::string("\x00\x01\x02\xff", 4)), "!!binary AAEC/w=="},
      {Scalar::bytes_of(ScalarKind::Binary, ""), "!!binary \"\""},
      {Scalar::temporal(ScalarKind::Date32, 19724, TimeUnit::Day), "\"2024-01-02\""},
      {Scalar::temporal(ScalarKind::DateTime64, 0, TimeUnit::Second, Timezone::utc()), "\"1970-01-01T00:00:00Z\""},
      {Scalar::uuid(0), "\"00000000-0000-0000-0000-000000000000\""},
      {Scalar::timezone(Timezone::utc()), "UTC"},
      {map_of({{text("a"), serie({Scalar::i64(1), text("b,c")})}, {Scalar(), map_of({})}}),
       "{a: [1, \"b,c\"], null: {}}"},
  };
  for (const Case& c : cases) {
    std::string out;
    codec::StringSink sink(out);
    Status written = yaml::write_value(sink, c.value);
    ASSERT_TRUE(written.ok()) << c.expected << ": " << written.error().display();
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  codec::StringSink sink(out);
  Status interval = yaml::write_value(sink, Scalar::interval(1, 2, 3, TimeUnit::MonthDayNano));
  ASSERT_FALSE(interval.ok());
  EXPECT_EQ(interval.error().display(), "invalid yaml data at byte 0: expected a value with a text form, got interval");
}

TEST(YamlDocument, Layouts) {
  const Scalar value = record({{"a", Scalar::i64(1)}, {"b", serie({Scalar::i64(1), record({{"c", text("d")}})})}});
  struct Case {
    std::optional<std::uint8_t> indent;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "{a: 1, b: [1, {c: d}]}\n"},
      {2, "a: 1\nb:\n  - 1\n  - c: d\n"},
      {0, "a: 1\nb:\n  - 1\n  - c: d\n"},
      {4, "a: 1\nb:\n    -   1\n    -   c: d\n"},
      {1, "a: 1\nb:\n - 1\n - c: d\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(yaml::encode_to_vec(value, out, c.indent).ok());
    EXPECT_EQ(out, c.expected);
    // Whatever the layout, the document reads back as the value.
    EXPECT_EQ(flow(read(out)), flow(value)) << out;
  }
  std::string wide;
  std::string widest;
  ASSERT_TRUE(yaml::encode_to_vec(value, wide, 16).ok());
  ASSERT_TRUE(yaml::encode_to_vec(value, widest, 40).ok());
  EXPECT_EQ(wide, widest);
}

TEST(YamlDocument, RefusesNestingBeyondTheLimit) {
  std::string out;
  EXPECT_TRUE(yaml::encode_to_vec(nested_series(128), out, 2).ok());
  for (std::optional<std::uint8_t> indent : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(2)}) {
    out.clear();
    Status refused = yaml::encode_to_vec(nested_series(129), out, indent);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "invalid yaml data at byte 0: nesting depth limit exceeded while encoding");
  }
}

TEST(YamlDocument, FieldDocumentsRoundTrip) {
  const char* texts[] = {
      R"(field("a",int64,nullable=true,metadata={}))",
      R"(field("s",struct(field("x",utf8,nullable=true,metadata={}),field("y",serie(field("item",float64,nullable=true,metadata={})),nullable=true,metadata={})),nullable=false,metadata={"comment": "yes: no # x"}))",
      R"(field("d",dictionary(int32,utf8),nullable=true,dictionary_id=7,dictionary_is_ordered=true,metadata={}))",
      R"(field("t",datetime64(ns,"+01:00"),nullable=true,metadata={}))",
  };
  for (const char* text : texts) {
    Result<Field> field = parser::parse_field(text);
    ASSERT_TRUE(field.ok()) << text << ": " << field.error().display();
    for (std::optional<std::uint8_t> indent : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(2),
                                               std::optional<std::uint8_t>(7)}) {
      Result<std::string> document = field->into_yaml(indent);
      ASSERT_TRUE(document.ok()) << document.error().display();
      Result<Field> back = Field::from_scalar(read(*document));
      ASSERT_TRUE(back.ok()) << *document << back.error().display();
      EXPECT_EQ(*back, *field) << *document;
    }
  }
}

}  // namespace
}  // namespace tessmar
