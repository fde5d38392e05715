/*
 * Runs placeholder expansion on single texts, on whole scalar trees and on the reading of
 * variables from a scalar. Most tests are tables whose rows are reduced by a helper to one string,
 * either the answer with its kind or the full error message. This pins the wording, path and byte
 * offset of errors along with the values. One test changes the process environment and removes its
 * variable before its last check.
 */
#include "text/placeholder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "datatype/time_unit.h"
#include "text/format.h"

namespace tessmar::text::placeholder {
namespace {

// The environment is off unless a test asks for it, so results do not depend on the machine
// running them.
PlaceholderSettings with(std::vector<std::pair<std::string, Scalar>> variables, bool environment = false) {
  return PlaceholderSettings{std::move(variables), environment};
}

// Puts the kind in front of the value, so the integer 8080 ("i64 8080") and the text 8080 ("text
// 8080") cannot be mistaken for each other. Errors come back as their message, with the path fixed
// at "$.v".
std::string answer(std::string_view text, const PlaceholderSettings& settings) {
  Result<Scalar> r = expand_text(text, settings, "$.v");
  if (!r.ok()) return r.error().display();
  if (r->kind() == ScalarKind::Utf8) return "text " + std::string(*r->as_text());
  return std::string(r->type_name()) + " " + Scalar::text_form(false, *r)->view().data();
}

TEST(Placeholders, TextsAndWholeValues) {
  // Holds an integer, to show that a whole-value placeholder keeps its kind, and the name a twice
  // with different values, to pin which one a lookup takes.
  const PlaceholderSettings port = with({{"port", Scalar::i64(8080)}, {"a", Scalar::utf8("x")}, {"a", Scalar::utf8("y")}});
  const std::string at = "invalid record value at $.v: expected ";
  // The offsets count bytes of the whole text and point at the opening braces. In "{{ a }} and {{
  // b" the first placeholder fills bytes 0 to 6 and " and " bytes 7 to 11, so the unterminated one
  // is reported at 12.
  const std::pair<std::string_view, std::string> cases[] = {
      {"{{ port }}", "i64 8080"},
      {"port {{ port }}", "text port 8080"},
      {"{{port}}", "i64 8080"},
      {"{{   port   }}", "i64 8080"},
      {"{{ nope | default(80) }}", "u64 80"},  // as the JSON decoder reads it
      {"{{ port | default(80) }}", "i64 8080"},
      {"{{ a }}", "text x"},  // the first of two pairs wins
      {"{{{{ x }}", "text {{ x }}"},
      {"a } b }} c", "text a } b }} c"},
      {"plain", "text plain"},
      {"{{ a }} and {{ b", at + "an unterminated placeholder: `{{` with no closing `}}`, at byte 12 of the value"},
      {"{{ a | upper }}", at + "the only filter this grammar has, `default(LITERAL)`, but found upper; there are no "
                               "other filters, no chains, and no expressions, at byte 0 of the value"},
      {"x {{ a | default(1) | upper }}", at + "the only filter this grammar has, `default(LITERAL)`, but found "
                                              "default(1) | upper; there are no other filters, no chains, and no "
                                              "expressions, at byte 2 of the value"},
      {"{{ a | default ( 1 ) }}", at + "the only filter this grammar has, `default(LITERAL)`, but found default ( 1 "
                                       "); there are no other filters, no chains, and no expressions, at byte 0 of "
                                       "the value"},
      {"{{ a | default([1]) }}", at + "a scalar in `default(...)`, not a container, at byte 0 of the value"},
      {"{{ 1a }}", at + "a placeholder naming a variable - a letter or `_` then letters, digits, `_`, `.`, or `-` - "
                        "but found 1a, at byte 0 of the value"},
      {"{{ }}", at + "a placeholder naming a variable - a letter or `_` then letters, digits, `_`, `.`, or `-` - "
                     "but found , at byte 0 of the value"},
      {"{{ a b }}", at + "a placeholder naming a variable - a letter or `_` then letters, digits, `_`, `.`, or `-` - "
                         "but found a b, at byte 0 of the value"},
      {"{{ missing }}", at + "a value for {{ missing }}: it is in neither the supplied variables nor the "
                             "environment, which is not consulted, and it declares no default, at byte 0 of the value"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(answer(text, port), expected) << text;
  // The literal is checked whatever the lookup finds.
  const std::string json_message = answer("{{ a | default(x) }}", port);
  // Only the start is compared, as the rest of the message is the JSON decoder's own wording.
  EXPECT_TRUE(json_message.starts_with(at + "a JSON scalar literal in `default(...)`: ")) << json_message;
}

TEST(Placeholders, EnvironmentOnlyWhenAllowed) {
  ::setenv("TESSMAR_PLACEHOLDER_TEST", "42", 1);
  // The variable holds digits, yet the answer is text: environment values are not parsed into
  // numbers.
  EXPECT_EQ(answer("{{ TESSMAR_PLACEHOLDER_TEST }}", with({}, true)), "text 42");
  // The same name exists in both places with different kinds, so "i64 1" proves that the supplied
  // variable is looked up first.
  EXPECT_EQ(answer("{{ TESSMAR_PLACEHOLDER_TEST }}", with({{"TESSMAR_PLACEHOLDER_TEST", Scalar::i64(1)}}, true)),
            "i64 1");
  // The environment variable is still set at this point, so the refusal comes from the switch and
  // not from a missing value. The message says the environment was not consulted, words that are
  // absent from the last check, where it was.
  EXPECT_EQ(answer("{{ TESSMAR_PLACEHOLDER_TEST }}", with({})),
            "invalid record value at $.v: expected a value for {{ TESSMAR_PLACEHOLDER_TEST }}: it is in neither the "
            "supplied variables nor the environment, which is not consulted, and it declares no default, at byte 0 "
            "of the value");
  ::unsetenv("TESSMAR_PLACEHOLDER_TEST");
  EXPECT_EQ(answer("{{ TESSMAR_PLACEHOLDER_TEST }}", with({}, true)),
            "invalid record value at $.v: expected a value for {{ TESSMAR_PLACEHOLDER_TEST }}: it is in neither the "
            "supplied variables nor the environment, and it declares no default, at byte 0 of the value");
}

TEST(Placeholders, EmbeddedTexts) {
  // The value is put together from its upper and lower 64 bits. The upper half gives the groups
  // 0190a5b2-0000-7000 and the lower half 8000-000000000001.
  const Scalar uuid = Scalar::uuid((Scalar::UInt128{0x0190a5b200007000} << 64) | 0x8000000000000001);
  // The rows cover the edges of each conversion. 1e21 must be written out without an exponent, and
  // 0.1f must not show the digits of its double form. 3600000000 microseconds are 3600 seconds, or
  // one hour, with six fraction digits for the unit; -1500 milliseconds put the sign before the
  // whole duration. An empty optional means the kind or value has no text, as for null and a
  // series.
  const std::pair<Scalar, std::optional<std::string>> cases[] = {
      {Scalar::f64(1.0), "1"},
      {Scalar::f64(0.1), "0.1"},
      {Scalar::f64(1e21), "1000000000000000000000"},
      {Scalar::f64(-0.0), "-0"},
      {Scalar::f64(std::nan("")), "NaN"},
      {Scalar::f64(-INFINITY), "-inf"},
      {Scalar::f32(0.1f), "0.1"},
      {Scalar::boolean(true), "true"},
      {Scalar::i64(-5), "-5"},
      {Scalar::temporal(ScalarKind::Date64, 86400000, TimeUnit::Millisecond), "1970-01-02"},
      {Scalar::temporal(ScalarKind::Date64, 129600000, TimeUnit::Millisecond), std::nullopt},
      {Scalar::temporal(ScalarKind::Time64, 3600000000, TimeUnit::Microsecond), "01:00:00.000000"},
      {Scalar::temporal(ScalarKind::Duration64, -1500, TimeUnit::Millisecond), "-PT1.500S"},
      {Scalar::bytes_of(ScalarKind::Binary, "\x01\xAB"), "01ab"},
      {uuid, "0190a5b2-0000-7000-8000-000000000001"},
      {Scalar(), std::nullopt},
      {Scalar::serie({}), std::nullopt},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(embedded_text(value), text) << value.type_name();
}

TEST(Placeholders, WalkRecordsMapsAndSeriesWithPaths) {
  // The three variables differ in what they can do: k is text and may name a field, n is an
  // integer that can be embedded but not name one, and rec is a record that can only stand as a
  // whole value.
  const PlaceholderSettings settings = with({{"k", Scalar::utf8("id")}, {"n", Scalar::i64(5)}, {"rec", *Scalar::struct_from_pairs({{SmallString("x"), Scalar::i64(1)}})}});
  // Starts each expansion at "$" and checks that the path is back there afterwards. The refused
  // cases below pass through this check too, so it also covers the error exits of the walk.
  auto expand = [&](Scalar value) {
    std::string path = "$";
    Result<Scalar> r = expand_value(std::move(value), settings, path);
    EXPECT_EQ(path, "$");
    return r;
  };
  Result<Scalar> renamed = expand(*Scalar::struct_from_pairs({{SmallString("{{ k }}"), Scalar::utf8("{{ n }}")}}));
  ASSERT_TRUE(renamed.ok());
  // Name and value are both expanded: the field is now found under "id", and its value is the
  // integer 5 rather than the text "5".
  EXPECT_EQ(*renamed->lookup("id"), Scalar::i64(5));
  // The path in the message shows the name as written, since it has no expanded form to show.
  EXPECT_EQ(expand(*Scalar::struct_from_pairs({{SmallString("{{ n }}"), Scalar::i64(1)}})).error().display(),
            "invalid record value at $.{{ n }}: expected a placeholder in an object key to resolve to text, at byte 0 "
            "of the value");
  // The two names differ as written, but "{{ k }}" expands to "id" and collides with the second
  // field. The clash can be seen only after expansion, and it is refused instead of one value
  // replacing the other.
  EXPECT_FALSE(expand(*Scalar::struct_from_pairs({{SmallString("{{ k }}"), Scalar::i64(1)}, {SmallString("id"), Scalar::i64(2)}})).ok());
  Result<Scalar> keyed = expand(*Scalar::map_from_pairs({{Scalar::utf8("{{ n }}"), Scalar::utf8("v")}}));
  ASSERT_TRUE(keyed.ok());
  // A mapping key may resolve to an integer, which a record name may not.
  EXPECT_EQ((*keyed->entries())[0].first, Scalar::i64(5));
  // The trailing " x" makes this an embedded placeholder, so a record has no text to give. The
  // good first item shows that the index in the path is that of the failing one, hosts[1].
  const Scalar hosts = *Scalar::struct_from_pairs(
      {{SmallString("hosts"), Scalar::serie({Scalar::utf8("a"), Scalar::utf8("{{ rec }} x")})}});
  EXPECT_EQ(expand(hosts).error().display(),
            "invalid record value at $.hosts[1]: expected a placeholder inside a larger string to resolve to a "
            "scalar, but struct has none, at byte 0 of the value");
  Result<Scalar> whole = expand(Scalar::serie({Scalar::utf8("{{ rec }}")}));
  ASSERT_TRUE(whole.ok());
  // The same variable as the only content of a text is accepted, and the record itself takes the
  // item's place.
  EXPECT_EQ((*whole->items())[0].kind(), ScalarKind::Struct);
}

}  // namespace
}  // namespace tessmar::text::placeholder

namespace tessmar::text::placeholder {
namespace {

// Unwraps a value while a table is being built. ASSERT macros cannot be used in a function that
// returns a value, so a failure is recorded and a null scalar stands in, which lets the remaining
// rows run.
Scalar made(Result<Scalar> value) {
  if (!value.ok()) {
    ADD_FAILURE() << value.error().display();
    return Scalar();
  }
  return std::move(value).value();
}

// Writes the variables as "name=type;" in the order read, so one comparison covers names, order,
// duplicates and value kinds. No variables give an empty string, which differs from any error
// message.
std::string names_or_failure(const Scalar& value) {
  Result<Variables> read = variables_from_scalar(value);
  if (!read.ok()) return read.error().display();
  std::string out;
  for (const auto& [name, v] : *read) out += name + "=" + std::string(v.type_name()) + ";";
  return out;
}

TEST(PlaceholderVariables, RecordsAndMappingsInTheirOwnOrder) {
  const Scalar record = made(Scalar::struct_from_pairs({{SmallString("b"), Scalar::i64(1)}, {SmallString("a"), Scalar::utf8("x")}}));
  const Scalar nested = made(Scalar::struct_from_pairs({{SmallString("inner"), record}}));
  const std::string expected = "invalid record value at $: expected ";
  // The order depends on the container. The record is built as b, a but answers a, b, while the
  // mapping built as x, a keeps that order. In the mapping with mixed keys the integer key comes
  // before the null one, so the message says i64, and the good key x ahead of it does not save the
  // read.
  const struct {
    Scalar value;
    std::string answer;
  } cases[] = {
      {made(Scalar::struct_from_pairs({})), ""},
      {made(Scalar::map_from_pairs({})), ""},
      {record, "a=string;b=i64;"},
      {made(Scalar::map_from_pairs({{Scalar::utf8("x"), Scalar::i64(1)}, {Scalar::utf8("a"), Scalar::i64(2)}})),
       "x=i64;a=i64;"},
      {made(Scalar::sorted_map_as_given({{Scalar::utf8("z"), Scalar::i64(1)}, {Scalar::utf8("c"), Scalar::i64(2)}})),
       "z=i64;c=i64;"},
      {made(Scalar::map_from_pairs({{Scalar::text_of(ScalarKind::Ccy, "EUR"), Scalar::i64(1)}})), "EUR=i64;"},
      // Keys of other kinds with the same text are two variables of one name.
      {made(Scalar::map_from_pairs({{Scalar::utf8("EUR"), Scalar::i64(1)}, {Scalar::text_of(ScalarKind::Ccy, "EUR"), Scalar::i64(2)}})),
       "EUR=i64;EUR=i64;"},
      {nested, "inner=struct;"},
      {made(Scalar::map_from_pairs({{Scalar::utf8("x"), Scalar::i64(1)},
                               {Scalar::i64(2), Scalar::i64(2)},
                               {Scalar(), Scalar::i64(3)}})),
       expected + "string variable names, got i64"},
      {made(Scalar::map_from_pairs({{Scalar(), Scalar::i64(3)}})), expected + "string variable names, got null"},
      {Scalar::serie({Scalar::i64(1)}), expected + "a record or string-keyed mapping of variables, got serie"},
      {Scalar(), expected + "a record or string-keyed mapping of variables, got null"},
  };
  for (const auto& c : cases) EXPECT_EQ(names_or_failure(c.value), c.answer) << c.answer;

  // Values are whole copies: a nested record stays one value.
  const Variables read = variables_from_scalar(nested).value();
  // Compares the whole record, because the type name in the table above would be the same for a
  // record with other contents.
  EXPECT_TRUE(Scalar::compare(read[0].second, record) == 0);
}

}  // namespace
}  // namespace tessmar::text::placeholder
