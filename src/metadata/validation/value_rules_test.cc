/*
 * Pins the text stored for accepted metadata values and the full message of refused ones. Two
 * tables run key and value pairs through validate_entry and compare the result with the stored
 * text or with a message built by message(). The remaining tests cover the cutting of long quoted
 * values, the JSON bounds, the list encoder and is_identifier. They share only constants and
 * helpers, so their order does not matter.
 */
#include "metadata/validation/value_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "error/error.h"
#include "metadata/metadata.h"
#include "metadata/validation/python_names.h"
#include "string/borrowed_text.h"

namespace tessmar::metadata {
namespace {

// quoted_form_cut puts this mark after a cut text, inside the closing quote. It is written as
// UTF-8 bytes so that the source file's encoding does not matter.
const std::string kEllipsis = "\xE2\x80\xA6";

// The key is the spelling handed in, which need not be canonical, as "field:init" shows.
struct Accepted {
  std::string key, value, stored;
};

// The reason is only the part after the key, since message() adds the beginning that the refusals
// share.
struct Refused {
  std::string key, value, reason;
};

std::string message(const std::string& key, const std::string& reason) {
  return "invalid metadata value for " + quoted_form(key) + ": " + reason;
}

TEST(MetadataValueRuleTest, AcceptedValuesAreStoredCanonically) {
  // Rows whose value and stored text differ show a canonical spelling: "DayOfMonth" becomes "day",
  // and "(a - b) - c" loses its parentheses because subtraction groups from the left. The bounds
  // 2147483647 and 18446744073709551615, the largest signed 32-bit and unsigned 64-bit numbers,
  // must be kept. The "[]" row fixes that an empty list is accepted.
  const Accepted cases[] = {
      {"comment", "a comment", "a comment"},
      {"alias", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"field:init", "false", "false"},
      {"FIELD:partition", "true", "true"},
      {"DIGEST:role", "holder", "holder"},
      {"DIGEST:time", "a.b", "a.b"},
      {"DIGEST:unit", "Milliseconds", "ms"},
      {"DIGEST:unit", "ns", "ns"},
      {"DIGEST:algorithm", " XXH3 ", "xxh3-64"},
      {"DIGEST:algorithm", "xxh3-128", "xxh3-128"},
      {"DIGEST:sources", R"([ "a", "b.c" ])", R"(["a","b.c"])"},
      {"PARTITION:sources", R"(["*"])", R"(["*"])"},
      {"TRANSFORM:sources", "[]", "[]"},
      {"PARTITION:transform", "YEAR", "year"},
      {"PARTITION:transform", "DayOfMonth", "day"},
      {"PARTITION:transform", "concat", "concat"},
      {"PARTITION:transform", "coalesce", "coalesce"},
      {"TRANSFORM:function", "Date_Trunc", "truncate"},
      {"TRANSFORM:function", "nvl", "if_null"},
      {"TRANSFORM:function", "Ns.Fn", "ns.fn"},
      {"TRANSFORM:expression", "a+1", "a + 1"},
      {"TRANSFORM:expression", " ( a + 1 ) ", "a + 1"},
      {"TRANSFORM:expression", "((a)+(1))", "a + 1"},
      {"TRANSFORM:expression", "(a - b) - c", "a - b - c"},
      {"TRANSFORM:expression", "LCase(x)", "lower(x)"},
      {"PARQUET:field_id", "+007", "7"},
      {"PARQUET:field_id", "-2147483648", "-2147483648"},
      {"PARQUET:field_id", "2147483647", "2147483647"},
      {"HTTP:Content-Length", "007", "7"},
      {"HTTP:content-length", "18446744073709551615", "18446744073709551615"},
      {"PYTHON:kind", "typed_dict", "typed_dict"},
      {"PYTHON:module", "pkg.mod", "pkg.mod"},
      {"PYTHON:module", "caf\xC3\xA9.x\xC2\xB2", "caf\xC3\xA9.x\xC2\xB2"},
      {"PYTHON:qualname", "Outer.<locals>.Inner", "Outer.<locals>.Inner"},
      {"FIELD:enum", R"( {"name": "E", "members": {"B": "b", "A": "a"}} )",
       R"({"members":{"A":"a","B":"b"},"name":"E"})"},
  };
  for (const auto& c : cases) {
    auto entry = validate_entry(c.key, c.value);
    // Stops the test on a refusal, because the next line reads the entry, which exists only on
    // success.
    ASSERT_TRUE(entry.ok()) << c.key << " " << c.value << ": " << entry.error().display();
    EXPECT_EQ(entry->second, c.stored) << c.key << " " << c.value;
  }
}

TEST(MetadataValueRuleTest, RefusedValuesNameKeyAndReason) {
  // The message lists the names in the order grammar_function::names() gives them, so adding or
  // reordering functions there means changing this text.
  const std::string functions =
      "lower, upper, length, substring, trim, starts_with, ends_with, contains, concat, year, month, day, hour, "
      "truncate, coalesce, if_null, size, get, slice";
  const std::string paths = "a JSON array of unique non-empty field path strings";
  // Some numbers lie one step outside their range: 2147483648 and -2147483649 for 32 signed bits,
  // 18446744073709551616 for 64 unsigned ones. The row of 70 "x" meets the 64-byte cut, so 64 of
  // them and the mark are expected. The "1\n" row expects the HTTP field value wording instead of
  // the content-length one. "a.<locals>" is refused as a module, though "<locals>" may stand in a
  // qualname.
  const Refused cases[] = {
      {"comment", "", "value must not be empty"},
      {"display", "a\nb", "value must not contain control characters"},
      {"FIELD:init", "False", R"(expected true or false, got "False")"},
      {"FIELD:partition", " true", R"(expected true or false, got " true")"},
      {"DIGEST:role", "Holder", R"(expected holder, got "Holder")"},
      {"DIGEST:time", "*", R"(expected one non-empty field path, got "*")"},
      {"DIGEST:time", "", R"(expected one non-empty field path, got "")"},
      {"DIGEST:unit", "day",
       "invalid TxHash datatype: unix unit must be second, millisecond, microsecond, or nanosecond, got d"},
      {"DIGEST:algorithm", "md5",
       R"(invalid digest algorithm expression at byte 0: expected one of xxh32, xxh64, xxh3-64, xxh3-128, got "md5")"},
      {"DIGEST:sources", R"(["a","a"])", R"(expected each field path once, got "a" twice)"},
      {"DIGEST:sources", R"(["*","a","b"])", R"(expected "*" alone, got it beside 2 named path(s))"},
      {"DIGEST:sources", R"(["a",1])", "expected a field path string at index 1, got 1"},
      {"DIGEST:sources", R"(["a",{"b":[null]}])", R"(expected a field path string at index 1, got {"b":[null]})"},
      {"DIGEST:sources", R"([""])", "expected a non-empty field path string at index 0"},
      {"DIGEST:sources", R"({"a":1})", "expected " + paths + R"(, got "{\"a\":1}")"},
      {"PARTITION:sources", "[a", "expected " + paths + ", got invalid JSON: expected value at line 1 column 2"},
      {"PARTITION:transform", "substring", "expected a transform of one argument, got substring taking 2 to 3"},
      {"PARTITION:transform", "SUBSTR", "expected a transform of one argument, got SUBSTR taking 2 to 3"},
      {"PARTITION:transform", "contains", "expected a transform of one argument, got contains taking 2 to 2"},
      {"PARTITION:transform", "nope", "expected one of " + functions + R"(, got "nope")"},
      {"PARTITION:transform", std::string(70, 'x'),
       "expected one of " + functions + ", got \"" + std::string(64, 'x') + kEllipsis + "\""},
      {"PARQUET:field_id", "2147483648", "must be a signed 32-bit decimal integer"},
      {"PARQUET:field_id", "-2147483649", "must be a signed 32-bit decimal integer"},
      {"PARQUET:field_id", "-", "must be a signed 32-bit decimal integer"},
      {"PARQUET:field_id", " 1", "must be a signed 32-bit decimal integer"},
      {"PARQUET:field_id", "", "must be a signed 32-bit decimal integer"},
      {"HTTP:content-length", "18446744073709551616", "must be an unsigned 64-bit decimal integer"},
      {"HTTP:content-length", "-1", "must be an unsigned 64-bit decimal integer"},
      {"HTTP:content-length", "+1", "must be an unsigned 64-bit decimal integer"},
      {"HTTP:content-length", "", "must be an unsigned 64-bit decimal integer"},
      {"HTTP:content-length", "1\n",
       "HTTP field value must not contain CR, LF, NUL, DEL, or controls other than HTAB"},
      {"PYTHON:kind", "Class",
       R"(expected one of field, dataclass, typed_dict, named_tuple, enum, newtype, type_alias, class, got "Class")"},
      {"PYTHON:module", "pkg..mod", R"(expected a dotted Python module path, got "pkg..mod")"},
      {"PYTHON:module", "1pkg", R"(expected a dotted Python module path, got "1pkg")"},
      {"PYTHON:module", "pkg.class", R"(expected a dotted Python module path, got "pkg.class")"},
      {"PYTHON:module", "", R"(expected a dotted Python module path, got "")"},
      {"PYTHON:module", "a.<locals>", R"(expected a dotted Python module path, got "a.<locals>")"},
      {"PYTHON:module", "a-b", R"(expected a dotted Python module path, got "a-b")"},
      {"PYTHON:qualname", "A.<Locals>", R"(expected a dotted Python qualified name, got "A.<Locals>")"},
      {"FIELD:enum", "[]", "invalid string-enum datatype: expected an enum JSON object, got []"},
  };
  for (const auto& c : cases) {
    auto entry = validate_entry(c.key, c.value);
    ASSERT_FALSE(entry.ok()) << c.key << " " << c.value;
    // The refusal names the canonical key, so the row's key goes through parse_property_key before
    // the message is built.
    EXPECT_EQ(entry.error().display(), message(std::string(parse_property_key(c.key).view()), c.reason))
        << c.key << " " << c.value;
  }
}

TEST(MetadataValueRuleTest, LongValuesAreCutOnACharacterBoundary) {
  // 255 ASCII bytes, then a two-byte character across the 256-byte cut: it is left out whole.
  const std::string value = "a" + std::string(253, 'b') + "-\xC3\xA9" + "tail";
  // The hyphen at byte 254, counted from 0, is what gets the value refused; the two-byte letter
  // after it would be accepted in an identifier. That letter takes bytes 255 and 256, so 255 bytes
  // are kept.
  auto refused = validate_entry("PYTHON:module", value);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            message("PYTHON:module", "expected a dotted Python module path, got \"" + value.substr(0, 255) +
                                         kEllipsis + "\""));
  // Exactly 256 bytes stay whole.
  const std::string whole = std::string(255, 'a') + "-";
  // The final hyphen forces the refusal here too, and no mark follows because only longer texts
  // are cut.
  EXPECT_EQ(validate_entry("PYTHON:qualname", whole).error().display(),
            message("PYTHON:qualname", "expected a dotted Python qualified name, got \"" + whole + "\""));
  // The limit of 3 falls inside the second two-byte character, so only the first is kept. A limit
  // of 0 below leaves the mark alone.
  EXPECT_EQ(quoted_form_cut("\xC3\xA9\xC3\xA9", 3), "\"\xC3\xA9" + kEllipsis + "\"");
  EXPECT_EQ(quoted_form_cut("ab", 0), "\"" + kEllipsis + "\"");
}

TEST(MetadataValueRuleTest, FieldPathJsonIsBounded) {
  // One level deeper than the 128 that the limits allow.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto too_deep = parse_field_paths("DIGEST:sources", deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().display().find("got invalid JSON: recursion limit exceeded"), std::string::npos);

  std::string many = "[";
  for (int i = 0; i < 1000000; ++i) many += "0,";
  many += "0]";  // 1,000,001 elements and the array: past the node limit
  // The text is 2,000,003 bytes long, far below the 67,108,864 allowed, so the node count is what
  // stops it. The elements are numbers, which the path loop would refuse at index 0; the JSON
  // message shows that the bound acts earlier.
  auto too_many = parse_field_paths("DIGEST:sources", many);
  ASSERT_FALSE(too_many.ok());
  EXPECT_NE(too_many.error().display().find("got invalid JSON: decoded node limit exceeded"), std::string::npos);
}

TEST(MetadataValueRuleTest, EncodeFieldPathsChecksItsList) {
  // The given order is kept, "b" before "a", and the quote inside the second path is escaped.
  EXPECT_EQ(*encode_field_paths("PARTITION:sources", {"b", "a\"q"}), R"(["b","a\"q"])");
  EXPECT_EQ(*encode_field_paths("PARTITION:sources", {}), "[]");
  EXPECT_EQ(encode_field_paths("PARTITION:sources", {"a", ""}).error().display(),
            message("PARTITION:sources", "expected a non-empty field path string at index 1"));
  EXPECT_EQ(encode_field_paths("PARTITION:sources", {"*", "a"}).error().display(),
            message("PARTITION:sources", R"(expected "*" alone, got it beside 1 named path(s))"));
}

TEST(PythonNameTest, Identifiers) {
  // The escaped bytes are UTF-8 for characters near the edges of the rule. U+00A9 lies just below
  // the first accepted code point beyond ASCII, U+00AA. U+3000 is refused as white space. U+00B2
  // is accepted even in first place, because only ASCII digits are barred there. "None" is a
  // keyword and "none" is not, as the match is exact.
  const std::pair<std::string_view, bool> cases[] = {
      {"x", true},          {"_x1", true},         {"caf\xC3\xA9", true},  {"\xC2\xAA", true},
      {"x\xC2\xB2", true},  {"\xCE\xB1\xCE\xB2", true}, {"", false},     {"1x", false},
      {"None", false},      {"none", true},        {"a b", false},         {"a\xC2\xA0", false},
      {"a\xC2\xA9", false}, {"a$", false},         {"a\xE3\x80\x80", false},
      {"a\xCD\x85", true},  {"\xE2\x85\xA0", true},   {"a\xC2\xB9", true},   {"\xC2\xB2", true},
      {"a\x7F", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(py::field::is_identifier(text), expected) << text;
}

}  // namespace
}  // namespace tessmar::metadata
