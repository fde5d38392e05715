/*
 * Pins the behaviour of the TOML reader from two sides: `toml::parse` for the tree itself (kinds,
 * source text, byte offsets, look-up) and the decode functions for the scalars made from it. Most
 * tests walk a table of cases and compare a YAML rendering, a node's text or the complete error
 * message, so wording and offsets are part of what is checked. Offsets count bytes from 0. Trees
 * hold views into the text they were parsed from, so the tests that read nodes keep that text
 * alive beside the tree.
 */
#include "toml/toml.h"

#include <gtest/gtest.h>

#include <string>

#include "datatype/time_unit.h"
#include "field/field.h"
#include "parser/field_text.h"
#include "scalar/scalar.h"
#include "yaml/yaml.h"

namespace tessmar {
namespace {

// The flow YAML form of a value: a compact printer of every kind involved.
std::string shown(const Scalar& value) {
  std::string out;
  Status written = yaml::encode_to_vec(value, out, codec::Indent::compact());
  // The streamed message is evaluated only when the check fails, so a successful status is not
  // asked for its error.
  EXPECT_TRUE(written.ok()) << written.error().display();
  // The expected strings leave out the last character the YAML writer emits. The guard matters
  // because `pop_back` on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

Scalar decoded(std::string_view document) {
  // A refusal is recorded as a non-fatal failure and a default `Scalar` is returned, so a loop
  // over cases goes on to the next document.
  Result<Scalar> value = toml::decode_with_limits(document);
  EXPECT_TRUE(value.ok()) << document << ": " << value.error().display();
  return value.ok() ? *value : Scalar();
}

TEST(TomlReader, Documents) {
  struct Case {
    const char* document;
    const char* expected;
  };
  // Struct fields come out in name order, which is why `t`, written before `e`, prints after it. A
  // `[p.q]` header after two `[[p]]` headers lands in the last element, so only `{k: 2}` gains
  // `q`. `07:32:00.5` prints as `07:32:00.500` because the unit follows from the fraction, here
  // milliseconds.
  const Case cases[] = {
      {"", "{}"},
      {"a = 1\nb = \"x\" # c\n\n[t]\nc = true\n", "{a: 1, b: x, t: {c: true}}"},
      {"a = [1, [2, 3], ]\nb = [\n  'x', # one\n  \"w\",\n]\n", "{a: [1, [2, 3]], b: [x, w]}"},
      {"a.b.c = 1\na.b.d = 2\n", "{a: {b: {c: 1, d: 2}}}"},
      {"t = { x = 1, w.z = 2 }\ne = {}", "{e: {}, t: {w: {z: 2}, x: 1}}"},
      {"[[p]]\nk = 1\n[[p]]\nk = 2\n[p.q]\nm = 3\n", "{p: [{k: 1}, {k: 2, q: {m: 3}}]}"},
      {"[a.b]\nx = 1\n[a]\nw = 2\n", "{a: {b: {x: 1}, w: 2}}"},
      {"\"quoted key\" = 1\n'lit.eral' = 2\n\"\" = 3", "{\"\": 3, lit.eral: 2, quoted key: 1}"},
      {"i = [+1, -0, 1_000, 0xDEAD_beef, 0o17, 0b101, 9223372036854775807]",
       "{i: [1, 0, 1000, 3735928559, 15, 5, 9223372036854775807]}"},
      {"f = [1.5, -0.0, 1e3, 6.626e-34, 2E+2, 1_0.0_1, inf, -inf, nan]",
       "{f: [1.5, -0.0, 1000.0, 6.626e-34, 200.0, 10.01, .inf, -.inf, .nan]}"},
      {"s = \"tab\\tq\\\"u\\u00e9\\U0001F600\"", "{s: \"tab\\tq\\\"u\xC3\xA9\xF0\x9F\x98\x80\"}"},
      {"s = \"\"\"\nline one\nline \\\n   two\"\"\"", "{s: \"line one\\nline two\"}"},
      {"s = '''\nraw \\n'''\nq = \"\"\"x\"\"\"\"\"", "{q: x\"\", s: raw \\n}"},
      {"d = 1979-05-27\nt = 07:32:00.5\n", "{d: 1979-05-27, t: \"07:32:00.500\"}"},
      {"l = 1979-05-27T07:32:00\nz = 1979-05-27 07:32:00Z\n",
       "{l: \"1979-05-27T07:32:00\", z: \"1979-05-27T07:32:00Z\"}"},
      {"o = 1979-05-27T00:32:00.999999-07:00\n", "{o: \"1979-05-27T00:32:00.999999-07:00\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(decoded(c.document)), c.expected) << c.document;
}

TEST(TomlReader, KeepsPositionsAndNumberText) {
  // The first line fills bytes 0 to 8, so `[t]` opens at 9; that header and its line break take
  // four bytes, which puts `b` at 13 and its value at 17.
  Result<toml::Document> root = toml::parse("a = 0x1F\n[t]\nb = 1_000.50\nc = 1979-05-27 # d\n");
  ASSERT_TRUE(root.ok()) << root.error().display();
  const toml::Node* a = root->find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind(), toml::Node::Kind::Integer);
  // The text keeps the prefix, as it keeps the underscore of `1_000.50` below, while `integer()`
  // and `number()` give the parsed value.
  EXPECT_EQ(a->text(), "0x1F");
  EXPECT_EQ(a->offset(), 4u);
  EXPECT_EQ(a->integer(), 31);
  const toml::Node* t = root->find("t");
  ASSERT_NE(t, nullptr);
  // A table made by a header starts at the opening bracket, not at its name, which is at 10.
  EXPECT_EQ(t->offset(), 9u);
  const toml::Node* b = t->find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text(), "1_000.50");
  EXPECT_EQ(b->offset(), 17u);
  EXPECT_DOUBLE_EQ(b->number(), 1000.5);
  const toml::Node* c = t->find("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind(), toml::Node::Kind::LocalDate);
  // The date's text stops before the space and the comment that follow it.
  EXPECT_EQ(c->text(), "1979-05-27");
}

TEST(TomlReader, ManyKeysInOneTable) {
  std::string document;
  for (int i = 0; i < 200; ++i) document += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  Result<toml::Document> root = toml::parse(document);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->entries().size(), 200u);
  ASSERT_NE(root->find("k150"), nullptr);
  EXPECT_EQ(root->find("k150")->integer(), 150);
  // The document has no header, so the appended line still belongs to the root table and repeats
  // `k3`. The duplicate has to be noticed among 200 keys.
  EXPECT_FALSE(toml::parse(document + "k3 = 1\n").ok());
}

// Strings whose bytes are their text are kept as views of the document;
// escapes, controls and breaks fall to the decoding read at the same byte.
TEST(TomlReader, StringsReadInPlaceAgreeWithDecodedOnes) {
  struct Case {
    std::string document;
    const char* expected;  // the value of `s`, or the refusal
  };
  // An unterminated string is reported at its opening quote, byte 4 here, but a control character
  // at its own byte: with the quote at 4, `a` at 5 and `b` at 6, the \x01 is at 7. A line break
  // inside a single-line string counts as unterminated, not as a control character, and a raw tab
  // is ordinary text.
  const Case cases[] = {
      {"s = \"plain\"", "plain"},
      {"s = \"\"", ""},
      {"s = \"tab\there\"", "tab\there"},
      {"s = \"\\tlead\"", "\tlead"},
      {"s = \"mid\\\"dle\"", "mid\"dle"},
      {"s = \"end\\u00E9\"", "end\xC3\xA9"},
      {"s = \"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"s = 'C:\\path\\n'", "C:\\path\\n"},
      {"s = ''", ""},
      {"\"k\\u0041\" = 1\ns = \"x\"", "x"},
      {"s = \"ab\x01\"", "invalid toml data at byte 7: control character in a string"},
      {"s = \"a\\n\x7F\"", "invalid toml data at byte 8: control character in a string"},
      {"s = 'ab\x1F'", "invalid toml data at byte 7: control character in a string"},
      {"s = \"ab\nc\"", "invalid toml data at byte 4: unterminated string"},
      {"s = \"a\\tb", "invalid toml data at byte 4: unterminated string"},
      {"s = 'ab\r\n'", "invalid toml data at byte 4: unterminated string"},
      {"s = 'ab", "invalid toml data at byte 4: unterminated string"},
  };
  for (const Case& c : cases) {
    Result<toml::Document> document = toml::parse(c.document);
    // One column serves both outcomes: a refused document compares its message and skips the
    // look-up, so a case meant to succeed fails here on the mismatch.
    if (!document.ok()) {
      EXPECT_EQ(document.error().display(), c.expected) << c.document;
      continue;
    }
    const toml::Node* s = document->find("s");
    ASSERT_NE(s, nullptr) << c.document;
    EXPECT_EQ(s->text(), c.expected) << c.document;
  }
  Result<toml::Document> keyed = toml::parse("\"k\\u0041\" = 1\n'l\\' = 2");
  ASSERT_TRUE(keyed.ok());
  EXPECT_NE(keyed->find("kA"), nullptr);
  EXPECT_NE(keyed->find("l\\"), nullptr);
}

// Tables past a few keys find them through an index that grows with them;
// a moved tree keeps every node in place.
TEST(TomlReader, LargeTablesAcrossSectionsAndMoves) {
  std::string document = "[t]\n";
  for (int i = 0; i < 40; ++i) document += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  // `[t.sub]` returns to `t` after `[u]` was opened, adding a 41st entry to a table that is no
  // longer the current one.
  document += "[u]\nx = 1\n[t.sub]\ny = 2\n";
  Result<toml::Document> parsed = toml::parse(document);
  ASSERT_TRUE(parsed.ok()) << parsed.error().display();
  // `document` must stay unchanged from here on, because the moved tree still points into it; the
  // later parses therefore work on concatenated copies.
  toml::Document moved = std::move(parsed).value();
  const toml::Node* t = moved.find("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entries().size(), 41u);
  // Each hit is checked by its value as well, so finding the wrong entry would show.
  for (int i : {0, 15, 16, 17, 39}) {
    const toml::Node* k = t->find("k" + std::to_string(i));
    ASSERT_NE(k, nullptr) << i;
    EXPECT_EQ(k->integer(), i);
  }
  EXPECT_EQ(t->find("k40"), nullptr);
  ASSERT_NE(t->find("sub"), nullptr);
  EXPECT_EQ(t->find("sub")->find("y")->integer(), 2);
  // A second `[t]` header is refused, unlike `[t.sub]`, which only passes through `t`.
  const Result<toml::Document> twice = toml::parse(document + "[t]\nk20 = 1\n");
  ASSERT_FALSE(twice.ok());
  // The offset is that of the last name in the header: the appended bracket sits at
  // `document.size()`, `t` one byte on, the dot two and `k33` three.
  EXPECT_EQ(toml::parse(document + "[t.k33]\n").error().display(),
            "invalid toml data at byte " + std::to_string(document.size() + 3) + ": table t.k33 is already defined");
}

TEST(TomlReader, Refusals) {
  codec::DecodeLimits small;
  small.max_input_bytes = 16;
  // The root counts as the first node. In `a = [1,2,3,4]` the key, the array and the item `1`
  // bring the count to 4, so the item `2` at byte 7 is refused.
  small.max_nodes = 4;
  codec::DecodeLimits shallow;
  // The root table is level 1, so in `a = [[[1]]]` the arrays at bytes 4, 5 and 6 are levels 2, 3
  // and 4, and the third is refused.
  shallow.max_depth = 3;
  const codec::DecodeLimits defaults;
  struct Case {
    std::string document;
    const codec::DecodeLimits* limits;
    const char* expected;
  };
  // A clash in a header or key is reported at the name at fault, not at the bracket, and a
  // malformed number at its first byte. For the run of 100000 brackets, the first is byte 4 and
  // level 2, so level 65 falls at byte 67 and reading ends there.
  const Case cases[] = {
      {"a = 1\na = 2", &defaults, "invalid toml data at byte 6: key a is already defined"},
      {"[a]\n[a]", &defaults, "invalid toml data at byte 5: table a is already defined"},
      {"[a]\nb.c = 1\n[a.b]", &defaults, "invalid toml data at byte 15: table a.b is already defined"},
      {"[a.b]\n[a]\nb.c = 1", &defaults, "invalid toml data at byte 10: key b cannot be extended with dotted keys"},
      {"a = {b = 1}\n[a]", &defaults, "invalid toml data at byte 13: table a is already defined"},
      {"a = {b = 1}\n[a.c]", &defaults, "invalid toml data at byte 13: inline table a cannot be extended"},
      {"a = {b = 1}\na.c = 2", &defaults, "invalid toml data at byte 12: key a cannot be extended with dotted keys"},
      {"t = {a = {b = 1}, a.c = 2}", &defaults,
       "invalid toml data at byte 18: key a cannot be extended with dotted keys"},
      {"a = [1]\n[[a]]", &defaults, "invalid toml data at byte 10: key a is not an array of tables"},
      {"[[a]]\n[a]", &defaults, "invalid toml data at byte 7: table a is already defined"},
      {"a = 1\n[a.b]", &defaults, "invalid toml data at byte 7: key a already holds a value that is not a table"},
      {"a = 01", &defaults, "invalid toml data at byte 4: invalid number \"01\""},
      {"a = 1__0", &defaults, "invalid toml data at byte 4: invalid number \"1__0\""},
      {"a = 1.", &defaults, "invalid toml data at byte 4: invalid number \"1.\""},
      {"a = +0x1", &defaults, "invalid toml data at byte 4: invalid number \"+0x1\""},
      {"a = 9223372036854775808", &defaults,
       "invalid toml data at byte 4: TOML integer is outside the signed 64-bit range"},
      {"a = \"x", &defaults, "invalid toml data at byte 4: unterminated string"},
      {"a = \"\\q\"", &defaults, "invalid toml data at byte 5: invalid escape in a string"},
      {"a = \"\\uD800\"", &defaults, "invalid toml data at byte 5: escape is not a Unicode scalar value"},
      {"a = \"x\x01\"", &defaults, "invalid toml data at byte 6: control character in a string"},
      {"a = 1 b", &defaults, "invalid toml data at byte 6: expected the end of the line, found \"b\""},
      {"a = ", &defaults, "invalid toml data at byte 4: expected a value, found the end of the document"},
      {"a 1", &defaults, "invalid toml data at byte 2: expected '=' after a key, found \"1\""},
      {"x = {a = 1,}", &defaults, "invalid toml data at byte 11: an inline table ends without a trailing comma"},
      {"x = {a = 1\n}", &defaults, "invalid toml data at byte 10: expected ',' or '}' in an inline table, found a line break"},
      {"d = 1979-02-29", &defaults, "invalid toml data at byte 4: date out of range"},
      {"t = 24:00:00", &defaults, "invalid toml data at byte 4: time of day out of range"},
      {"t = 07:32", &defaults, "invalid toml data at byte 4: expected a time of day HH:MM:SS"},
      {"a = 1 # \x7F", &defaults, "invalid toml data at byte 8: control character in a comment"},
      {"a = \"\xE9", &defaults, "invalid toml data at byte 5: input is not valid UTF-8"},
      {"a = \"\"\"x", &defaults, "invalid toml data at byte 4: unterminated string"},
      {"a = [1 2]", &defaults, "invalid toml data at byte 7: expected ',' or ']' in an array, found \"2\""},
      {"a = " + std::string(100000, '['), &defaults,
       "invalid toml data at byte 67: TOML nesting exceeds the parser hard limit of 64"},
      {"a = 12345678901234", &small, "invalid toml data at byte 16: input byte limit exceeded"},
      {"a = [[[1]]]", &shallow, "invalid toml data at byte 6: nesting depth limit exceeded"},
      {"a.b.c.d = 1", &shallow, "invalid toml data at byte 4: nesting depth limit exceeded"},
      {"a = [1,2,3,4]", &small, "invalid toml data at byte 7: decoded node limit exceeded"},
  };
  for (const Case& c : cases) {
    // `decode_documents` tests the length and UTF-8 itself, which `decode_with_limits` leaves to
    // its callers, so the cases for those two need this entry point.
    Result<std::vector<Scalar>> value = toml::decode_documents(c.document, *c.limits);
    // An accepted document ends the test here, before the next line asks it for an error.
    ASSERT_FALSE(value.ok()) << c.document;
    EXPECT_EQ(value.error().display(), c.expected) << c.document;
  }
}

TEST(TomlReader, LongDottedKeysFailWhereTheDepthRunsOut) {
  // A key of millions of parts must not be held whole before the depth check.
  codec::DecodeLimits none;
  // Zero is a real limit, not a sign for "no limit".
  none.max_depth = 0;
  codec::DecodeLimits one;
  one.max_depth = 1;
  codec::DecodeLimits shallow;
  shallow.max_depth = 3;
  const codec::DecodeLimits defaults;
  std::string many;
  // Each part takes two bytes, so whatever is appended starts at byte 400.
  for (int i = 0; i < 200; ++i) many += "a.";
  struct Case {
    std::string document;
    const codec::DecodeLimits* limits;
    const char* expected;
  };
  // The first part of a root key makes a table at level 2, so with depth 3 `a.b.c.d` fails at `c`;
  // inside `[x]` or an inline table one level is already used and `b` fails. In the long key, part
  // 64 starts at byte 126 and would be level 65. A syntax fault further along still wins: the `$`
  // at byte 400 is reported instead of the depth.
  const Case cases[] = {
      {"a.b = 1", &none, "invalid toml data at byte 0: nesting depth limit exceeded"},
      {"a.b.c = 1", &one, "invalid toml data at byte 0: nesting depth limit exceeded"},
      {"a.b.c.d.e.f.g = 1", &shallow, "invalid toml data at byte 4: nesting depth limit exceeded"},
      {"[a.b.c.d.e.f]", &shallow, "invalid toml data at byte 5: nesting depth limit exceeded"},
      {"[[a.b.c.d.e]]", &shallow, "invalid toml data at byte 6: nesting depth limit exceeded"},
      {"x = {a.b.c.d.e = 1}", &shallow, "invalid toml data at byte 7: nesting depth limit exceeded"},
      {"[x]\na.b.c.d.e.f = 1", &shallow, "invalid toml data at byte 6: nesting depth limit exceeded"},
      {many + "a = 1", &defaults, "invalid toml data at byte 126: TOML nesting exceeds the parser hard limit of 64"},
      {many + "$ = 1", &defaults, "invalid toml data at byte 400: expected a key, found \"$\""},
  };
  for (const Case& c : cases) {
    Result<Scalar> value = toml::decode_with_limits(c.document, *c.limits);
    ASSERT_FALSE(value.ok()) << c.document;
    EXPECT_EQ(value.error().display(), c.expected) << c.document;
  }
  // The last part of a dotted key names the value and makes no table, so both documents stop at
  // level 3, exactly at the limit.
  EXPECT_TRUE(toml::decode_with_limits("a.b.c = 1", shallow).ok());
  EXPECT_TRUE(toml::decode_with_limits("[a.b]\nc = 1", shallow).ok());
}

TEST(TomlReader, LengthIsCheckedBeforeAnythingElse) {
  codec::DecodeLimits limits;
  limits.max_input_bytes = 3;
  // These bytes are not UTF-8 either, so getting the length error proves the order of the tests.
  // Its offset equals the limit: the first byte too many.
  Result<std::vector<Scalar>> value = toml::decode_documents("\xFF\xFF\xFF\xFF", limits);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().display(), "invalid toml data at byte 3: input byte limit exceeded");
}

}  // namespace
}  // namespace tessmar
