#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar::json {
namespace {

std::string round_trip(std::string_view text) {
  auto parsed = parse(text);
  if (auto* e = std::get_if<JsonError>(&parsed)) return "error: " + e->display();
  std::string out;
  write_compact(std::get<Value>(parsed), out);
  return out;
}

TEST(JsonTest, ReadsAndWritesCompactly) {
  const std::pair<std::string, std::string> cases[] = {
      {R"( {"b" : [1, -2, 3.5, 1e2, true, null], "a":"x\u00e9\ud83d\ude00\n"} )",
       "{\"a\":\"x\xC3\xA9\xF0\x9F\x98\x80\\n\",\"b\":[1,-2,3.5,100.0,true,null]}"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"\\u0001\\/\"", "\"\\u0001/\""},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"[1\n,x]", "error: expected value at line 2 column 2"},
      {"01", "error: trailing characters at line 1 column 2"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "error: unexpected end of hex escape at line 1 column 8"},
      {"\"\xFF\"", "error: invalid unicode code point at line 1 column 2"},
      {"1e999", "error: number out of range at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(round_trip(text), expected) << text;
}

TEST(JsonTest, StringWritersEscapeEveryControl) {
  // DEL and the C1 controls (U+0080 to U+009F) are escaped like the C0 ones;
  // U+00A0, the byte 0xC2 before it and a lone 0xC2 at the end pass through.
  const std::string text = "a\"\\\b\f\n\r\t\x01\x1f\x7f\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9z\xc2";
  std::string json;
  write_string(text, json);
  EXPECT_EQ(json, "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\\u0080\\u009f\xc2\xa0\xc3\xa9z\xc2\"");
  std::string quoted;
  write_quoted_text(text, quoted);
  EXPECT_EQ(quoted, "\"a\\\"\\\\\\u0008\\u000c\\n\\r\\t\\u0001\\u001f\\u007f\\u0080\\u009f\xc2\xa0\xc3\xa9z\xc2\"");
  // The compact writer of read values uses the same escapes.
  EXPECT_EQ(round_trip(R"(["\u007f\u0085"])"), R"(["\u007f\u0085"])");
}

TEST(JsonTest, DepthIsBounded) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto parsed = parse(deep);
  ASSERT_TRUE(std::holds_alternative<JsonError>(parsed));
  EXPECT_EQ(std::get<JsonError>(parsed).message, "recursion limit exceeded");
  EXPECT_TRUE(std::holds_alternative<Value>(parse(std::string(128, '[') + std::string(128, ']'))));
}

TEST(JsonTest, NodesAreBounded) {
  Limits limits;
  limits.max_nodes = 3;  // the object, its two member values, and no more
  EXPECT_TRUE(std::holds_alternative<Value>(parse(R"({"a":1,"b":[]})", limits)));
  auto parsed = parse(R"({"a":1,"b":[2]})", limits);
  ASSERT_TRUE(std::holds_alternative<JsonError>(parsed));
  EXPECT_EQ(std::get<JsonError>(parsed).message, "decoded node limit exceeded");
}

}  // namespace
}  // namespace tessmar::json
