/*
 * Checks the text helpers behind field expressions: finding brackets, splitting on separators,
 * resolving quotes, reading flags, data types and metadata, and peeling off outer pairs. Most
 * tests run a table of inputs through one helper and flatten each result to a string, so a row's
 * expected column holds either the value or the full error message. Byte positions are part of
 * those messages, so a change to wording or to offset arithmetic shows up here. Helpers that take
 * a base position are mostly called with a nonzero one, which tells a shifted offset from a local
 * one. Separate checks after some tables cover borrowing, which the flattened string cannot show.
 */
#include "parser/scanning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "metadata/metadata.h"
#include "parser/datatype_text.h"

namespace tessmar::parser {
namespace {

// Folds success and failure into one string; `show` runs only when the result is ok, so it may
// assume a value. A row that expects an error therefore also fails when the helper unexpectedly
// succeeds.
template <class T, class Show>
std::string shown(const Result<T>& result, Show show) {
  return result.ok() ? show(*result) : result.error().display();
}

// Copies the view into a string of its own, so the comparison is the same for borrowed and owned
// text and does not depend on how long the source lives.
std::string text_of(const ScannedText& t) { return std::string(t.view()); }

// The answer is the byte index of the closing character that brings the depth back to zero. In
// `(a(b)c) d` the inner pair closes at 4 and the outer at 6, so 6 is expected and the trailing `
// d` is ignored. When the text runs out first, even inside a quote or after a backslash, the error
// sits at the text's length.
TEST(FieldScanningTest, FindClosingCountsItsOwnPairOutsideQuotes) {
  struct Case {
    std::string text;
    char open, close;
    std::string expected;
  };
  const Case cases[] = {
      {"(a)", '(', ')', "2"},
      {"(a(b)c) d", '(', ')', "6"},
      {"(a]b[)", '(', ')', "5"},  // other kinds are not counted
      {R"(("a)b"))", '(', ')', "6"},
      {R"(("a\")b"))", '(', ')', "8"},  // an escaped quote does not end the stretch
      {"('it''s)')", '(', ')', "9"},
      {"{`}`}", '{', '}', "4"},
      {")", '(', ')', "invalid field expression at byte 0: unexpected closing `)`"},
      {"(a", '(', ')', "invalid field expression at byte 2: missing closing `)`"},
      {"(a'", '(', ')', "invalid field expression at byte 3: missing closing `)`"},
      {R"(("a\)", '(', ')', "invalid field expression at byte 4: missing closing `)`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(find_closing(c.text, c.open, c.close), [](std::size_t p) { return std::to_string(p); }),
              c.expected)
        << c.text;
  }
}

// Blanks around the pair are skipped, but the content between the delimiters comes back untrimmed.
// Error positions count from the start of the untrimmed text: in `  {a} b` the closing brace is
// byte 4 and the trailing input is reported at 5, right after it, not at the `b`.
TEST(FieldScanningTest, ParseEnclosedTakesTheWholeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"  { a , b }  ", "[ a , b ]"},
      {"{}", "[]"},
      {"{a}{b}", "invalid field expression at byte 3: unexpected trailing input"},
      {"  {a} b", "invalid field expression at byte 5: unexpected trailing input"},
      {"  {a", "invalid field expression at byte 4: missing closing `}`"},
      {"a{}", "invalid field expression at byte 0: expected opening `{`"},
      {"  ", "invalid field expression at byte 0: expected opening `{`"},
  };
  for (const auto& [text, expected] : cases) {
    // The added square brackets make leading and trailing blanks of the content visible in the
    // comparison.
    EXPECT_EQ(shown(parse_enclosed(text, '{', '}'), [](std::string_view c) { return "[" + std::string(c) + "]"; }),
              expected)
        << text;
  }
}

