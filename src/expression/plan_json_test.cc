/*
 * Pins the JSON documents of plans and expressions from both sides: the exact text written, and
 * what reading accepts, refuses and says when it refuses. Most plans are made by parsing a
 * statement, so a document is compared with the plan that its statement spells. The JSON of a term
 * is taken from the term's own writer, which keeps the layout of terms out of the expectations.
 * Long inputs for the nesting and budget limits are built in loops, with sizes chosen to fall just
 * on either side of a limit or to fail at one particular check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "expression/plan.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "metadata/metadata.h"
#include "parser/datatype_text.h"

namespace tessmar::expression {
namespace {

// Calls value() without a check, so the text has to be a term that parses and can be written.
std::string term_doc(std::string_view text) { return Term::parse(text).value().to_json().value(); }

// Gives "read" for a success, so a comparison with an expected message fails with readable text
// and error() is not asked of a result that has none.
std::string failure(const Result<Plan>& read) { return read.ok() ? "read" : read.error().display(); }
std::string failure(const Result<Expression>& read) { return read.ok() ? "read" : read.error().display(); }

// Reads back equal, and writes the same document again.
void expect_round_trip(const Plan& plan, const std::string& label) {
  // An ASSERT here leaves only this helper, so a loop that calls it goes on to its next case. The
  // streamed error text is evaluated only when the assertion fails, which is why error() may stand
  // there.
  const Result<std::string> text = plan.to_json();
  ASSERT_TRUE(text.ok()) << label << ": " << text.error().display();
  const Result<Plan> back = Plan::from_json(*text);
  ASSERT_TRUE(back.ok()) << label << ": " << *text << ": " << back.error().display();
  EXPECT_EQ(*back, plan) << label << ": " << *text;
  // Equality of plans says nothing about layout; comparing the second text with the first does.
  EXPECT_EQ(back->to_json().value(), *text) << label;
}

TEST(PlanDocuments, EveryStatementShapeReadsBackEqual) {
  // Each statement brings in a part of the document that the others may lack: a url or a name as
  // location, properties, a nested source, each write verb, excluded names. The counts `limit 0`
  // and `offset 0` hold that a zero is kept and not taken for a missing count.
  const char* const statements[] = {
      "select a, b from t where x > 1 order by a desc nulls first, b nulls first limit 10 offset 5",
      "from 's3://bucket/prefix/' with (safe = 'true', k = 'v') limit 0",
      "from db.events with (safe = 'true')",
      "create t",
      "create t with (k = 'v')",
      "create table t (a int32 not null, b utf8)",
      "create (a int32)",
      "from (from (select a from t) where a > 0) offset 0",
      "upsert into t on (id, j as i) select * from s",
      "upsert by (k)",
      "delete from t where x = 1",
      "insert overwrite t select a where a > 0",
      "insert into select * from s",
      "select * exclude (a, \"b c\") where false",
      "select cast(b as int64) as y, m['k'], a + 1 where a in (1, 2) and b like 'x%'",
  };
  for (const char* statement : statements) {
    const Result<Plan> plan = Plan::parse(statement);
    ASSERT_TRUE(plan.ok()) << statement << ": " << plan.error().display();
    expect_round_trip(*plan, statement);
  }
  // What no statement spells: root metadata and fully declared projections.
  Plan declared = Plan::parse("create t (a int32)").value();
  // The value is a control character and the second key lies outside ASCII, so one needs an escape
  // and the other does not.
  declared.root_metadata = FieldMetadata::from_pairs({{"k", "v"}, {"\u00e9", "\x01"}}).value();
  // All five fields of a projection are set on this one, so each of them is written and read.
  // Nullable is false because that is the value a writer could drop by mistake; the column `z`
  // next to it covers a projection of a term alone.
  Projection full = Projection::aliased(Term::parse("x + 1").value(), "y");
  full.dtype = tessmar::parser::parse_datatype("int64").value();
  full.nullable = false;
  full.metadata = FieldMetadata::from_pairs({{"k", "v"}}).value();
  declared.selector = Selector({full, Projection::of_column("z")});
  expect_round_trip(declared, "declared");
  EXPECT_NE(declared.to_json()->find(R"("root_metadata":{"k":"v","é":"\u0001"})"), std::string::npos);
}

TEST(PlanDocuments, WritesCompactlyInFieldOrderLeavingEmptyFieldsOut) {
  const std::string key = term_doc("k");
  // The documents are std::string because some are joined at run time with the JSON of the term k.
  const struct {
    const char* statement;
    std::string document;
  } cases[] = {
      {"select *", "{}"},
      {"from db.events with (safe = 'true') order by k desc limit 10",
       R"({"from":{"target":{"location":{"parts":["db","events"]},"properties":[["safe","true"]]}},"order_by":[{"term":)" +
           key + R"(,"descending":true}],"limit":10})"},
      {"limit 0", R"({"limit":0})"},
      {"order by k", R"({"order_by":[{"term":)" + key + "}]}"},
      {"where false", R"({"filter":)" + term_doc("false") + "}"},
      {"select * exclude (a)", R"({"selector":{"exclude":["a"]}})"},
      {"create t", R"({"create":{"location":{"parts":["t"]}},"schema":{}})"},
      {"upsert into t on (k)",
       R"({"write":{"verb":"upsert","target":{"location":{"parts":["t"]}},"merge_by":{"projections":[{"term":)" +
           key + "}]}}}"},
      {"delete from t", R"({"write":{"verb":"delete","target":{"location":{"parts":["t"]}}}})"},
  };
  // Whole texts are compared, so a change in field order, spacing or omitted fields shows up here
  // even if reading would still accept it.
  for (const auto& c : cases) {
    const Plan plan = Plan::parse(c.statement).value();
    EXPECT_EQ(plan.to_json().value(), c.document) << c.statement;
  }
  EXPECT_EQ(Plan::empty().to_json().value(), "{}");

  // An always-true where is left out and reads back as the literal true.
  Plan empty_and = Plan::empty();
  // A conjunction of no terms holds for every row, which makes it a filter that is always true
  // without being the literal.
  empty_and.filter = Term::make(Term::And{SharedArray<Term>(std::vector<Term>{})});
  EXPECT_EQ(empty_and.to_json().value(), "{}");
  EXPECT_EQ(Plan::from_json(*empty_and.to_json()).value(), Plan::empty());

  // Excluded names alone are no merge keys: not written, lost on reading.
  Plan merged = Plan::parse("insert into t").value();
  // The plan holds its write through a pointer to const, so the write is replaced by a changed
  // copy instead of being altered in place.
  merged.write = std::make_shared<const Write>(merged.write->with_merge_by(Selector({}, {"a"})));
  EXPECT_EQ(merged.to_json().value(), R"({"write":{"verb":"insert","target":{"location":{"parts":["t"]}}}})");
  EXPECT_TRUE(Plan::from_json(*merged.to_json())->write->merge_by.is_all());
}

TEST(PlanDocuments, ReadsArrayFormsDefaultsAndNulls) {
  const std::string key = term_doc("k");
  const std::string gt = term_doc("a > 1");
  // Array forms go by field position. In `[null,null,{},null,{},{"target":...}]` the values are
  // create, schema, root_metadata, write, selector and from; positions 2 and 4 hold `{}` because
  // those two fields take no null. In the longest array the last two values, 4 and 2, are limit
  // and offset.
  const struct {
    std::string document;
    const char* statement;
  } cases[] = {
      {"{}", "select *"},
      {" [ ] \n", "select *"},
      {R"({"create":null,"schema":null,"write":null,"from":null,"limit":null,"offset":null})", "select *"},
      {R"([null,null,{},null,{},{"target":[{"parts":["t"]}]}])", "from t"},
      {R"([null,null,{},null,[[[)" + key + R"(,"x"]]],null,)" + gt + R"(,[[)" + key + R"(,true,true]],4,2])",
       "select k as x where a > 1 order by k desc nulls first limit 4 offset 2"},
      {R"({"write":["upsert",[{"parts":["t"]},[["a","b"]]],[[[)" + key + R"(]]]]})",
       "upsert into t with (a = 'b') on (k)"},
      {R"({"write":{"verb":{"delete":null}}})", "delete from"},
      {R"({"order_by":[{"term":)" + key + R"(,"descending":false,"nulls_first":false}]})", "order by k"},
      {R"({"selector":{"projections":[{"term":)" + key + R"(,"alias":null,"dtype":null,"nullable":null}]}})",
       "select k"},
      {R"({"from":{"plan":{"from":{"plan":{"limit":1}}}}})", "from (from (limit 1))"},
      // Unknown keys, whatever their values and however often given.
      {R"({"comment":{"limit":"x"},"limit":3,"comment":[1,{"a":null}]})", "limit 3"},
  };
  for (const auto& c : cases) {
    const Result<Plan> read = Plan::from_json(c.document);
    ASSERT_TRUE(read.ok()) << c.document << ": " << read.error().display();
    // The expected side comes from the statement parser, so these cases also hold that both
    // readers agree on defaults.
    EXPECT_EQ(*read, Plan::parse(c.statement).value()) << c.document;
  }
  // The default filter is the literal true.
  EXPECT_EQ(Plan::from_json("[]")->filter, Term::literal_bool(true));
}

TEST(PlanDocuments, RefusalsNameTheFaultAndWhereTheReaderStood) {
  const std::string key = term_doc("k");
  // A message is only a part of the expected text, with a position where the place matters.
  // Columns count from 1: in `{"limit":1,}` the brace after the comma is column 12, and in `{} x`
  // the x is column 4. The plan array ending in `1,2,3` has eleven values for ten fields.
  const struct {
    std::string document;
    std::string message;
  } cases[] = {
      // A field met twice; unknown keys repeat freely, known ones do not.
      {R"({"limit":1,"comment":0,"limit":2})", "duplicate field `limit` at line 1 column 24"},
      {R"({"write":{"verb":"insert","verb":"delete"}})", "duplicate field `verb`"},
      // Required fields.
      {R"({"write":{"target":{"location":{"parts":["db","t"]}}}})", "missing field `verb` at line 1 column 53"},
      {R"({"create":{"properties":[]}})", "missing field `location`"},
      {R"({"order_by":[{"descending":true}]})", "missing field `term`"},
      {R"({"selector":{"projections":[{"alias":"a"}]}})", "missing field `term`"},
      // Array forms too short or too long.
      {R"({"write":[]})", "invalid length 0, expected struct Write with 3 elements"},
      {R"({"create":[]})", "invalid length 0, expected struct Target with 2 elements"},
      {R"({"order_by":[[]]})", "invalid length 0, expected struct Ordering with 3 elements"},
      {R"({"selector":{"projections":[[]]}})", "invalid length 0, expected struct Projection with 5 elements"},
      {"[null,null,{},null,{},null," + term_doc("true") + ",[],1,2,3]", "trailing characters"},
      {R"({"order_by":[[)" + key + ",false,false,1]]}", "trailing characters"},
      // Values of the wrong JSON type.
      {"5", "invalid type: integer `5`, expected struct Plan"},
      {R"("x")", "invalid type: string \"x\", expected struct Plan"},
      {R"({"selector":null})", "invalid type: null, expected struct Selector"},
      {R"({"write":true})", "invalid type: boolean `true`, expected struct Write"},
      {R"({"create":1})", "invalid type: integer `1`, expected struct Target"},
      {R"({"order_by":[7]})", "invalid type: integer `7`, expected struct Ordering"},
      {R"({"selector":{"projections":["a"]}})", "invalid type: string \"a\", expected struct Projection"},
      {R"({"order_by":{}})", "invalid type: map, expected a sequence"},
      {R"({"selector":{"exclude":"a"}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"offset":"3"})", "invalid type: string \"3\", expected u64"},
      // What stands in a property's place is described by its kind alone.
      {R"({"from":{"target":{"location":{"parts":["t"]},"properties":["secret"]}}})",
       "invalid type: string, expected a tuple of size 2 at"},
      {R"({"create":{"location":{"parts":["t"]},"properties":[["k",12345]]}})",
       "invalid type: integer, expected a string at"},
      {R"({"create":{"location":{"parts":["t"]},"properties":[[{"a":"secret"},"v"]]}})",
       "invalid type: map, expected a string at"},
      {R"({"from":{"target":{"location":{"parts":["t"]},"properties":[["k"]]}}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"order_by":[{"term":)" + key + R"(,"descending":null}]})", "invalid type: null, expected a boolean"},
      {R"({"root_metadata":[]})", "invalid type: sequence, expected a map"},
      // Negative counts.
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"offset":-30})", "invalid value: integer `-30`, expected u64"},
      // Unknown variants.
      {R"({"from":{"table":{}}})", "unknown variant `table`, expected `target` or `plan`"},
      {R"({"create":{"location":{"path":["a"]}}})", "unknown variant `path`, expected `url` or `parts`"},
      {R"({"write":{"verb":"append"}})",
       "unknown variant `append`, expected one of `insert`, `overwrite`, `upsert`, `delete`"},
      // Enumerations hold exactly one variant.
      {R"({"from":"plan"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"from":"view"})", "unknown variant `view`, expected `target` or `plan`"},
      {R"({"from":{"target":{"location":{"parts":["t"]}},"plan":{}}})", "expected `}` at line 1 column 47"},
      {R"({"from":{}})", "expected value"},
      {R"({"from":5})", "expected value"},
      {R"({"from":[]})", "expected value"},
      {R"({"from":{"plan" 1}})", "expected `:`"},
      {R"({"from":{"plan":{})", "EOF while parsing an object"},
      // Trailing characters and the syntax of the JSON itself.
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters"},
      {R"({"limit":1,})", "trailing comma at line 1 column 12"},
      {R"({"limit":1,2:3})", "key must be a string"},
      {R"({"limit":1 "offset":2})", "expected `,` or `}`"},
      {R"({"limit":1)", "EOF while parsing an object"},
      {R"([null,null,{},)", "EOF while parsing a value"},
      {R"([null,null,{},])", "trailing comma"},
      {R"([null,null)", "EOF while parsing a list"},
      {"", "EOF while parsing a value"},
      // Locations.
      {R"({"create":{"location":{"parts":[]}}})", "expected at least one segment in `parts`"},
      {R"({"create":{"location":{"url":{"scheme":"s3"}}}})", "missing field `authority`"},
  };
  for (const auto& c : cases) {
    const Result<Plan> read = Plan::from_json(c.document);
    // Has to be an ASSERT, because the lines below ask the result for its error.
    ASSERT_FALSE(read.ok()) << c.document;
    EXPECT_EQ(read.error().kind(), ErrorKind::Json) << c.document;
    const std::string shown = read.error().display();
    // rfind() with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(shown.rfind("invalid schema JSON: ", 0), 0u) << shown;
    // Searching instead of comparing lets most cases leave out the position that the full text
    // ends with.
    EXPECT_NE(shown.find(c.message), std::string::npos) << c.document << ": " << shown;
  }
}

TEST(PlanDocuments, NestingStopsAtTheRecursionLimitAndSkippedValuesDoNot) {
  // k sequence steps nest 2k levels; the innermost select adds 3 (127) or 2 (128).
  auto nested = [](int layers, const std::string& innermost) {
    std::string text;
    for (int i = 0; i < layers; ++i) text += R"({"sequence":[)";
    text += innermost;
    for (int i = 0; i < layers; ++i) text += "]}";
    return text;
  };
  // 62 steps make 124 levels; the innermost object, its selector object and the exclude array make
  // 127, which is still read.
  const Result<Expression> deepest = Expression::from_json(nested(62, R"({"selector":{"exclude":[]}})"));
  ASSERT_TRUE(deepest.ok()) << deepest.error().display();
  EXPECT_EQ(deepest->kind(), Expression::Kind::Sequence);
  // 63 steps make 126 levels, and the object with its selector array brings them to 128. An empty
  // array would be a valid selector, so nothing but the depth can be refused.
  const Result<Expression> too_deep = Expression::from_json(nested(63, R"({"selector":[]})"));
  EXPECT_NE(failure(too_deep).find("recursion limit exceeded"), std::string::npos) << failure(too_deep);

  // Plans in sources count the same, terms inside them too; the limit is met
  // before any budget check runs.
  auto sources = [](int layers, const std::string& innermost) {
    std::string text;
    for (int i = 0; i < layers; ++i) text += R"({"from":{"plan":)";
    text += innermost;
    for (int i = 0; i < layers; ++i) text += "}}";
    return text;
  };
  // 63 layers of two levels each and the innermost `{}` make 127. The next line swaps in `[[]]`,
  // which opens two levels and reaches 128.
  EXPECT_TRUE(Plan::from_json(sources(63, "{}")).ok());
  EXPECT_NE(failure(Plan::from_json(sources(63, "[[]]"))).find("recursion limit exceeded"), std::string::npos);
  // 62 layers make 124 levels and the three objects written here 127, so it is the document of the
  // term `a` itself that crosses the limit, inside the term reader.
  EXPECT_NE(failure(Plan::from_json(sources(62, R"({"filter":{"not":{"not":)" + term_doc("a") + "}}}")))
                .find("recursion limit exceeded"),
            std::string::npos);

  // 10^5 arrays under an unknown key are skipped without recursion.
  const std::string deep_unknown = R"({"comment":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"limit":2})";
  const Result<Plan> skipped = Plan::from_json(deep_unknown);
  ASSERT_TRUE(skipped.ok()) << skipped.error().display();
  EXPECT_EQ(skipped->limit, std::optional<std::uint64_t>(2));
  // Here the arrays are not closed and a brace meets the innermost one, so skipping has to notice
  // the mismatch although it builds nothing.
  const std::string unclosed = R"({"comment":)" + std::string(100000, '[') + "}";
  EXPECT_NE(failure(Plan::from_json(unclosed)).find("expected"), std::string::npos);
}

TEST(PlanDocuments, TermsAreCheckedAgainstTheBudgetAfterReading) {
  Term deep = Term::column("a");
  // 40 negations are past the term budget but well short of the reader's recursion limit, so the
  // document is read to its end and the failure comes from the check after it.
  for (int i = 0; i < 40; ++i) deep = Term::not_(std::move(deep));
  // The expected text is taken from the term itself, so this test does not spell out the budget.
  const std::string budget = deep.check_budget().error().display();
  const std::string doc = deep.to_json().value();
  // The deep term sits in a filter, in an ordering and in a projection of a nested source, which
  // are the places check_terms() has to reach.
  const std::string plans[] = {
      R"({"filter":)" + doc + "}",
      R"({"order_by":[{"term":)" + doc + "}]}",
      R"({"from":{"plan":{"selector":{"projections":[{"term":)" + doc + "}]}}}}",
  };
  // Compared whole and not searched: the budget error must arrive unchanged, without the prefix
  // and position that a JSON error carries.
  for (const std::string& plan : plans) EXPECT_EQ(failure(Plan::from_json(plan)), budget) << plan;
  EXPECT_EQ(failure(Expression::from_json(R"({"sequence":[{"filter":)" + doc + "}]}")), budget);
  EXPECT_EQ(failure(Expression::from_json(R"({"plan":{"filter":)" + doc + "}}")), budget);
}

TEST(PlanDocuments, OnlyJsonWhiteSpaceMayFollowTheDocument) {
  const Plan plan = Plan::parse("select a where a > 1 limit 2").value();
  const Expression expression = Expression::parse("select a; where a > 1").value();
  const std::string plan_doc = plan.to_json().value();
  const std::string expression_doc = expression.to_json().value();
  // Uses the four characters JSON counts as white space, alone and mixed, and the empty tail as
  // the plain case.
  for (const char* tail : {"", " ", "\n", " \t\r\n", "\n\n  \n"}) {
    const Result<Plan> read = Plan::from_json(plan_doc + tail);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(*read, plan);
    const Result<Expression> again = Expression::from_json(expression_doc + tail);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(*again, expression);
  }
  // Any other byte, white space of other grammars included, is refused where it stands.
  const std::string refused[] = {"x", "\f", "\v", std::string(1, '\0'), "\xc2\xa0", "}", ",", "{}", " \n;"};
  // The tails are std::string so that the one holding a NUL byte keeps its length; as a C string
  // it would be empty and the document would be accepted.
  for (const std::string& tail : refused) {
    const Result<Plan> read = Plan::from_json(plan_doc + " \n" + tail);
    ASSERT_FALSE(read.ok()) << tail;
    EXPECT_EQ(read.error().kind(), ErrorKind::Json);
    EXPECT_NE(read.error().display().find(tail == " \n;" ? "trailing characters at line 3 column 1"
                                                          : "trailing characters at line 2 column 1"),
              std::string::npos)
        << read.error().display();
    // Here the tail follows the document directly, so the check does not depend on white space in
    // between.
    EXPECT_NE(failure(Expression::from_json(expression_doc + tail)).find("trailing characters"), std::string::npos);
  }
}

TEST(ExpressionDocuments, TheFirstStepPastTheBudgetIsTheAnswer) {
  // Builds a column under the given number of negations. The depths 34, 36 and 40 used below all
  // exceed the budget and serve to tell the steps apart by their messages.
  auto nested = [](int layers) {
    Term term = Term::column("a");
    for (int i = 0; i < layers; ++i) term = Term::not_(std::move(term));
    return term;
  };
  Plan deep_plan = Plan::parse("select a limit 1").value();
  deep_plan.filter = nested(36);
  // The first two steps are within the budget. The third, fourth and fifth fail with depths 34, 36
  // and 40, so the message shows which of them was reached first.
  const Expression sequence = Expression::sequence({
      Expression::select(Selector::parse("a, b").value()),
      Expression::plan(Plan::parse("where a > 1 order by a").value()),
      Expression::where(Filter{nested(34)}),
      Expression::plan(deep_plan),
      Expression::where(Filter{nested(40)}),
  });
  const std::string third = nested(34).check_budget().error().display();
  // Guards the test itself: if both depths gave the same text, the comparison below could not tell
  // the third step from the fourth.
  ASSERT_NE(third, nested(36).check_budget().error().display());
  EXPECT_EQ(sequence.check_budget().error().display(), third);
  // Reading checks the same way, after the whole document is read.
  const std::string doc = sequence.to_json().value();
  EXPECT_EQ(failure(Expression::from_json(doc)), third);
  // The plan member alone answers its filter's error; a nested sequence its own first.
  EXPECT_EQ(failure(Expression::from_json(Expression::plan(deep_plan).to_json().value())),
            nested(36).check_budget().error().display());
  // The deeper term comes first, inside a nested sequence, and the shallower one in a later step.
  // Getting the text for 40 shows that the order of the steps decides and not the depth.
  const Expression inner = Expression::sequence(
      {Expression::select(Selector()), Expression::sequence({Expression::where(Filter{nested(40)})}),
       Expression::where(Filter{nested(34)})});
  EXPECT_EQ(inner.check_budget().error().display(), nested(40).check_budget().error().display());
}

TEST(ExpressionDocuments, EveryKindReadsBackEqual) {
  const Expression select = Expression::select(Selector::parse("a, b as c").value());
  const Expression where = Expression::where(Filter{Term::parse("a > 1").value()});
  const Expression plan = Expression::plan(Plan::parse("from t limit 3").value());
  // Besides the single kinds this covers a sequence without steps and a sequence inside another,
  // where write_expression() and the reader recurse.
  const Expression cases[] = {
      select,
      where,
      plan,
      Expression::sequence({}),
      Expression::sequence({select, Expression::sequence({where, plan})}),
  };
  for (const Expression& expression : cases) {
    const Result<std::string> text = expression.to_json();
    ASSERT_TRUE(text.ok()) << expression.display();
    const Result<Expression> back = Expression::from_json(*text);
    ASSERT_TRUE(back.ok()) << *text << ": " << back.error().display();
    EXPECT_EQ(*back, expression) << *text;
  }
  EXPECT_EQ(where.to_json().value(), R"({"filter":)" + term_doc("a > 1") + "}");
  EXPECT_EQ(Expression::sequence({}).to_json().value(), R"({"sequence":[]})");
  // An empty selector keeps its key, unlike in a plan, because the key is what tells the kind of
  // expression.
  EXPECT_EQ(Expression::select(Selector()).to_json().value(), R"({"selector":{}})");
  // The result is a temporary that lives to the end of the statement, long enough to look at its
  // steps.
  EXPECT_TRUE(Expression::from_json(R"({"sequence":[]})")->steps().empty());
  EXPECT_TRUE(Expression::sequence({}).check_budget().ok());

  // Each document breaks the rule of one known key with a value. In `{"plan":{},"filter":{}}` the
  // comma after the first value is column 11, which is where the closing brace was expected.
  const struct {
    const char* document;
    const char* message;
  } refused[] = {
      {R"("plan")", "invalid type: unit variant, expected newtype variant"},
      {R"("where")", "unknown variant `where`, expected one of `selector`, `filter`, `plan`, `sequence`"},
      {R"({"where":{}})", "unknown variant `where`, expected one of `selector`, `filter`, `plan`, `sequence`"},
      {R"({"plan":{},"filter":{}})", "expected `}` at line 1 column 11"},
      {R"({"sequence":{}})", "invalid type: map, expected a sequence"},
      {R"({"sequence":["plan"]})", "invalid type: unit variant, expected newtype variant"},
      {R"({"selector":{}} {})", "trailing characters"},
  };
  for (const auto& c : refused) {
    const Result<Expression> read = Expression::from_json(c.document);
    // No ASSERT is needed, since failure() gives "read" for an accepted document and that contains
    // none of the messages.
    EXPECT_NE(failure(read).find(c.message), std::string::npos) << c.document << ": " << failure(read);
  }
}

TEST(PlanDocuments, AnUndeclarableDataTypeFailsTheWholeDocument) {
  Projection bad = Projection::of_column("a");
  // Built unchecked because two fields named x do not pass validation; the type has to exist
  // before the writer can refuse it.
  bad.dtype = DataType::struct_unchecked(
      {Field("x", DataType(DataTypeTag::Int8), true), Field("x", DataType(DataTypeTag::Int8), true)});
  // The text of validate() is the reference: the writer has to report the same words behind its
  // usual prefix.
  const std::string validation = bad.dtype->validate().error().display();
  Plan plan = Plan::empty();
  plan.selector = Selector({bad});
  const Result<std::string> written = plan.to_json();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), ErrorKind::Json);
  EXPECT_EQ(written.error().display(), "invalid schema JSON: " + validation);
  // Writing the selector alone must give the same text, so a plan adds nothing to an error from
  // within it; the last line carries the failure up through an expression as well.
  EXPECT_EQ(plan.selector.to_json().error().display(), written.error().display());
  EXPECT_FALSE(Expression::plan(plan).to_json().ok());
}

}  // namespace
}  // namespace tessmar::expression
