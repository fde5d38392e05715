/*
 * Exercises the expression parser from the bottom up: first how text is cut into tokens, then the
 * cursor helpers and literal readers, then whole expressions through Term::parse and
 * Term::from_value. Most checks are tables of input and expected text, where the expected text is
 * either a printed form or a complete error message. Accepted expressions are printed and parsed a
 * second time, so the printer and the parser are held to agree with one another. Refusals pin the
 * byte offset as well as the wording, so changing where a rule reports its error breaks a row even
 * if the message stays the same.
 */
#include "expression/parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "datatype/datatype.h"
#include "datatype/datatype_id.h"
#include "decimal/decimal_value.h"

namespace tessmar {
namespace {
namespace parser_cases {

using expression::parser::Token;
using expression::parser::TokenKind;
using expression::parser::tokenize;

// Flattens a token stream into one comparable string, with a kind letter, the unquoted text and
// the byte offset per token. For example "x != 1" gives "n:x@0 o:!=@2 #:1@5". A failed tokenize
// yields text starting with "error: ", which matches no expected row.
std::string token_list(std::string_view text) {
  auto stream = tokenize(text);
  if (!stream.ok()) return "error: " + stream.error().display();
  std::string out;
  // Indexed by the numeric value of TokenKind, so the letters must stay in enumerator order: name,
  // quoted name, number, text, operator. A kind inserted in the middle would shift the letters,
  // and a sixth kind would index past the array.
  static constexpr char kKinds[] = {'n', 'q', '#', 't', 'o'};
  for (const Token& token : stream->tokens) {
    if (!out.empty()) out += ' ';
    out += kKinds[static_cast<int>(token.kind)];
    out += ':' + token.text.str() + '@' + std::to_string(token.position);
  }
  return out;
}

TEST(ExpressionTokens, CutsTheText) {
  // Two dashes open a comment that runs to the line end, so "a - -b" needs its space to give two
  // operators. A dot or exponent joins a number only if digits follow: "1.5e-" falls back to 1.5,
  // e and -. The pair ">>" stays two tokens, which lets nested type brackets close one at a time.
  // Offsets count bytes, so after the two-byte é in "'é' = x" the equals sign is at 5, not 4.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"  -- only a comment", ""},
      {"a--b", "n:a@0"},
      {"a - -b", "n:a@0 o:-@2 o:-@4 n:b@5"},
      {"a--b\nc", "n:a@0 n:c@5"},
      {"'it''s'", "t:it's@0"},
      {"''", "t:@0"},
      {R"("""")", R"(q:"@0)"},
      {R"("a'`b")", "q:a'`b@0"},
      {"`x``y`", "q:x`y@0"},
      {"x != 1", "n:x@0 o:!=@2 #:1@5"},
      {"a<>b<=c>=d>>e==f", "n:a@0 o:<>@1 n:b@3 o:<=@4 n:c@6 o:>=@7 n:d@9 o:>@10 o:>@11 n:e@12 o:=@13 o:=@14 n:f@15"},
      {"1.5e-3", "#:1.5e-3@0"},
      {"1.5e-", "#:1.5@0 n:e@3 o:-@4"},
      {"1.", "#:1@0 o:.@1"},
      {"1e+", "#:1@0 n:e@1 o:+@2"},
      {".5", "o:.@0 #:5@1"},
      {"007", "#:007@0"},
      {"_a1 B", "n:_a1@0 n:B@4"},
      {"'é' = x", "t:é@0 o:=@5 n:x@7"},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(token_list(text), tokens) << text;
}

TEST(ExpressionTokens, RefusesBadCharactersAndUnclosedQuotes) {
  // An unclosed quote is reported at its opening byte, even after a doubled quote: "a = 'it''s"
  // points at 4. Bad UTF-8 is reported at the offending byte inside the quotes instead. Empty
  // quotes are refused for names, although the empty text '' is a valid token.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x ! = 1", "at byte 2: expected an operator or a name, got '!'"},
      {"a\vb", "at byte 1: expected an operator or a name, got '\\u{b}'"},
      {"a | b", "at byte 2: expected an operator or a name, got '|'"},
      {"'é' = x #", "at byte 9: expected an operator or a name, got '#'"},
      {"x = é", "at byte 4: expected an operator or a name, got 'é'"},
      {"'open", "at byte 0: expected a closing '\\''"},
      {"a = 'it''s", "at byte 4: expected a closing '\\''"},
      {"\"open", "at byte 0: expected a closing '\"'"},
      {"`open", "at byte 0: expected a closing '`'"},
      {"\"\"", "at byte 0: expected a name inside the quotes"},
      {"x = ``", "at byte 4: expected a name inside the quotes"},
      {"x = 'p\xdf'", "at byte 6: expected UTF-8 inside the quotes, got the byte 0xDF"},
      {"\"a\xc3\" = 1", "at byte 2: expected UTF-8 inside the quotes, got the byte 0xC3"},
  };
  for (const auto& [text, message] : cases) {
    auto stream = tokenize(text);
    ASSERT_FALSE(stream.ok()) << text;
    EXPECT_EQ(stream.error().display(), "invalid expression expression " + std::string(message)) << text;
  }
}

TEST(ExpressionTokens, ExpectationsDescribeWhatWasFound) {
  // Six tokens at bytes 0, 7, 11, 14, 19 and 21. The text is 22 bytes long, which is the offset
  // reported for the end. The checks below share this stream and its cursor, so their order
  // matters.
  auto stream = tokenize("select \"q\" 12 'it' ( x");
  ASSERT_TRUE(stream.ok());
  using namespace expression::parser;
  // Reserved words match without regard to case, but the whole word has to match: starting with
  // "select" is not enough.
  EXPECT_TRUE(is_reserved_word("SeLeCt"));
  EXPECT_FALSE(is_reserved_word("selectselectsele"));  // 16 bytes
  // A failed expectation leaves the cursor where it was; the loop below depends on that to find
  // "select" first.
  EXPECT_EQ(expect_name(*stream).error().display(),
            "invalid expression expression at byte 0: expected a name, got the reserved word \"select\"");
  const std::string_view descriptions[] = {"\"select\"", "the quoted name \"q\"", "the number 12", "the text \"it\"",
                                           "\"(\"", "\"x\"", "the end of the expression"};
  // The seventh description is read with the cursor at 6, one past the last token, which stands
  // for the end of the expression.
  for (std::string_view description : descriptions) {
    EXPECT_EQ(describe_token(*stream), description);
    ++stream->cursor;
  }
  // Back to the quoted name. Reading it succeeds and moves the cursor on by one, which is why the
  // keyword check that follows finds the number at byte 11.
  stream->cursor = 1;
  EXPECT_EQ(expect_name(*stream).value().view(), "q");
  EXPECT_EQ(expect_keyword(*stream, "as").error().display(),
            "invalid expression expression at byte 11: expected \"as\", got the number 12");
  // Past the last token there is no token to take an offset from, so the error uses the text
  // length, 22. The refusal does not stop expect_end from succeeding afterwards.
  stream->cursor = 6;
  EXPECT_EQ(expect_punctuation(*stream, ')').error().display(),
            "invalid expression expression at byte 22: expected \")\", got the end of the expression");
  EXPECT_TRUE(expect_end(*stream).ok());
  // The inner error's complete display text is kept and becomes the message of a new expression
  // error at the given byte.
  EXPECT_EQ(reraise_at(Error(err::InvalidRecord{"$", "bad"}), 7).display(),
            "invalid expression expression at byte 7: invalid record value at $: bad");
}

TEST(ExpressionTokens, LiteralTextHelpers) {
  using namespace expression::parser;
  EXPECT_EQ(arity_phrase(1, 1), "exactly 1 argument(s)");
  EXPECT_EQ(arity_phrase(1, 3), "1 to 3 arguments");
  EXPECT_EQ(arity_phrase(2, std::nullopt), "at least 2 argument(s)");
  // The smallest 128-bit value, -2^127, is built by an unsigned shift because no integer literal
  // can spell it. Its magnitude does not fit as a positive value, so the reader cannot simply
  // parse the digits as signed and then negate them. The first refused text below is that same
  // magnitude without the sign.
  const __int128 least = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_TRUE(parse_whole_number("-170141183460469231731687303715884105728", 0).value() == least);
  EXPECT_TRUE(parse_whole_number("+12", 0).value() == 12);
  for (std::string_view bad : {"170141183460469231731687303715884105728", "1.0", "1e3", "-", ""}) {
    auto refused = parse_whole_number(bad, 3);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().display(),
              "invalid expression expression at byte 3: expected a whole number, got \"" + std::string(bad) + "\"");
  }
  // The third column is the unscaled integer, that is the value times ten to the scale, and an
  // empty one means refusal. "12.50" at scale 1 is 125 since the dropped digit is zero, while
  // "12.55" would lose a 5 and is refused. A negative scale divides: "1200" at -2 is 12, but
  // "1250" leaves a remainder. A digit is required on at least one side of the dot.
  const std::tuple<std::string_view, std::int8_t, std::optional<std::int64_t>> decimals[] = {
      {"12.50", 1, 125}, {"12.55", 1, {}}, {"12", 3, 12000}, {"-0.5", 2, -50}, {"5.", 0, 5},
      {".5", 1, 5},     {".", 1, {}},     {"", 1, {}},       {"1200", -2, 12}, {"1250", -2, {}},
  };
  for (const auto& [text, scale, value] : decimals) {
    auto got = parse_decimal_text(text, scale);
    // Has to be an ASSERT: the next line dereferences the result whenever a value is expected.
    ASSERT_EQ(got.has_value(), value.has_value()) << text;
    if (value) EXPECT_EQ(got->to_i64(), *value) << text;
  }
  // Hex digits may mix cases, and empty input is a valid empty byte string rather than a failure.
  // An odd digit count or a non-hex character gives no value.
  EXPECT_EQ(parse_hex_bytes("0aFF"), std::string("\x0a\xff", 2));
  EXPECT_EQ(parse_hex_bytes(""), std::string());
  EXPECT_FALSE(parse_hex_bytes("abc"));
  EXPECT_FALSE(parse_hex_bytes("0g"));
  EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
  EXPECT_EQ(*parse_float_text("INF"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*parse_float_text("-Infinity"), -std::numeric_limits<double>::infinity());
  // Finite text outside the double range is accepted: too large becomes infinity, and too small
  // becomes a zero that keeps its sign. The sign needs signbit, because -0.0 compares equal to
  // 0.0.
  EXPECT_EQ(*parse_float_text("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::signbit(*parse_float_text("-1e-400")));
  EXPECT_EQ(*parse_float_text("-2.5"), -2.5);
  EXPECT_FALSE(parse_float_text("x"));
}


// Every accepted text parses to a term printing as `printed`, and that text
// parses back to an equal term.
void expect_reads(std::string_view text, std::string_view printed) {
  auto term = Term::parse(text);
  // An ASSERT here returns from this helper, not from the calling test, so a table loop carries on
  // with its next row.
  ASSERT_TRUE(term.ok()) << text << ": " << term.error().display();
  EXPECT_EQ(term->display(), printed) << text;
  auto again = Term::parse(term->display());
  ASSERT_TRUE(again.ok()) << term->display() << ": " << again.error().display();
  // Compares the terms and not the texts, so a printed form that changes type or grouping on the
  // way back is caught even if it looks plausible.
  EXPECT_TRUE(*again == *term) << text << " -> " << term->display() << " -> " << again->display();
}

// Compares the complete message, so both the byte offset and the wording must match exactly.
void expect_refused(std::string_view text, std::size_t at, std::string_view message) {
  auto term = Term::parse(text);
  ASSERT_FALSE(term.ok()) << text << " -> " << term->display();
  EXPECT_EQ(term.error().display(),
            "invalid expression expression at byte " + std::to_string(at) + ": " + std::string(message))
      << text;
}

// Builds repeated wrapping: "(", "x", ")" with count 2 gives "((x))". An empty close suits prefix
// operators such as "not ".
std::string nested(std::string_view open, std::string_view inner, std::string_view close, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += open;
  out += inner;
  for (int i = 0; i < count; ++i) out += close;
  return out;
}

TEST(ExpressionGrammar, LadderShapes) {
  // Printing keeps just the parentheses that matter: "8 / (4 / 2)" needs them because division
  // groups to the left, while "a or (b or c)" loses them because nested ors merge. Double not
  // cancels and unary plus vanishes. A minus on a number folds into the literal, but on a column
  // it stays, and two of them print as "- -x" since "--" would start a comment. "1e3" prints as
  // 1000.0 so that it reads back as a float.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a or b or c", "a or b or c"},
      {"a or (b or c)", "a or b or c"},
      {"a and b or c", "a and b or c"},
      {"a and (b or c)", "a and (b or c)"},
      {"NOT not x", "x"},
      {"not (not x)", "x"},
      {"not x = 1", "not x = 1"},
      {"1 + 2 * 3", "1 + 2 * 3"},
      {"(1 + 2) * 3", "(1 + 2) * 3"},
      {"8 / 4 / 2", "8 / 4 / 2"},
      {"8 / (4 / 2)", "8 / (4 / 2)"},
      {"a - (b - c) % 2", "a - (b - c) % 2"},
      {"+ + x", "x"},
      {"-5", "-5"},
      {"-(5)", "-5"},
      {"- -5", "5"},
      {"-x", "-x"},
      {"-(-x)", "- -x"},
      {"- - x", "- -x"},
      {"-a.b", "-a.b"},
      {"a - -5", "a - -5"},
      {"int64 '-9223372036854775808'", "int64 '-9223372036854775808'"},
      {"-9223372036854775807 - 1", "-9223372036854775807 - 1"},
      {"1.5", "1.5"},
      {"1e3", "1000.0"},
      {"1e999", "float64 'inf'"},
      {"-1e999", "float64 '-inf'"},
      {"15", "15"},
      {"'it''s'", "'it''s'"},
      {"null", "null"},
      {"TRUE and False", "true and false"},
      {":p = \"select\"", ":p = \"select\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"struct()", "struct()"},
      {"[1, 'a', [x]]", "[1, 'a', [x]]"},
      {"{'k': 1, x: y + 1}", "{'k': 1, x: y + 1}"},
      {"struct(1 as a, x as \"select\")", "struct(1 as a, x as \"select\")"},
      {"struct(1 as a, 2 as a)", "struct(1 as a, 2 as a)"},
      {"Lower(name)", "lower(name)"},
      {"substring(s, 1)", "substring(s, 1)"},
      {"concat(a, b, c)", "concat(a, b, c)"},
      {"Ns.Foo(1, x)", "ns.foo(1, x)"},
      {"ns.foo()", "ns.foo()"},
      {"struct", "struct"},
      {"`a b` + \"c\"", "\"a b\" + c"},
  };
  for (const auto& [text, printed] : cases) expect_reads(text, printed);
  // The printed text cannot tell a flat list from a nested one, so the operand count is checked
  // directly.
  auto flat = Term::parse("a or (b or c)");
  ASSERT_EQ(flat->kind(), Term::Kind::Or);
  EXPECT_EQ(flat->get<Term::Or>()->operands.size(), 3u);
  auto chain = Term::parse(nested("", "a", "", 1) + " and b and c and d");
  EXPECT_EQ(chain->get<Term::And>()->operands.size(), 4u);
  // The minus has to end up inside the literal, not as a negation wrapped around it.
  auto folded = Term::parse("-5");
  ASSERT_EQ(folded->kind(), Term::Kind::Literal);
  EXPECT_EQ(folded->get<Term::Literal>()->value.dtype, DataType(DataTypeTag::Int64));
}

TEST(ExpressionGrammar, NestingAndBudget) {
  // With a limit of 32, 31 wrappers around x pass and 32 fail. The reported byte is that of the
  // inner x, so it equals 32 times the length of the opener: 32 for "(", 128 for "not ", 64 for "-
  // " and 192 for "lower(".
  expect_reads(nested("(", "x", ")", 31), "x");
  expect_refused(nested("(", "x", ")", 32), 32, "expected nesting within the hard limit of 32");
  // An odd number of nots leaves one after the pairs cancel. The limit counts what was written,
  // not what remains, so the row with 32 is refused although its nots would cancel out.
  expect_reads(nested("not ", "x", "", 31), "not x");
  expect_refused(nested("not ", "x", "", 32), 128, "expected nesting within the hard limit of 32");
  expect_refused(nested("- ", "x", "", 32), 64, "expected nesting within the hard limit of 32");
  // A chain of signs read within the limit prints a text that reads back.
  const Result<Term> signs = Term::parse(nested("- ", "x", "", 31));
  ASSERT_TRUE(signs.ok()) << signs.error().display();
  const Result<Term> signs_again = Term::parse(signs->display());
  ASSERT_TRUE(signs_again.ok()) << signs_again.error().display();
  EXPECT_EQ(*signs_again, *signs);
  expect_refused(nested("[", "x", "]", 32), 32, "expected nesting within the hard limit of 32");
  expect_refused(nested("lower(", "x", ")", 32), 6 * 32, "expected nesting within the hard limit of 32");
  // Both chains have 40 names and no parentheses. Each plus puts the sum so far one level deeper,
  // so the sum goes over the budget. The ands share one operand list, so the conjunction stays
  // shallow.
  std::string sum = "a1";
  std::string conjunction = "a1";
  for (int i = 2; i <= 40; ++i) {
    sum += " + a" + std::to_string(i);
    conjunction += " and a" + std::to_string(i);
  }
  auto over = Term::parse(sum);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().display().find("at byte 0"), std::string::npos) << over.error().display();
  EXPECT_TRUE(Term::parse(conjunction).ok());
}

TEST(ExpressionGrammar, PrimaryRefusals) {
  // The message lists the functions in exactly this order, so adding or reordering one means
  // updating this string.
  const std::string names =
      "lower, upper, length, substring, trim, starts_with, ends_with, contains, concat, year, month, day, hour, "
      "truncate, coalesce, if_null, size, get, slice";
  // An integer too big for 64 bits is reported at the digits, so with a leading minus the offset
  // is 1; the magnitude is checked before the sign applies. Arity and unknown-function errors
  // point at the function name. Unknown names are refused when bare, whereas a dotted name such as
  // ns.foo is accepted. In "ns.1x(2)" the tokenizer cuts "1x" into 1 and x, leaving x over at byte
  // 4.
  const std::tuple<std::string_view, std::size_t, std::string> cases[] = {
      {"", 0, "expected a value or a name, got the end of the expression"},
      {"a +", 3, "expected a value or a name, got the end of the expression"},
      {"select", 0, "expected a value or a name, got the reserved word \"select\""},
      {"where x", 0, "expected a value or a name, got the reserved word \"where\""},
      {"<= 1", 0, "expected a value or a name, got \"<=\""},
      {"9223372036854775808", 0, "expected a whole number that fits in 64 bits, got 9223372036854775808"},
      {"-9223372036854775808", 1, "expected a whole number that fits in 64 bits, got 9223372036854775808"},
      {"lower(a, b)", 0, "expected lower to take exactly 1 argument(s), got 2 argument(s)"},
      {"concat()", 0, "expected concat to take at least 1 argument(s), got 0 argument(s)"},
      {"substring(s)", 0, "expected substring to take 2 to 3 arguments, got 1 argument(s)"},
      {"foo(1)", 0, "expected one of the functions " + names + ", got \"foo\""},
      {"decimal(10, 2)", 0, "expected one of the functions " + names + ", got \"decimal\""},
      {"lower(a,)", 8, "expected a value or a name, got \")\""},
      {"[1, 2,]", 6, "expected a value or a name, got \"]\""},
      {"{1 2}", 3, "expected \":\", got the number 2"},
      {"struct(1 as select)", 12, "expected a name, got the reserved word \"select\""},
      {"struct(1)", 8, "expected \"as\", got \")\""},
      {"ns.1x(2)", 4, "expected the end of the expression, got \"x\""},
      {"(a", 2, "expected \")\", got the end of the expression"},
      {"x = 1 = 2", 6, "expected the end of the expression, got \"=\""},
      {"a b c", 2, "expected the end of the expression, got \"b\""},
      {": 1", 2, "expected a name, got the number 1"},
  };
  for (const auto& [text, at, message] : cases) expect_refused(text, at, message);
}

TEST(ExpressionGrammar, Predicates) {
  // The first seven rows are paired by index with the codes array below, so they must keep their
  // order. Negated in, between, like and glob become a not around the plain predicate, while "is
  // not null" and "is not distinct from" keep their own form. In "x between 1 and 2 and y" the
  // first and belongs to between and the second joins two conditions.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a = b", "a = b"},
      {"a != b", "a <> b"},
      {"a <> b", "a <> b"},
      {"a < b", "a < b"},
      {"a <= b", "a <= b"},
      {"a > b", "a > b"},
      {"a >= b", "a >= b"},
      {"a + 1 > b * 2", "a + 1 > b * 2"},
      {"x IS NULL", "x is null"},
      {"x is not null", "x is not null"},
      {"x is distinct from y", "x is distinct from y"},
      {"x IS NOT DISTINCT FROM y + 1", "x is not distinct from y + 1"},
      {"x not in (1, 2)", "not x in (1, 2)"},
      {"not x in (1)", "not x in (1)"},
      {"x in (a or b, 1 + 2)", "x in (a or b, 1 + 2)"},
      {"x in ()", "x in ()"},
      {"x between 1 and 2 and y", "x between 1 and 2 and y"},
      {"x not between 1 and 5", "not x between 1 and 5"},
      {"name like 'a%'", "name like 'a%'"},
      {"name ilike 'a!%' escape '!'", "name ilike 'a!%' escape '!'"},
      {"name like 'a' escape 'é'", "name like 'a' escape 'é'"},
      {"p glob '*.csv'", "p glob '*.csv'"},
      {"p not glob '*.csv'", "not p glob '*.csv'"},
      {"p not like 'x'", "not p like 'x'"},
  };
  for (const auto& [text, printed] : cases) expect_reads(text, printed);
  // Entry i is the operator expected from cases[i]; NotEq appears twice because "!=" and "<>" are
  // the same operator.
  const Comparison codes[] = {Comparison::Eq, Comparison::NotEq, Comparison::NotEq, Comparison::Lt,
                              Comparison::LtEq, Comparison::Gt, Comparison::GtEq};
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(Term::parse(cases[i].first)->get<Term::Compare>()->op, codes[i]) << cases[i].first;
  }
  auto like = Term::parse("name ilike 'a!%' escape '!'");
  EXPECT_TRUE(like->get<Term::Like>()->case_insensitive);
  EXPECT_EQ(like->get<Term::Like>()->escape, U'!');
  // Both spellings of a negated in must build the same tree, not merely print alike.
  EXPECT_TRUE(Term::parse("not x in (1)").value() == Term::parse("x not in (1)").value());
  EXPECT_TRUE(Term::parse("x in ()")->get<Term::In>()->candidates.empty());

  // Comparisons do not chain, so a second operator is left over as unexpected input. "a == b"
  // fails at byte 3 because the tokenizer yields two equals signs. The escape is counted in
  // characters, so the two-byte é is accepted above while "ab" is refused here. When not is
  // followed by no known predicate, the error points back at the not.
  const std::tuple<std::string_view, std::size_t, std::string_view> refusals[] = {
      {"a == b", 3, "expected a value or a name, got \"=\""},
      {"a < b < c", 6, "expected the end of the expression, got \"<\""},
      {"x is 5", 5, "expected \"distinct\", got the number 5"},
      {"x is distinct y", 14, "expected \"from\", got \"y\""},
      {"x in (1,)", 8, "expected a value or a name, got \")\""},
      {"x in 1", 5, "expected \"(\", got the number 1"},
      {"x between 1 or 2", 12, "expected \"and\", got \"or\""},
      {"n like 'a' escape ''", 18, "expected exactly one escape character, got \"\""},
      {"n like 'a' escape 'ab'", 18, "expected exactly one escape character, got \"ab\""},
      {"n like 'a' escape 5", 18, "expected a one-character escape"},
      {"n like 'a' escape", 17, "expected a one-character escape"},
      {"p glob 'x' escape '!'", 11, "expected the end of the expression, got \"escape\""},
      {"x not 5", 2, "expected the end of the expression, got \"not\""},
  };
  for (const auto& [text, at, message] : refusals) expect_refused(text, at, message);
}

TEST(ExpressionGrammar, TypedLiteralsByFamily) {
  // A literal whose type is what the bare form would give drops its type name: float64 '2.5'
  // prints as 2.5. The precision picks the decimal width, so 10 digits give decimal64 and 5 give
  // decimal32, and '12.50' at scale 1 prints as 12.5. A type name with no text or null after it is
  // an ordinary column, as in "int64 is null".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"boolean 'true'", "true"},
      {"boolean 'false'", "false"},
      {"int8 '127'", "int8 '127'"},
      {"int8 '-5'", "int8 '-5'"},
      {"int8 '+5'", "int8 '5'"},
      {"uint8 '+7'", "uint8 '7'"},
      {"uint64 '18446744073709551615'", "uint64 '18446744073709551615'"},
      {"float32 'nan'", "float32 'nan'"},
      {"float64 '2.5'", "2.5"},
      {"float16 '-inf'", "float16 '-inf'"},
      {"decimal(10, 2) '1.50'", "decimal64(10,2) '1.50'"},
      {"decimal(5, 1) '12.50'", "decimal32(5,1) '12.5'"},
      {"utf8 'x'", "'x'"},
      {"binary '0aff'", "binary '0aff'"},
      {"int32 null", "int32 null"},
      {"utf8 NULL", "utf8 null"},
      {"date32 '2024-02-29'", "date32 '2024-02-29'"},
      {"uuid '67e55044-10b1-426f-9247-bb680e5fe0c8'", "uuid '67e55044-10b1-426f-9247-bb680e5fe0c8'"},
      {"cast(x as int64)", "cast(x as int64)"},
      {"TRY_CAST(x AS int64)", "try_cast(x as int64)"},
      {"cast(x as map<utf8, list<int64>>) = y",
       "cast(x as map(field(\"entries\",struct(field(\"key\",utf8,nullable=false,metadata={}),field(\"value\",serie("
       "field(\"item\",int64,nullable=true,metadata={})),nullable=true,metadata={})),nullable=false,metadata={}),keys_"
       "sorted=false)) = y"},
      {"cast(x as decimal(10, 2))", "cast(x as decimal64(10,2))"},
      {"case when a then 1 when b then 2 else 3 end", "case when a then 1 when b then 2 else 3 end"},
      {"case when a or b then x + 1 end", "case when a or b then x + 1 end"},
      {"int64 is null", "int64 is null"},
  };
  for (const auto& [text, printed] : cases) expect_reads(text, printed);
  auto nan = Term::parse("float32 'NaN'");
  ASSERT_TRUE(nan.ok()) << nan.error().display();
  // Compares the bit pattern because a NaN is unequal to itself as a float. 0x7fc00000 is the
  // usual quiet NaN.
  EXPECT_EQ(nan->get<Term::Literal>()->value.value.f32_bits(), std::optional<std::uint32_t>(0x7fc00000u));
  auto decimal = Term::parse("decimal(5, 1) '12.50'");
  EXPECT_EQ(decimal->get<Term::Literal>()->value.dtype.tag(), DataTypeTag::Decimal32);
  EXPECT_EQ(Term::parse("try_cast(x as int8)")->get<Term::Cast>()->mode, CastMode::Safe);

  // Text that does not suit its type is reported at the type name, not at the quote: "x = int8
  // '5.0'" points at 4. An unclosed type bracket is reported at its opening "<". The text in
  // boolean 'TRUE' is case-sensitive even though the keyword TRUE is not, and case needs when
  // directly after it.
  const std::tuple<std::string_view, std::size_t, std::string_view> refusals[] = {
      {"boolean 'TRUE'", 0, "expected `true` or `false`, got \"TRUE\""},
      {"x = int8 '5.0'", 4, "expected a whole number, got \"5.0\""},
      {"uint8 '-1'", 0, "expected a whole number that is not negative, got \"-1\""},
      {"float32 'x'", 0, "expected a floating-point number, got \"x\""},
      {"binary 'abc'", 0, "expected an even-length run of hex digits, got \"abc\""},
      {"decimal(5, 1) '12.55'", 0,
       "expected an exact decimal that fits the declared precision and scale, got \"12.55\""},
      {"struct(a: int8) 'x'", 8, "expected \"as\", got \":\""},
      {"variant 'x'", 0,
       "expected a datatype with a text literal form, got variant; build a nested constant with [], {}, or struct()"},
      {"cast(x, int64)", 6, "expected \"as\", got \",\""},
      {"cast x as int64", 5, "expected \"(\", got \"x\""},
      {"cast(x as map<utf8, int8)", 13, "expected a closing \">\""},
      {"cast(x as 5)", 10, "expected a datatype, got the number 5"},
      {"case x when 1 then 2 end", 5, "expected at least one `when` branch"},
      {"case end", 5, "expected at least one `when` branch"},
      {"case when a 1 end", 12, "expected \"then\", got the number 1"},
      {"case when a then 1", 18, "expected \"end\", got the end of the expression"},
  };
  for (const auto& [text, at, message] : refusals) expect_refused(text, at, message);
  // Well-formed digits that overflow the type. The offset is pinned here, but the wording is left
  // open.
  auto wide = Term::parse("int8 '128'");
  ASSERT_FALSE(wide.ok());
  EXPECT_NE(wide.error().display().find("at byte 0: "), std::string::npos) << wide.error().display();
  auto nested_literal = Term::parse("serie(int8) 'x'");
  ASSERT_FALSE(nested_literal.ok());
  EXPECT_TRUE(nested_literal.error().display().starts_with(
      "invalid expression expression at byte 0: expected a datatype with a text literal form, got serie("))
      << nested_literal.error().display();
  EXPECT_TRUE(nested_literal.error().display().ends_with("; build a nested constant with [], {}, or struct()"));
  auto unknown = Term::parse("cast(x as nosuchtype)");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().display().find("at byte 10: "), std::string::npos) << unknown.error().display();
}

TEST(ExpressionGrammar, PathSegments) {
  using Kind = FieldSegment::Kind;
  // The last column is the kind of the final segment. A whole number, even a negative one, is an
  // index and text is a key, while a computed value such as 1 + x is a predicate. After a dot,
  // numbers and reserved words serve as names but print quoted. "a.1.5" has a single segment after
  // a, named "1.5", because the tokenizer reads 1.5 as one number.
  const std::tuple<std::string_view, std::string_view, Kind> cases[] = {
      {"a[0]", "a[0]", Kind::Index},
      {"a[-1]", "a[-1]", Kind::Index},
      {"a[9223372036854775807]", "a[9223372036854775807]", Kind::Index},
      {"a[1:3]", "a[1:3]", Kind::Range},
      {"a[:3]", "a[:3]", Kind::Range},
      {"a[2:]", "a[2:]", Kind::Range},
      {"a[:]", "a[:]", Kind::Range},
      {"a['k']", "a['k']", Kind::Key},
      {"a[ascii 'k']", "a[ascii 'k']", Kind::Key},
      {"a[x > 1]", "a[x > 1]", Kind::Where},
      {"a[true]", "a[true]", Kind::Where},
      {"a[null]", "a[null]", Kind::Where},
      {"a[1 + x]", "a[1 + x]", Kind::Where},
      {"a[-x]", "a[-x]", Kind::Where},
      {"a.b.c", "a.b.c", Kind::Field},
      {"a.\"b c\"", "a.\"b c\"", Kind::Field},
      {"x.5", "x.\"5\"", Kind::Field},
      {"a.1.5", "a.\"1.5\"", Kind::Field},
      {"a.select", "a.\"select\"", Kind::Field},
  };
  for (const auto& [text, printed, kind] : cases) {
    expect_reads(text, printed);
    auto term = Term::parse(text);
    ASSERT_EQ(term->kind(), Term::Kind::Path) << text;
    EXPECT_EQ(term->get<Term::Path>()->segments.items().back().kind, kind) << text;
  }
  // The leading column counts as a segment too.
  EXPECT_EQ(Term::parse("a.b.c")->get<Term::Path>()->segments.size(), 3u);
  // A path must start at a column, so steps taken from a computed value turn into nested get
  // calls, with a field name passed as text.
  expect_reads("lower(x).b", "get(lower(x), 'b')");
  expect_reads("(a + 1)[0]", "get(a + 1, 0)");
  expect_reads("a.b[0] + 1", "a.b[0] + 1");
  expect_reads("items[price > 10 and qty < 5].name", "items[price > 10 and qty < 5].name");
  // A predicate opening with a parameter is written in parentheses, which
  // keeps it from reading as a range.
  expect_reads("a[(:p) is not null]", "a[(:p is not null)]");
  // This one already prints with an opening parenthesis, so no extra pair is added; the row for
  // "(:p and x) or y" loses its inner pair and gains an outer one.
  expect_reads("a[(:p + 1) * 2 > x]", "a[(:p + 1) * 2 > x]");
  expect_reads("a[(:p or x) and y]", "a[(:p or x) and y]");
  expect_reads("a[(:p and x) or y]", "a[(:p and x or y)]");
  // A colon right after the bracket starts a range, so p is refused where an upper bound or "]"
  // could stand.
  expect_refused("a[:p]", 3, "expected \"]\", got \"p\"");

  // Bad positions are reported at the first byte inside the bracket, including the sign. "a[1"
  // also points at the 1 and not at the missing bracket, unlike "a['k' x", which fails at the x.
  const std::tuple<std::string_view, std::size_t, std::string_view> refusals[] = {
      {"a[1.5]", 2, "expected a whole serie position, a text key, or a predicate, got 1.5"},
      {"a[-1.5]", 2, "expected a whole serie position, a text key, or a predicate, got -1.5"},
      {"a[1", 2, "expected a whole serie position, a text key, or a predicate, got 1"},
      {"a[9223372036854775808]", 2, "expected a serie position that fits in 64 bits, got 9223372036854775808"},
      {"a[-9223372036854775808]", 2, "expected a serie position that fits in 64 bits, got 9223372036854775808"},
      {"(a + 1)[x > 1]", 7,
       "expected a column path before a predicate segment, got a computed value; a predicate keeps the elements of "
       "the serie a column holds"},
      {"a.'b'", 2, "expected a segment name, got the text \"b\""},
      {"a.", 2, "expected a segment name, got the end of the expression"},
      {"a[0", 2, "expected a whole serie position, a text key, or a predicate, got 0"},
      {"a['k' x", 6, "expected \"]\", got \"x\""},
  };
  for (const auto& [text, at, message] : refusals) expect_refused(text, at, message);
}

TEST(ExpressionGrammar, FromValue) {
  // A text scalar is parsed as an expression and can therefore fail, instead of becoming a text
  // literal. Other scalars become literals that keep their type: the 32-bit 3 prints as int32 '3',
  // because a bare 3 would read back as int64.
  EXPECT_TRUE(Term::from_value(Scalar::utf8("x > 1")).value() == Term::parse("x > 1").value());
  EXPECT_FALSE(Term::from_value(Scalar::utf8("x >")).ok());
  EXPECT_EQ(Term::from_value(Scalar::i32(3))->display(), "int32 '3'");
  EXPECT_EQ(Term::from_value(Scalar())->display(), "null");
}

}  // namespace parser_cases
}  // namespace
}  // namespace tessmar