// Splitting never yields an empty list: empty text gives one empty piece, and a trailing comma
// gives an empty last piece. A wrong closer is reported where it stands, an open quote at the end
// of the text, and an unclosed bracket at the innermost opener, so `(a,[b` names the `[` at byte
// 3.
TEST(FieldScanningTest, SplitTopLevelKeepsBracketsAndQuotesWhole) {
  // Writes each piece as `offset:text|`. The offset is that of the trimmed text: in `a, b` the
  // second piece starts at 3, past the blank, not at 2.
  auto show = [](const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) out += std::to_string(p.offset) + ":" + std::string(p.text) + "|";
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", "0:|"},
      {"a, b", "0:a|3:b|"},
      {" a , ", "1:a|5:|"},
      {"a,", "0:a|2:|"},
      {"s(a,b),m<k,v>,[x,y],{p,q}", "0:s(a,b)|7:m<k,v>|14:[x,y]|20:{p,q}|"},
      {R"("a,\",b",'c,d',`e,f`)", R"(0:"a,\",b"|9:'c,d'|15:`e,f`|)"},
      {"a\u00a0,\u3000b", "0:a|7:b|"},  // Unicode white space is trimmed
      {"a)", "invalid field expression at byte 1: unexpected closing delimiter"},
      {"(a]", "invalid field expression at byte 2: mismatched closing delimiter"},
      {"a,'b", "invalid field expression at byte 4: unterminated quoted string"},
      {R"(a,"b\")", "invalid field expression at byte 6: unterminated quoted string"},
      {"(a,[b", "invalid field expression at byte 3: unclosed `[` delimiter"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(shown(split_top_level(text, ','), show), expected) << text;
  }
}

// Separators inside quotes or brackets do not count, so `'a:b': {c:d}` has exactly one.
TEST(FieldScanningTest, SplitPairNeedsOneSeparatorAndTwoSides) {
  auto show = [](const std::pair<std::string_view, std::string_view>& p) {
    return "[" + std::string(p.first) + "][" + std::string(p.second) + "]";
  };
  const std::pair<std::string, std::string> cases[] = {
      {" k : v ", "[k][v]"},
      {"'a:b': {c:d}", "['a:b'][{c:d}]"},
      {"a:b:c", "invalid field expression at byte 7: expected exactly one top-level `:`"},
      {"ab", "invalid field expression at byte 7: expected exactly one top-level `:`"},
      {" :v", "invalid field expression at byte 7: key and value must not be empty"},
      {"k:", "invalid field expression at byte 7: key and value must not be empty"},
      {"k:(", "invalid field expression at byte 2: unclosed `(` delimiter"},
  };
  // The base is 7. Errors about the separator count or an empty side are reported at that base,
  // while the unclosed `(` in `k:(` keeps its index within the text, 2.
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(split_pair(text, 7, ':'), show), expected) << text;
}

// The content comes without its outer quotes, and `quote` decides which character must be doubled
// or escaped: a bare `"` is plain text when the quote is `'`. A backslash before a backtick is
// refused even when the backtick is the quote. An unsupported escape is quoted with its whole
// character, so a two-byte `é` is not cut in half.
TEST(FieldScanningTest, UnescapeQuotedResolvesDoublingAndEscapes) {
  struct Case {
    std::string content;
    char quote;
    std::string expected;
  };
  const Case cases[] = {
      {"", '\'', ""},
      {"it''s", '\'', "it's"},
      {R"(a\\b\n\r\t\"\')", '\'', "a\\b\n\r\t\"'"},
      {"a\"b", '\'', "a\"b"},
      {"it's", '\'', "invalid field expression at byte 0: unescaped quote in string"},
      {"a'", '\'', "invalid field expression at byte 0: unescaped quote in string"},
      {"ab\\", '\'', "invalid field expression at byte 3: unterminated escape"},
      {"a\\`", '`', "invalid field expression at byte 0: unsupported escape `\\``"},
      {"a\\\u00e9", '"', "invalid field expression at byte 0: unsupported escape `\\\u00e9`"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(unescape_quoted(c.content, c.quote), text_of), c.expected) << c.content;

  // With nothing to resolve, the result must point at the caller's own bytes; comparing the data
  // pointers proves that no copy was made. Such a result is valid only as long as the source text.
  const std::string_view plain = "no escapes";
  auto result = unescape_quoted(plain, '\'');
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->is_borrowed());
  EXPECT_EQ(result->view().data(), plain.data());
}

