/*
 * Builds terms with the factories, writes them as JSON and compares exact text, then reads
 * documents back and compares terms. Successful reads are checked by term equality, refusals by
 * the full message and its position. Two readers are exercised: Term::from_json takes a whole
 * document and checks the budget, while term_json::deserialize reads one term at an offset and
 * leaves the budget alone. The small helpers turn patterns into documents and errors into text, so
 * that the tables can hold plain strings.
 */
#include "expression/term_json.h"

#include <gtest/gtest.h>

#include "datatype/datatype_id.h"
#include "expression/term.h"
#include "expression/user.h"

namespace tessmar {
namespace {
namespace json_cases {

Term col(std::string_view name) { return Term::column(name); }
// The literal carries the data type int64, so it is written with both a dtype and a value of type
// i64.
Term i64(std::int64_t v) { return Term::literal(Scalar::i64(v)); }

// The JSON reader's own text of a failure, position included.
std::string json_failure(const Error& error) {
  // Errors of another kind, such as one from the budget, come back with a prefix, so they cannot
  // match a message that a test expects from the JSON reader.
  const auto* json = std::get_if<err::Json>(&error.payload());
  return json != nullptr ? json->error.display() : "not a JSON error: " + error.display();
}

// A document that reads gives "read " and its canonical text, so a table row that expects a
// refusal fails with the term that was accepted.
std::string read_failure(std::string_view text) {
  Result<Term> read = Term::from_json(text);
  if (read.ok()) return "read " + read->display();
  return json_failure(read.error());
}

// The smallest term used as a filler; it is an object itself and so counts as one level of
// nesting.
constexpr std::string_view kA = R"({"parameter":"a"})";

// Replaces every capital A, inside strings too, so a pattern can hold no other capital A. For
// example {"in":[A]} becomes {"in":[{"parameter":"a"}]}.
std::string with_a(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == 'A') {
      out += kA;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(TermJsonTest, Written) {
  EXPECT_EQ(col("a").to_json().value(), R"({"path":[{"field":"a"}]})");
  EXPECT_EQ(Term::like(col("a"), Term::parameter("p")).to_json().value(),
            R"({"like":{"value":{"path":[{"field":"a"}]},"pattern":{"parameter":"p"},"case_insensitive":false,"escape":null}})");
  // The missing else branch is written as an explicit null instead of dropping the key.
  const Term no_otherwise =
      Term::make(Term::Case{SharedArray<TermPair>({TermPair{col("c"), i64(1)}}), std::nullopt});
  EXPECT_EQ(no_otherwise.to_json().value(),
            R"({"case":{"branches":[[{"path":[{"field":"c"}]},{"literal":{"dtype":{"type":"int64"},"value":{"type":"i64","value":1}}}]],"otherwise":null}})");
  // Reading that null has to give back an empty optional, not a null literal, or the two terms
  // would differ.
  EXPECT_EQ(Term::from_json(*no_otherwise.to_json()).value(), no_otherwise);
  // The three builders extend one path, so the document holds a single path of four segments and
  // no nested terms.
  const Term steps = Term::slice(Term::at(Term::child(col("a"), "b"), -1), std::nullopt, 3);
  EXPECT_EQ(steps.to_json().value(),
            R"({"path":[{"field":"a"},{"field":"b"},{"index":-1},{"range":{"start":null,"end":3}}]})");
  // Escapes: the quote, the backslash, the short controls, other controls as
  // \u00XX; DEL and non-ASCII text raw.
  EXPECT_EQ(Term::parameter("q\"\\\n\x01\x7f\xc3\xa9").to_json().value(),
            "{\"parameter\":\"q\\\"\\\\\\n\\u0001\x7f\xc3\xa9\"}");
  // A cast is an array whose places carry the meaning: value, data type, mode. A like, above, is
  // an object with named keys.
  const Term cast = Term::make(Term::Cast{col("a"), DataType(DataTypeTag::Int32), CastMode::Safe});
  EXPECT_EQ(cast.to_json().value(), R"({"cast":[{"path":[{"field":"a"}]},{"type":"int32"},"safe"]})");
  // The user function's name stands in an object of its own, and the arguments in an inner array,
  // so the outer array has two elements however many arguments there are.
  const Term user = Term::make(Term::Function{FunctionRef::of_user("ns.f"), SharedArray<Term>({col("a")})});
  EXPECT_EQ(user.to_json().value(), R"({"function":[{"user":"ns.f"},[{"path":[{"field":"a"}]}]]})");
}

TEST(TermJsonTest, InvalidDataTypesAreNotWritten) {
  // The unchecked factory is needed to get hold of a data type that fails validation. The
  // assertion below proves this premise; without it the refusals would show nothing.
  const DataType bad = DataType::decimal_unchecked(DataTypeTag::Decimal64, 0, 0);
  ASSERT_FALSE(bad.validate().ok());
  const Term cast = Term::make(Term::Cast{col("a"), bad, CastMode::Strict});
  const Term literal = Term::literal(TypedLiteral{Scalar(), bad});
  // In the second term the bad literal follows a good operand. A writer working from left to right
  // has already produced text when it meets the bad type, and that text must not stay in the
  // output.
  for (const Term& term : {cast, Term::all({col("b"), literal})}) {
    Result<std::string> json = term.to_json();
    ASSERT_FALSE(json.ok());
    EXPECT_TRUE(std::holds_alternative<err::Json>(json.error().payload())) << json.error().display();
    // Stands for the unfinished text of a surrounding document, which a refused term has to leave
    // exactly as it was.
    std::string document = "[1,";
    EXPECT_FALSE(term_json::serialize(term, document).ok());
    EXPECT_EQ(document, "[1,");
  }
}

TEST(TermJsonTest, ReadingForms) {
  struct Case {
    std::string text;
    Term term;
  };
  // Equal to what the filler document reads as, so it stands on the expected side wherever a
  // pattern has A.
  const Term a = Term::parameter("a");
  // Different spellings of the same term. An operator is a string or an object of that one key
  // holding null. Named contents are an object with keys in any order, unknown ones skipped, or an
  // array in key order: {"like":[A,A,false,"!"]} gives value, pattern, case_insensitive and
  // escape. A missing optional key reads like null, and user function names are folded to lower
  // case.
  const Case cases[] = {
      {R"({"list":[{"parameter":"a"}]})", Term::make(Term::Serie{SharedArray<Term>({a})})},
      {with_a(R"({"compare":[A,"eq",A]})"), Term::compare(a, Comparison::Eq, a)},
      {with_a(R"({"compare":[A,{"eq":null},A]})"), Term::compare(a, Comparison::Eq, a)},
      {with_a(R"({"arithmetic":[A,{"rem":null},A]})"), Term::make(Term::Arithmetic{a, a, ArithmeticOp::Remainder})},
      {with_a(R"({"like":{"pattern":A,"case_insensitive":true,"value":A,"extra":[1,{"x":2}]}})"), Term::ilike(a, a)},
      {with_a(R"({"like":[A,A,false,"!"]})"), Term::make(Term::Like{a, a, U'!', false})},
      {with_a(R"({"like":{"value":A,"pattern":A,"case_insensitive":false,"escape":"\u00e9"}})"),
       Term::make(Term::Like{a, a, U'\u00e9', false})},
      {with_a(R"({"case":{"branches":[[A,A]]}})"),
       Term::make(Term::Case{SharedArray<TermPair>({TermPair{a, a}}), std::nullopt})},
      {with_a(R"({"case":[[[A,A]],A]})"), Term::make(Term::Case{SharedArray<TermPair>({TermPair{a, a}}), a})},
      {with_a(R"({"function":[{"user":"NS.Fn"},[A]]})"),
       Term::make(Term::Function{FunctionRef::of_user("ns.fn"), SharedArray<Term>({a})})},
      {with_a(R"({"function":[{"lower":null},[A]]})"),
       Term::make(Term::Function{FunctionRef::of(GrammarFunction::Lower), SharedArray<Term>({a})})},
      {R"({"path":[{"field":"a"},{"range":{"end":2,"junk":true}},{"range":[null,null]}]})",
       Term::slice(Term::slice(col("a"), std::nullopt, 2), std::nullopt, std::nullopt)},
      {R"({"path":[{"field":"s"},{"key":{"value":{"type":"string","value":"k"},"dtype":{"type":"string"},"x":0}}]})",
       Term::path(col("s"), FieldSegment::key(TypedLiteral{Scalar::utf8("k"), DataType(DataTypeTag::Utf8String)}))
           .value()},
      {"  {\"and\" : [ ] }\n", Term::make(Term::And{})},
      {R"({"path":[]})", Term::make(Term::Path{})},
  };
  for (const Case& c : cases) {
    Result<Term> read = Term::from_json(c.text);
    // Has to stop the test, since the next line dereferences the result.
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().display();
    EXPECT_EQ(*read, c.term) << c.text << " read as " << read->display();
  }
  // A serie read under "list" is written back as "serie".
  EXPECT_EQ(Term::from_json(R"({"list":[]})")->to_json().value(), R"({"serie":[]})");
}

TEST(TermJsonTest, Refusals) {
  struct Case {
    std::string text;
    std::string message;
    std::string at;  // the failure stands at the last occurrence of this text
  };
  // The order is part of the message, and both `list` and `serie` are named because the reader
  // takes either.
  const std::string kinds =
      "one of `literal`, `path`, `parameter`, `and`, `or`, `not`, `compare`, `in`, `between`, `is_null`, "
      "`is_not_null`, `like`, `glob`, `arithmetic`, `negate`, `function`, `cast`, `case`, `struct`, `list`, "
      "`serie`, `map`";
  // The messages follow the reader's steps. In {"compare":[A,"eq"]} the closing bracket stands
  // where element 2 should begin, hence "invalid length 2"; the count "with 3 elements" is added
  // only when the expectation contains " variant ", so a pair's "a tuple of size 2" goes without
  // it. A missing field is reported at the closing brace of its object, a duplicate one at its
  // second key.
  const Case cases[] = {
      {R"({"nope":1})", "unknown variant `nope`, expected " + kinds, "\"nope\""},
      {R"({"path":[{"fiel":"a"}]})",
       "unknown variant `fiel`, expected one of `field`, `index`, `key`, `range`, `where`", "\"fiel\""},
      {with_a(R"({"compare":[A,"eqq",A]})"),
       "unknown variant `eqq`, expected one of `eq`, `not_eq`, `lt`, `lt_eq`, `gt`, `gt_eq`, `is_distinct_from`, "
       "`is_not_distinct_from`",
       "\"eqq\""},
      {with_a(R"({"arithmetic":[A,"plus",A]})"),
       "unknown variant `plus`, expected one of `add`, `sub`, `mul`, `div`, `rem`", "\"plus\""},
      {R"({"function":["lowr",[]]})",
       "unknown variant `lowr`, expected one of `lower`, `upper`, `length`, `substring`, `trim`, `starts_with`, "
       "`ends_with`, `contains`, `concat`, `year`, `month`, `day`, `hour`, `truncate`, `coalesce`, `if_null`, "
       "`size`, `get`, `slice`, `user`",
       "\"lowr\""},
      {with_a(R"({"cast":[A,{"type":"int64"},"loose"]})"), "unknown variant `loose`, expected `strict` or `safe`",
       "\"loose\""},
      {with_a(R"({"compare":[A,"eq"]})"), "invalid length 2, expected tuple variant Term::Compare with 3 elements",
       "]"},
      {with_a(R"({"in":[A]})"), "invalid length 1, expected tuple variant Term::In with 2 elements", "]"},
      {with_a(R"({"function":[]})"), "invalid length 0, expected tuple variant Term::Function with 2 elements",
       "]"},
      {with_a(R"({"like":[A,A,true]})"), "invalid length 3, expected struct variant Term::Like with 4 elements",
       "]"},
      {with_a(R"({"case":[[]]})"), "invalid length 1, expected struct variant Term::Case with 2 elements", "]}"},
      {R"({"path":[{"range":[1]}]})",
       "invalid length 1, expected struct variant FieldSegment::Range with 2 elements", "]}]}"},
      {with_a(R"({"like":{"value":A,"pattern":A}})"), "missing field `case_insensitive`", "}}"},
      {R"({"case":{"otherwise":null}})", "missing field `branches`", "}}"},
      {with_a(R"({"like":{"value":A,"value":A}})"), "duplicate field `value`", "\"value\""},
      {R"({"compare":5})", "invalid type: integer `5`, expected tuple variant Term::Compare", "5"},
      {R"({"like":"x"})", "invalid type: string \"x\", expected struct variant Term::Like", "\"x\""},
      {R"({"and":{}})", "invalid type: map, expected a sequence", "{}"},
      {R"({"path":{"field":"a"}})", "invalid type: map, expected a sequence", "{\"field"},
      {with_a(R"({"case":{"branches":[[A]]}})"), "invalid length 1, expected a tuple of size 2", "]]"},
      {with_a(R"({"map":[A]})"), "invalid type: map, expected a tuple of size 2", "{\"parameter"},
      {R"("compare")", "invalid type: unit variant, expected tuple variant", "\"compare"},
      {R"({"not":"literal"})", "invalid type: unit variant, expected newtype variant", "\"literal"},
      {R"({"not":"like"})", "invalid type: unit variant, expected struct variant", "\"like"},
      {R"({"path":["range"]})", "invalid type: unit variant, expected struct variant", "\"range"},
      {with_a(R"({"glob":[A,A,A]})"), "trailing characters", ",{"},
      {with_a(R"(A x)"), "trailing characters", "x"},
      {with_a(R"({"parameter":"a","x":1})"), "expected `}`", ","},
      {R"({})", "expected value", "}"},
      {R"({"function":[{"user":"nodot"},[]]})",
       "expected a function spelled `namespace.name`, got \"nodot\"", "{\"user"},
      {R"({"function":[{"user":"ns.2x"},[]]})",
       "expected an identifier as the function name, got \"2x\"", "{\"user"},
      {with_a(R"({"like":[A,A,false,"ab"]})"), "invalid value: string \"ab\", expected a character", "\"ab"},
      {R"({"path":[{"index":1.5}]})", "invalid type: floating point `1.5`, expected i64", "1.5"},
      {R"({"path":[{"index":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64", "9"},
  };
  for (const Case& c : cases) {
    // The last occurrence is taken because the telling text often appears earlier too, as with
    // brackets or a repeated key.
    const std::size_t at = c.text.rfind(c.at);
    // A row whose marker is not in its text would otherwise pass npos on, and npos + 1 wraps to
    // column 0.
    ASSERT_NE(at, std::string::npos) << c.text;
    EXPECT_EQ(read_failure(c.text), c.message + " at line 1 column " + std::to_string(at + 1)) << c.text;
  }
  // Positions count lines.
  EXPECT_EQ(read_failure("{\n  \"nope\": 1}"), "unknown variant `nope`, expected " + kinds + " at line 2 column 3");
  // A literal's own reader places its failures in the whole document.
  EXPECT_EQ(read_failure(R"({"literal":{"dtype":{"type":"int64"}}})").substr(0, 23), "missing field `value` a");
}

// With 2 this gives {"not":{"not":{"parameter":"a"}}}. The parameter adds a level, so n negations
// make n + 1 open objects and a term of depth n + 1.
std::string nested_nots(std::size_t nots) {
  std::string text;
  for (std::size_t i = 0; i < nots; ++i) text += R"({"not":)";
  text += kA;
  // Closes the negations only; the filler brings its own brace.
  text += std::string(nots, '}');
  return text;
}

TEST(TermJsonTest, NestingAndBudget) {
  // 126 negations around a parameter: 127 levels, read by the embedded
  // reader; one more level is refused while reading.
  std::string deep = nested_nots(126);
  // The offset goes in as the start and comes out just past the term, so it must be set back to 0
  // before each further read.
  std::size_t offset = 0;
  Result<Term> read = term_json::deserialize(deep, offset);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->depth(), 127u);
  // The term fills the document, so the offset has to end at its size.
  EXPECT_EQ(offset, deep.size());
  Result<Term> whole = Term::from_json(deep);
  ASSERT_FALSE(whole.ok());
  // The nesting is legal JSON here and the refusal comes from the budget, so the error is compared
  // through its own display and not through json_failure.
  EXPECT_EQ(whole.error().display(),
            "invalid expression expression at byte 0: expected nesting within the hard limit of 32, got 127");
  // 127 negations and the parameter open 128 objects, one more than kMaxNesting.
  const std::string deeper = nested_nots(127);
  offset = 0;
  Result<Term> refused = term_json::deserialize(deeper, offset);
  ASSERT_FALSE(refused.ok());
  // The 24 characters are the message without its position.
  EXPECT_EQ(json_failure(refused.error()).substr(0, 24), "recursion limit exceeded");
  // Past the budget, within the levels: only `from_json` refuses it.
  offset = 0;
  // 41 levels lie between the two limits: above the 32 of the budget, below the 127 of the reader.
  EXPECT_TRUE(term_json::deserialize(nested_nots(40), offset).ok());
  EXPECT_FALSE(Term::from_json(nested_nots(40)).ok());
  // 31 negations and the parameter make exactly 32 levels, the deepest term the budget lets
  // through.
  EXPECT_TRUE(Term::from_json(nested_nots(31)).ok());
}

// Every cut of a document is refused with a JSON error, never read past its
// end; only the whole document reads.
TEST(TermJsonTest, EveryPrefixIsRefused) {
  // Mixes escaped quotes, nulls, numbers, nested arrays, keywords and a character of two bytes, so
  // that the cuts fall inside many kinds of token.
  const Term term = Term::all(
      {Term::make(Term::Like{col("a"), Term::literal(Scalar::utf8("x\"%")), U'!', false}),
       Term::make(Term::Case{SharedArray<TermPair>({TermPair{Term::slice(col("s"), 1, std::nullopt), i64(1)}}),
                             std::nullopt}),
       Term::make(Term::Function{FunctionRef::of_user("ns.f"), SharedArray<Term>({Term::parameter("p\u00e9")})}),
       Term::make(Term::Cast{col("c"), DataType(DataTypeTag::Int32), CastMode::Safe})});
  const std::string json = term.to_json().value();
  // Starts at the empty document and counts bytes, so one cut also splits the two-byte character.
  for (std::size_t n = 0; n < json.size(); ++n) {
    Result<Term> read = Term::from_json(std::string_view(json).substr(0, n));
    ASSERT_FALSE(read.ok()) << n;
    // The kind of error matters as well: a cut must be reported as bad JSON and not by a later
    // check of the term.
    EXPECT_TRUE(std::holds_alternative<err::Json>(read.error().payload())) << n << ": " << read.error().display();
  }
  // Shows that the refusals above come from the cuts and not from the term itself.
  EXPECT_EQ(Term::from_json(json).value(), term);
}

TEST(TermJsonTest, WriteVerbs) {
  // The texts keep their quotes because the reader expects a JSON string.
  const std::pair<const char*, WriteVerb> verbs[] = {{"\"insert\"", WriteVerb::InsertInto},
                                                      {"\"overwrite\"", WriteVerb::InsertOverwrite},
                                                      {"\"upsert\"", WriteVerb::UpsertInto},
                                                      {"\"delete\"", WriteVerb::DeleteFrom}};
  for (const auto& [text, verb] : verbs) {
    std::size_t offset = 0;
    EXPECT_EQ(term_json::read_write_verb(text, offset).value(), verb);
    // The name comes without quotes; adding them must give the very text that was read, which ties
    // the two directions together.
    EXPECT_EQ("\"" + std::string(term_json::write_verb_name(verb)) + "\"", text);
  }
  std::size_t offset = 0;
  // Verbs are matched by exact case, so a capital letter makes the name unknown.
  Result<WriteVerb> refused = term_json::read_write_verb("\"Insert\"", offset);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(json_failure(refused.error()),
            "unknown variant `Insert`, expected one of `insert`, `overwrite`, `upsert`, `delete` at line 1 column 1");
}

TEST(UserNameTest, QualifiedNames) {
  // The second column is the folded name or the whole error text. "a.b.c" is split at its first
  // dot: "a" passes as the namespace and "b.c" is refused as the name.
  const std::pair<std::string_view, std::string> cases[] = {
      {"NS.Fn", "ns.fn"},
      {"_a.b_2", "_a.b_2"},
      {"a.b.c", "invalid record value at $.function: expected an identifier as the function name, got \"b.c\""},
      {"nodot", "invalid record value at $.function: expected a function spelled `namespace.name`, got \"nodot\""},
      {".f", "invalid record value at $.function: expected an identifier as the function namespace, got \"\""},
      {"1a.f", "invalid record value at $.function: expected an identifier as the function namespace, got \"1a\""},
  };
  for (const auto& [text, expected] : cases) {
    Result<std::string> name = expression::user::parse_qualified_name(text);
    EXPECT_EQ(name.ok() ? *name : name.error().display(), expected) << text;
  }
}

TEST(TermJsonTest, EveryKindReadsBackEqual) {
  const Term a = col("a");
  // Covers the optional and empty parts besides the kinds: an in without choices, a user function
  // without arguments, a null literal, a like with an escape character.
  const std::vector<Term> terms = {
      i64(-7), Term::literal(Scalar::utf8("it's")), Term::literal(Scalar()),
      Term::literal(TypedLiteral{Scalar::i32(5), DataType(DataTypeTag::Int32)}),
      Term::literal(Scalar::serie({Scalar::i64(1), Scalar::i64(2)})),
      Term::path(Term::child(a, "b"), FieldSegment::where(Term::compare(col("x"), Comparison::Gt, i64(1)))).value(),
      Term::path(a, FieldSegment::key(Scalar::utf8("k"))).value(), Term::parameter("p"),
      Term::all({a, col("b")}), Term::any({a, col("b")}), Term::not_(a),
      Term::compare(a, Comparison::IsNotDistinctFrom, i64(1)),
      Term::make(Term::In{a, SharedArray<Term>({i64(1), i64(2)})}), Term::make(Term::In{a, {}}),
      Term::make(Term::Between{a, i64(1), i64(2)}), Term::make(Term::IsNull{a}), Term::make(Term::IsNotNull{a}),
      Term::make(Term::Like{a, Term::literal(Scalar::utf8("x!%")), U'!', true}),
      Term::make(Term::Glob{a, Term::literal(Scalar::utf8("*.csv"))}),
      Term::make(Term::Arithmetic{a, i64(2), ArithmeticOp::Division}), Term::make(Term::Negate{a}),
      Term::call2(FunctionRef::of(GrammarFunction::Coalesce), a, i64(0)),
      Term::make(Term::Function{FunctionRef::of_user("ns.f"), {}}),
      Term::make(Term::Cast{a, DataType(DataTypeTag::Float64), CastMode::Strict}),
      Term::make(Term::Case{SharedArray<TermPair>({TermPair{a, i64(1)}}), i64(0)}),
      Term::make(Term::Struct{SharedArray<TermField>({TermField{"x y", a}})}),
      Term::make(Term::Serie{SharedArray<Term>({a})}),
      Term::make(Term::Map{SharedArray<TermPair>({TermPair{Term::literal(Scalar::utf8("k")), a}})}),
  };
  for (const Term& term : terms) {
    Result<std::string> json = term.to_json();
    ASSERT_TRUE(json.ok()) << term.display() << ": " << json.error().display();
    Result<Term> read = Term::from_json(*json);
    ASSERT_TRUE(read.ok()) << *json << ": " << read.error().display();
    // Equality includes the data types of literals, so an int32 5 that came back as an int64 would
    // fail here.
    EXPECT_EQ(*read, term) << *json;
    // The embedded writer appends to what is there.
    std::string document = "[";
    ASSERT_TRUE(term_json::serialize(term, document).ok());
    EXPECT_EQ(document, "[" + *json);
  }
}

}  // namespace json_cases
}  // namespace
}  // namespace tessmar
