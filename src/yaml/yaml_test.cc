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

std::string flow(const Scalar& value) {
  std::string out;
  Status written = yaml::encode_to_vec(value, out, codec::Indent::compact());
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

TEST(YamlReader, ResolvesScalars) {
  struct Case {
    const char* document;
    const char* expected;  // the flow form of what was read
  };
  const Case cases[] = {
      {"a: 1\nb: [x, 'y', \"z\", 2.5, true, null, ~, '']", "{a: 1, b: [x, y, z, 2.5, true, null, null, \"\"]}"},
      {"[0x1F, 0o17, -0, +3, 1e3, .5, -.inf, .NaN, 9223372036854775808, -9223372036854775808]",
       "[31, 15, 0, 3, 1000.0, 0.5, -.inf, .nan, 9223372036854775808, -9223372036854775808]"},
      {"[yes, No, on, 1_000, 12:30, 2024-01-02, '1']", "[\"yes\", \"No\", \"on\", \"1_000\", \"12:30\", 2024-01-02, \"1\"]"},
      {"[!!str 1, !!int '7', !!float 2, !!bool true, !!null '', !!binary AAEC/w==]",
       "[\"1\", 7, 2.0, true, null, !!binary \"AAEC/w==\"]"},
      {"? [1, 2]\n: v\n", "{? [1, 2] : v}"},
      {"a: &x [1, 2]\nb: *x\n", "{a: [1, 2], b: [1, 2]}"},
      {"--- \"doc\"\n...\n", "doc"},
      {"key with spaces: value # comment", "{key with spaces: value}"},
  };
  for (const Case& c : cases) EXPECT_EQ(flow(read(c.document)), std::string(c.expected) + "\n") << c.document;
}

TEST(YamlReader, Refusals) {
  codec::DecodeLimits small;
  small.max_nodes = 6;
  small.max_depth = 3;
  small.max_input_bytes = 64;
  small.max_documents = 2;
  struct Case {
    std::string document;
    const codec::DecodeLimits* limits;
    const char* expected;
  };
  const codec::DecodeLimits defaults;
  codec::DecodeLimits shallow;
  shallow.max_depth = 3;
  const Case cases[] = {
      {"a: [1, 2", &defaults,
       "invalid yaml data at byte 8: while parsing a flow sequence: did not find expected ',' or ']'"},
      {"a: 1\n---\nb: 2\n", &defaults,
       "invalid yaml data at byte 5: expected one YAML document but found trailing data"},
      {"", &defaults, "invalid yaml data at byte 0: expected one YAML document but found none"},
      {"# only a comment\n", &defaults, "invalid yaml data at byte 17: expected one YAML document but found none"},
      {"a: 1\nb: 2\na: 3\n", &defaults, "invalid yaml data at byte 10: mapping contains a duplicate key"},
      {"a: *nothing", &defaults, "invalid yaml data at byte 3: found undefined alias \"nothing\""},
      {"!!python/tuple [1]", &defaults,
       "invalid yaml data at byte 0: unsupported tag \"tag:yaml.org,2002:python/tuple\""},
      {"!!int x", &defaults, "invalid yaml data at byte 0: expected an integer, got \"x\""},
      {"!!binary '*'", &defaults, "invalid yaml data at byte 0: expected Base64 text, got \"*\""},
      {"n: 340282366920938463463374607431768211456", &defaults,
       "invalid yaml data at byte 3: integer out of range: \"340282366920938463463374607431768211456\""},
      {"\xC3\xA9\xC3\xA9: a: b", &defaults, "invalid yaml data at byte 7: mapping values are not allowed in this context"},
      {"[[[[1]]]]", &small, "invalid yaml data at byte 3: nesting depth limit of 3 exceeded"},
      {"[1, 2, 3, 4, 5, 6]", &small, "invalid yaml data at byte 16: node limit of 6 exceeded"},
      {"a: &x [1, 2]\nb: *x\n", &small, "invalid yaml data at byte 16: node limit of 6 exceeded"},
      {"a: &x [[1]]\nb: [*x]\n", &shallow, "invalid yaml data at byte 16: nesting depth limit of 3 exceeded"},
      {std::string(65, ' '), &small, "invalid yaml data at byte 64: input byte limit exceeded"},
      {std::string(100000, '['), &defaults, "invalid yaml data at byte 128: nesting depth limit of 128 exceeded"},
  };
  for (const Case& c : cases) {
    Result<Scalar> value = yaml::decode_with_limits(c.document, *c.limits);
    ASSERT_FALSE(value.ok()) << c.document;
    EXPECT_EQ(value.error().display(), c.expected) << c.document;
  }
  Result<std::vector<Scalar>> documents = yaml::decode_documents("1\n--- 2\n--- 3\n", small);
  ASSERT_FALSE(documents.ok());
  EXPECT_EQ(documents.error().display(), "invalid yaml data at byte 8: document limit of 2 exceeded");
  documents = yaml::decode_documents("1\n--- 2\n", small);
  ASSERT_TRUE(documents.ok());
  EXPECT_EQ(documents->size(), 2u);
}

TEST(YamlReader, PositionsAfterManyWideCharactersAreBytes) {
  // Each line holds two-, three- and four-byte characters; the marks are
  // converted to bytes while walking on through the whole document.
  std::string document;
  const std::string line = "k\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (int i = 0; i < 2000; ++i) document += line + std::to_string(i) + ": [v\xC3\xA9, 1]\n";
  const std::size_t duplicate_at = document.size();
  document += line + "7: x\n";
  const std::size_t alias_at = duplicate_at + std::string("z: ").size();
  Result<Scalar> value = yaml::decode_with_limits(document);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().display(),
            "invalid yaml data at byte " + std::to_string(duplicate_at) + ": mapping contains a duplicate key");
  document.resize(duplicate_at);
  document += "z: *nothing\n";
  value = yaml::decode_with_limits(document);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().display(),
            "invalid yaml data at byte " + std::to_string(alias_at) + ": found undefined alias \"nothing\"");
  document.resize(duplicate_at);
  document += "z: [1\n";
  value = yaml::decode_with_limits(document);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().display(), "invalid yaml data at byte " + std::to_string(document.size()) +
                                         ": while parsing a flow sequence: did not find expected ',' or ']'");
}

TEST(YamlReader, ManyAliasesOfADeepAnchorStayWithinTheNodeLimit) {
  // Each level doubles what the next alias stands for: the node count
  // outgrows the limit long before anything is copied.
  std::string document = "a0: &a0 [x, x]\n";
  for (int i = 1; i < 40; ++i) {
    document += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
                std::to_string(i - 1) + "]\n";
  }
  Result<Scalar> value = yaml::decode_with_limits(document);
  ASSERT_FALSE(value.ok());
  EXPECT_NE(value.error().display().find("node limit of 1000000 exceeded"), std::string::npos);
}

}  // namespace
}  // namespace tessmar