// Double-quoted text is read as JSON first and by the doubling and escape rules if that fails. In
// brackets `]]` stands for `]` and a lone `]` is kept: `[a]b]]]]` encloses `a]b]]]`, whose last
// three brackets become one from the pair plus one left over, giving `a]b]]`.
TEST(FieldScanningTest, UnquoteTextReadsEachQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {R"("a\u0041\n")", "aA\n"},   // JSON escapes
      {R"("a""b")", "a\"b"},         // not JSON: quote doubling
      {R"("a\'b")", "a'b"},          // not JSON: the quoted-text escapes
      {"'it''s'", "it's"},
      {"`a b:c`", "a b:c"},
      {"[a]]b]", "a]b"},
      {"[a]b]]]]", "a]b]]"},
      {"[]", ""},
      {"a\"b", "invalid field expression at byte 0: unmatched quote in string"},
      {"'", "invalid field expression at byte 0: unmatched quote in string"},
      {"'ab", "invalid field expression at byte 0: unmatched quote in string"},
      {R"("a\qb")", "invalid field expression at byte 0: unsupported escape `\\q`"},
      {"'a`'", "a`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(unquote_text(text), text_of), expected) << text;

  // Removing the delimiters alone needs no copy, so these forms stay slices of the input.
  for (std::string_view text : {std::string_view("\"abc\""), std::string_view("[abc]"), std::string_view("abc")}) {
    auto result = unquote_text(text);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->is_borrowed()) << text;
  }
}

// Case and surrounding blanks are ignored, and an error is reported at the position passed in.
TEST(FieldScanningTest, ParseFlagIsTrueOrFalse) {
  EXPECT_TRUE(*parse_flag(" TRUE ", 3));
  EXPECT_FALSE(*parse_flag("False", 3));
  EXPECT_EQ(parse_flag("yes", 3).error().display(), "invalid field expression at byte 3: expected `true` or `false`");
}

// The same text is parsed directly and as a field type, and the two errors are compared. Only the
// target and the position may differ, the position by the base of 9, so the test does not depend
// on the wording of data type errors.
TEST(FieldScanningTest, ParseFieldDatatypeMovesTheTypeErrorIntoTheField) {
  EXPECT_EQ(parse_field_datatype("fixed_ascii(4)", 9)->display(), "fixed_ascii(4)");
  for (std::string_view text : {"fixed_ascii(x)", "utf8 x", "fixed_ascii(4"}) {
    const Error type_error = parse_datatype(text).error();
    const auto* inner = type_error.as<err::Parse>();
    ASSERT_NE(inner, nullptr) << text;
    const Error error = parse_field_datatype(text, 9).error();
    const auto* outer = error.as<err::Parse>();
    ASSERT_NE(outer, nullptr) << text;
    EXPECT_EQ(outer->target.view(), "field");
    EXPECT_EQ(outer->position, inner->position + 9);
    EXPECT_EQ(outer->reason, inner->reason);
  }
  // The position saturates.
  EXPECT_EQ(parse_field_datatype("utf8 x", UINT64_MAX - 1).error().as<err::Parse>()->position, UINT64_MAX);
}

// The entries come out with `a` before `b` although the source has them the other way round. With
// a base of 10, an error inside an entry points into the source: in `{a: x'y'}` the value starts
// at index 4, hence 14. An unterminated quote swallows the closing brace, so it is reported as a
// missing object at 10. Keys are compared after unquoting, which makes `a` and `"a"` duplicates.
TEST(FieldScanningTest, ParseMetadataObjectReadsQuotedEntriesInOrder) {
  auto show = [](const FieldMetadata& m) {
    std::string out;
    for (const auto& [k, v] : m.entries()) out += "[" + k + "=" + v + "]";
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"b": "x:y,z", 'a': c})", "[a=c][b=x:y,z]"},
      {R"({ "k\u00e9" : [v w] })", "[k\u00e9=v w]"},
      // A doubled ] is not balanced at top level, so a bracketed value cannot hold one here.
      {"{a: [v]]]}", "invalid field expression at byte 17: unexpected closing delimiter"},
      {"{a:1,}", "invalid field expression at byte 15: expected exactly one top-level `:`"},
      {"{a:1,,b:2}", "invalid field expression at byte 15: expected exactly one top-level `:`"},
      {"{a:b:c}", "invalid field expression at byte 11: expected exactly one top-level `:`"},
      {"[a:1]", "invalid field expression at byte 10: metadata must be an object enclosed by `{` and `}`"},
      {"{a:1} x", "invalid field expression at byte 10: metadata must be an object enclosed by `{` and `}`"},
      {R"({a:1,"a":2})", "invalid field expression at byte 10: duplicate metadata key \"a\""},
      {R"({"":1})", "invalid field expression at byte 10: metadata key must not be empty"},
      {R"({a:'x)", "invalid field expression at byte 10: metadata must be an object enclosed by `{` and `}`"},
      {R"({a: x'y})", "invalid field expression at byte 10: metadata must be an object enclosed by `{` and `}`"},
      {R"({a: x'y'})", "invalid field expression at byte 14: unmatched quote in string"},
      {R"({b: 1, a: 'a'b'c'})", "invalid field expression at byte 20: unescaped quote in string"},
      {R"({a: (x})", "invalid field expression at byte 14: unclosed `(` delimiter"},
      {R"({a: (x]})", "invalid field expression at byte 16: mismatched closing delimiter"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(shown(parse_metadata_object(text, 10), show), expected) << text;
  }
  // Empty metadata must share the block of a default-constructed value; `same_block` checks
  // identity, not just equal contents.
  for (std::string_view empty : {"{}", " { \t} "}) {
    auto m = parse_metadata_object(empty, 0);
    ASSERT_TRUE(m.ok()) << empty;
    EXPECT_TRUE(m->same_block(FieldMetadata())) << empty;
  }
}

