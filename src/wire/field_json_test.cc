/*
 * Pins the JSON text form of a field: which texts are accepted, the one form they are written back
 * in, and the exact message and position when a text is refused. The table tests go through read,
 * which deserializes a text and passes the field on to written, so success and failure both come
 * out as strings to compare. The remaining tests call the key lookup, the text and byte entry
 * points, the writer and the tree reader directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "datatype/time_unit.h"
#include "json/json.h"
#include "wire/datatype_json.h"

namespace tessmar {
namespace {
namespace field_json_test {

std::string json_message(const Error& error) {
  const std::string shown = error.display();
  const std::string_view prefix = "invalid schema JSON: ";
  // Searching backwards from position 0 can match only at the start, so the prefix is cut there
  // and nowhere else. A message without it comes back whole, which is why the expected texts leave
  // the prefix out.
  return shown.rfind(prefix, 0) == 0 ? shown.substr(prefix.size()) : shown;
}

std::string written(const Field& field) {
  std::string out;
  const Status status = FieldWire::serialize(field, out);
  // The mark "error: " sets a writer's failure apart from a reader's, which read returns bare.
  if (!status.ok()) return "error: " + json_message(status.error());
  return out;
}

// The written form of what a text reads to, or the reader's message.
std::string read(std::string_view text) {
  Result<Field> field = FieldWire::deserialize(text);
  if (!field.ok()) return json_message(field.error());
  return written(*field);
}

// Spelled just as the writer spells it, so the same string serves in both inputs and expected
// outputs.
constexpr std::string_view kDict = R"({"type":"dictionary","key":{"type":"int32"},"value":{"type":"string"}})";

TEST(FieldJsonTest, ReadsEveryFormToTheSameField) {
  const std::string plain = R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"metadata":{}})";
  // Left without a closing brace so that each case can append its own members.
  const std::string dict = std::string(R"({"name":"d","dtype":)") + std::string(kDict);
  // Members may come in any order, or as an array in the fixed member order whose last three
  // elements may be left out. The written form is single: metadata appears even when empty and has
  // its keys sorted, the id becomes a decimal string, so 42 and "+42" both give "42", and an id of
  // 0 or an order flag of false is dropped. That is why an int8 field accepts those two defaults.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":true})", plain},
      {R"({"nullable":true,"dtype":{"type":"int8"},"name":"a"})", plain},
      {R"(["a",{"type":"int8"},true])", plain},
      {R"(["a",{"type":"int8"},true,0,false,{}])", plain},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"dictionary_is_ordered":false})", plain},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"dictionary_id":"0"})", plain},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":false,"metadata":{"z":"1","b":"2"}})",
       R"({"name":"a","dtype":{"type":"int8"},"nullable":false,"metadata":{"b":"2","z":"1"}})"},
      {dict + R"(,"nullable":true,"dictionary_id":42})",
       dict + R"(,"nullable":true,"dictionary_id":"42","metadata":{}})"},
      {dict + R"(,"nullable":true,"dictionary_id":"+42"})",
       dict + R"(,"nullable":true,"dictionary_id":"42","metadata":{}})"},
      {dict + R"(,"nullable":true,"dictionary_id":"-1","dictionary_is_ordered":true})",
       dict + R"(,"nullable":true,"dictionary_id":"-1","dictionary_is_ordered":true,"metadata":{}})"},
      {dict + R"(,"nullable":true,"dictionary_is_ordered":true})",
       dict + R"(,"nullable":true,"dictionary_is_ordered":true,"metadata":{}})"},
      {dict + R"(,"nullable":true,"dictionary_id":-9223372036854775808})",
       dict + R"(,"nullable":true,"dictionary_id":"-9223372036854775808","metadata":{}})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

TEST(FieldJsonTest, RefusesWithTheirMessages) {
  const std::string dict = std::string(R"({"name":"d","dtype":)") + std::string(kDict) + R"(,"nullable":true,)";
  // Columns count from 1. A bad, repeated or unknown member is reported at the start of its value,
  // not its key: the second name in the duplicate case has its value at column 20. Faults of the
  // whole field, such as a missing member, point to column 1. The dict prefix is 107 characters
  // and "dictionary_id": adds 16, so the id stands at column 124. Changing kDict moves those
  // columns.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"a","nullable":true})", "missing field `dtype` at line 1 column 1"},
      {"{}", "missing field `name` at line 1 column 1"},
      {R"({"name":"a","dtype":{"type":"int8"}})", "missing field `nullable` at line 1 column 1"},
      {R"({"name":"a","name":"b","dtype":5})", "duplicate field `name` at line 1 column 20"},
      {R"({"Name":"a"})",
       "unknown field `Name`, expected one of `name`, `dtype`, `nullable`, `dictionary_id`, "
       "`dictionary_is_ordered`, `metadata` at line 1 column 9"},
      {R"({"name":1,"Name":"a"})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {"true", "invalid type: boolean `true`, expected struct FieldWire at line 1 column 1"},
      {R"(["a",{"type":"int8"}])", "invalid length 2, expected struct FieldWire with 6 elements at line 1 column 1"},
      {R"(["a",{"type":"int8"},true,0,false,{},1])", "invalid length 7, expected 6 elements in sequence at line 1 column 1"},
      {R"({"name":1,"dtype":{"type":"int8"},"nullable":true})",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 48"},
      {dict + R"("dictionary_id":9223372036854775808})", "dictionary id exceeds i64::MAX at line 1 column 124"},
      {dict + R"("dictionary_id":"4x"})", "invalid signed 64-bit dictionary id at line 1 column 124"},
      {dict + R"("dictionary_id":1.0})",
       "invalid type: floating point `1.0`, expected a signed 64-bit integer or its decimal string at line 1 "
       "column 124"},
      {dict + R"("dictionary_id":null})",
       "invalid type: null, expected a signed 64-bit integer or its decimal string at line 1 column 124"},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"dictionary_id":5})",
       "invalid Field datatype: dictionary options require a dictionary datatype at line 1 column 1"},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"metadata":{"k":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 69"},
      {R"({"name":"a","dtype":{"type":"time32","unit":"ns"},"nullable":true})",
       "invalid Time32 datatype: unit must be second or millisecond at line 1 column 21"},
      {R"({"name":"a","dtype":{"type":"int8"},"nullable":true} [)", "trailing characters at line 1 column 54"},
  };
  // Where a text has several faults, the message shows which is met first: the duplicate name is
  // reported before the dtype of 5, and {} names only the first missing member.
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

TEST(FieldJsonTest, KeyIndexFollowsTheMemberOrder) {
  // This is the same order as the elements of the array form, so a reordering would also change
  // what existing arrays mean.
  const std::string_view keys[] = {"name", "dtype", "nullable", "dictionary_id", "dictionary_is_ordered", "metadata"};
  for (std::size_t i = 0; i < 6; ++i) {
    Result<std::size_t> index = FieldWire::key_index(keys[i]);
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(*index, i);
  }
  Result<std::size_t> unknown = FieldWire::key_index("comment");
  ASSERT_FALSE(unknown.ok());
  // The lookup sees only a key and no text, so this message carries no line and column.
  EXPECT_EQ(json_message(unknown.error()),
            "unknown field `comment`, expected one of `name`, `dtype`, `nullable`, `dictionary_id`, "
            "`dictionary_is_ordered`, `metadata`");
}

TEST(FieldJsonTest, TextAndBytesEntryPointsAgree) {
  const std::string dict = std::string(R"({"name":"d","dtype":)") + std::string(kDict) + R"(,"nullable":true)";
  // Covers trailing white space, both spellings of an id, a second value after the first, and an
  // unknown member. The checks after the loop pick cases by index, so new entries belong at the
  // end.
  const std::string cases[] = {
      R"({"name":"a","dtype":{"type":"int8"},"nullable":true})" + std::string(" \n\t\r"),
      dict + R"(,"dictionary_id":"42"})",
      dict + R"(,"dictionary_id":42})",
      R"({"name":"a","dtype":{"type":"int8"},"nullable":true} {})",
      R"({"name":"a","dtype":{"type":"int8"},"nullable":true,"comment":"x"})",
  };
  for (const std::string& text : cases) {
    Result<Field> from_text = Field::from_json_text(text);
    Result<Field> from_bytes =
        Field::from_json_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Agreement on success is settled first, so that the branches below can read two values or two
    // errors without touching the wrong side of a Result.
    ASSERT_EQ(from_text.ok(), from_bytes.ok()) << text;
    if (from_text.ok()) {
      EXPECT_EQ(written(*from_text), written(*from_bytes));
    } else {
      // The full display text is compared here, prefix included.
      EXPECT_EQ(from_text.error().display(), from_bytes.error().display());
    }
  }
  EXPECT_EQ(written(*Field::from_json_text(cases[1])), written(*Field::from_json_text(cases[2])));
  // The object takes 52 characters and the space one more, so the second value starts at column
  // 54.
  EXPECT_EQ(json_message(Field::from_json_text(cases[3]).error()), "trailing characters at line 1 column 54");
}

TEST(FieldJsonTest, WritesDictionaryOptionsBetweenNullableAndMetadata) {
  Result<DataType> dict = DataType::new_dictionary(DataType(DataTypeTag::Int32), DataType(DataTypeTag::Utf8String));
  ASSERT_TRUE(dict.ok());
  Field field(SmallString("d"), *dict, false);
  // The options are set on the field in place and can be refused, so the status is checked before
  // writing.
  ASSERT_TRUE(field.with_dictionary_options(DictionaryOptions{5, true}).ok());
  EXPECT_EQ(written(field), "{\"name\":\"d\",\"dtype\":" + std::string(kDict) +
                                ",\"nullable\":false,\"dictionary_id\":\"5\",\"dictionary_is_ordered\":true,"
                                "\"metadata\":{}}");
  // A Time32 in nanoseconds can be built this way; the refusal comes from the writer. No text is
  // being read, so the message has no position.
  Field bad(SmallString("t"), DataType::with_unit(DataTypeTag::Time32, TimeUnit::Nanosecond), true);
  EXPECT_EQ(written(bad), "error: invalid Time32 datatype: unit must be second or millisecond");
}

TEST(FieldJsonTest, AnIntegerTagIsAPositionOnlyInsideADataType) {
  // The field's own type comes from the text; a type nested in it is read from the tree.
  EXPECT_EQ(read(R"({"name":"s","dtype":{"type":4},"nullable":true})"),
            "invalid type: integer `4`, expected variant identifier at line 1 column 29");
  // The same integer tag is accepted one level further down, where 4 is taken as a position among
  // the data types and comes back as int32.
  const std::string inner =
      R"({"name":"s","dtype":{"type":"serie","field":{"name":"i","dtype":{"type":4},"nullable":true}},"nullable":true})";
  EXPECT_EQ(read(inner),
            R"({"name":"s","dtype":{"type":"serie","field":{"name":"i","dtype":{"type":"int32"},"nullable":true,)"
            R"("metadata":{}}},"nullable":true,"metadata":{}})");
  // Parsing the refused text into a tree first makes the integer tag acceptable for the field's
  // own type as well, so the two deserialize overloads differ on this input.
  auto tree = json::parse_document(R"({"name":"s","dtype":{"type":4},"nullable":true})");
  ASSERT_TRUE(std::holds_alternative<json::Node>(tree));
  Result<Field> from_tree = FieldWire::deserialize(std::get<json::Node>(tree));
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(from_tree->dtype().tag(), DataTypeTag::Int32);
}

}  // namespace field_json_test
}  // namespace
}  // namespace tessmar
