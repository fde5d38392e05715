/*
 * Checks the JSON text of data types and fields by sending it back through the reader. A value is
 * written with into_json, parsed into a json::Value, turned into a Scalar by the test helper and
 * rebuilt with from_scalar, and the result must equal the value it began as. Further tests pin the
 * exact layout for given indents, the survival of non-ASCII text, and the error for names that are
 * not UTF-8.
 */
#include <string>

#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "field/field.h"
#include "json/encode.h"
#include "json/json.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "wire/map_form_test_util.h"

namespace tessmar {
namespace {
namespace document_text_test {

Field field(std::string_view name, DataType t, bool nullable = true) {
  return Field(SmallString(name), std::move(t), nullable);
}

// A parse failure is recorded without ending the test, and an empty Value is returned because
// std::get on the wrong alternative would throw.
json::Value parsed(const std::string& text) {
  auto result = json::parse(text);
  EXPECT_TRUE(std::holds_alternative<json::Value>(result)) << text;
  return std::holds_alternative<json::Value>(result) ? std::get<json::Value>(result) : json::Value();
}

// Gathers the cases that strain the writer: a name with a tab and U+0085, metadata with quotes and
// a backslash, a negative decimal argument, and nested map and union types.
DataType sample() {
  Field described = field("b\t\xC2\x85", DataType(DataTypeTag::Utf8String), false);
  EXPECT_TRUE(described.set_metadata_value("comment", "a \"q\" \\ b").ok());
  return *DataType::new_struct(
      {field("a", *DataType::decimal128(38, -3)), described,
       field("m", *DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Int64), true)),
       field("u", *DataType::union_from_members({UnionMember{1, field("x", DataType(DataTypeTag::Int8))}},
                                                UnionMode::Sparse))});
}

TEST(DocumentTextTest, JsonReadsBackAsTheMap) {
  const DataType t = sample();
  // The indent may change only white space, so the same value must come back for no indent, for 0,
  // for 4, and for 200, which lies above the limit of 16 spaces.
  for (std::optional<std::uint8_t> indent : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(0),
                                             std::optional<std::uint8_t>(4), std::optional<std::uint8_t>(200)}) {
    Result<std::string> text = t.into_json(indent);
    ASSERT_TRUE(text.ok()) << text.error().display();
    const json::Value value = parsed(*text);
    EXPECT_TRUE(testing::same_document(value, t.to_scalar())) << *text;
    EXPECT_EQ(*DataType::from_scalar(testing::scalar_of(value)), t);
  }
  // Controls below U+0020 are escaped; U+0085, like every non-ASCII character, is written as it is.
  EXPECT_NE(t.into_json(std::nullopt)->find("\"b\\t\xc2\x85\""), std::string::npos);
}

TEST(DocumentTextTest, IndentZeroBreaksLinesAndNoneIsCompact) {
  const Field f = field("a", DataType(DataTypeTag::Int8));
  const std::string compact = *f.into_json(std::nullopt);
  const std::string zero = *f.into_json(0);
  EXPECT_EQ(compact, R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"metadata":{}})");
  EXPECT_EQ(zero, "{\n\"name\": \"a\",\n\"dtype\": {\n\"type\": \"int8\"\n},\n\"nullable\": true,\n\"metadata\": {}\n}");
  std::string a, b;
  // Writing both parsed values compactly removes the layout, so equal strings here show that the
  // two texts differ only in white space.
  json::write_compact(parsed(compact), a);
  json::write_compact(parsed(zero), b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(*DataType(DataTypeTag::Int8).into_json(2), "{\n  \"type\": \"int8\"\n}");
  // More than 16 spaces are written as 16.
  EXPECT_EQ(*DataType(DataTypeTag::Int8).into_json(40), "{\n" + std::string(16, ' ') + "\"type\": \"int8\"\n}");
}

TEST(DocumentTextTest, NonAsciiMetadataStaysText) {
  Field f = field("naïve", DataType(DataTypeTag::Utf8String));
  // The sample mixes characters of one, two, three and four UTF-8 bytes.
  ASSERT_TRUE(f.set_metadata_value("comment", "café ☕ 日本 😀").ok());
  Result<std::string> text = f.into_json(2);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(unicode::is_valid_utf8(*text));
  EXPECT_NE(text->find("café ☕ 日本 😀"), std::string::npos);
  Result<Field> back = Field::from_scalar(testing::scalar_of(parsed(*text)));
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_TRUE(Field::equals(*back, f, true));
}

TEST(DocumentTextTest, BytesThatAreNotUtf8AreRefusedWithTheSequence) {
  // A name is held as given; the document writer passes its bytes on, and the
  // text refuses them naming where valid UTF-8 ends and how long the bad sequence is.
  struct Case {
    std::string name;
    std::string display;
  };
  // Compact field JSON begins with {"name":", which is 9 bytes, so each index is 9 plus the valid
  // bytes of the name: 1 for a, 2 for \xc3\xa9, 0 for \xf0\x9f\x98. A sequence cut short counts
  // all its bytes, whereas \xed\xa0 fails at its second byte and counts 1.
  const Case cases[] = {
      {"a\xff", "invalid text data at byte 10: expected UTF-8 output, got invalid utf-8 sequence of 1 bytes from index 10"},
      {"a\xe2\x82", "invalid text data at byte 10: expected UTF-8 output, got invalid utf-8 sequence of 2 bytes from index 10"},
      {"\xc3\xa9\xed\xa0\x80", "invalid text data at byte 11: expected UTF-8 output, got invalid utf-8 sequence of 1 bytes from index 11"},
      {"\xf0\x9f\x98", "invalid text data at byte 9: expected UTF-8 output, got invalid utf-8 sequence of 3 bytes from index 9"},
  };
  for (const Case& c : cases) {
    // The expected indexes hold for compact output only; an indent would put a line break ahead of
    // the name and shift them.
    Result<std::string> text = field(c.name, DataType(DataTypeTag::Int8)).into_json(std::nullopt);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().display(), c.display);
  }
}

}  // namespace document_text_test
}  // namespace
}  // namespace tessmar