// A pair is removed only if it spans the whole trimmed text, so `(a)(b)` stays as it is. Brackets
// and quotes may alternate, and removing a quote also resolves its escapes, which can uncover
// another pair to strip.
TEST(FieldScanningTest, StripEnclosingRemovesWholeTextPairs) {
  const std::pair<std::string, std::string> cases[] = {
      {" ( [ {a: int32} ] ) ", "a: int32"},
      {"(a)(b)", "(a)(b)"},
      {"(a: s(x)) ", "a: s(x)"},
      {"\"(a: int32)\"", "a: int32"},
      {"'a: \\'q\\''", "a: 'q'"},
      {"\"a\": int32", "\"a\": int32"},
      {"x", "x"},
      {"((a)", "invalid field expression at byte 4: missing closing `)`"},
      {" (a))", "(a))"},
      {"  ((a)", "invalid field expression at byte 6: missing closing `)`"},
      // Each pair is matched within the text its outer pair encloses.
      {"([a: int32)", "invalid field expression at byte 10: missing closing `]`"},
      {"( [ (a) ] ]", "invalid field expression at byte 11: missing closing `)`"},
      {"({[a]})", "a"},
      {"( \"(a: 'x''y')\" )", "a: 'x''y'"},
      {"( '(\\'a\\': int32)' )", "'a': int32"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(strip_enclosing(text, 0, 0), text_of), expected) << text;

  // The content starts at byte 4, after a blank, two parentheses and another blank. Peeling
  // brackets must only narrow the view.
  const std::string_view sliced = " (( a: int32 ))";
  auto result = strip_enclosing(sliced, 0, 0);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->is_borrowed());
  EXPECT_EQ(result->view().data(), sliced.data() + 4);
}

// The second argument is the number of levels already open and the third the base for positions.
// Sixty-four levels pass; the sixty-fifth fails at the first byte inside it, which for 65
// parentheses is byte 65.
TEST(FieldScanningTest, StripEnclosingStopsAfterSixtyFourLevels) {
  auto nested = [](std::size_t levels, std::string_view inner) {
    return std::string(levels, '(') + std::string(inner) + std::string(levels, ')');
  };
  EXPECT_EQ(text_of(*strip_enclosing(nested(64, "a: int32"), 0, 0)), "a: int32");
  EXPECT_EQ(strip_enclosing(nested(65, "a: int32"), 0, 0).error().display(),
            "invalid field expression at byte 65: field nesting exceeds the limit of 64; near \"a: int32\"");
  // A whole-text quote is a level too.
  EXPECT_EQ(text_of(*strip_enclosing("\"" + nested(63, "a") + "\"", 0, 0)), "a");
  // The quote and the 64 parentheses make 65 levels, one too many.
  EXPECT_FALSE(strip_enclosing("\"" + nested(64, "a") + "\"", 0, 0).ok());
  // Levels already open count against the limit.
  EXPECT_EQ(strip_enclosing("(a)", 64, 5).error().display(),
            "invalid field expression at byte 6: field nesting exceeds the limit of 64; near \"a\"");
  // A depth already past the limit fails even when the text has no pair to strip.
  EXPECT_EQ(strip_enclosing("a", 65, 5).error().display(),
            "invalid field expression at byte 5: field nesting exceeds the limit of 64; near \"a\"");
  // The excerpt is cut at 24 bytes, back to a character boundary.
  const std::string inner = std::string(23, 'x') + "\u00e9yyy";
  // The `é` takes bytes 23 and 24 of the inner text, so a cut at 24 would split it and the excerpt
  // ends after the 23 `x`.
  EXPECT_EQ(strip_enclosing(nested(65, inner), 0, 0).error().display(),
            "invalid field expression at byte 65: field nesting exceeds the limit of 64; near \"" +
                std::string(23, 'x') + "\"");
}

}  // namespace
}  // namespace tessmar::parser
