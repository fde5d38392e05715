#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "expression/parser.h"
#include "expression/plan.h"
#include "uri/uri.h"

namespace tessmar::expression {
namespace {

const std::string kOpening =
    "expected `select`, `where`, `create`, `insert`, `upsert`, `delete` or `from` to open an expression, got ";

// The offset and reason of a refused text, or the text's canonical form when it reads.
template <class Value>
std::pair<std::size_t, std::string> refusal(const Result<Value>& result) {
  if (result.ok()) return {~std::size_t{0}, "read as " + result->display()};
  const auto* parse = result.error().template as<err::Parse>();
  if (parse == nullptr) return {~std::size_t{0}, result.error().display()};
  return {parse->position, parse->reason};
}

Term column(std::string_view name) { return Term::column(name); }

TEST(StatementTest, FillsEverySection) {
  const Plan plan =
      Plan::parse("select a, b from t where x > 1 order by a desc nulls first, b limit 10 offset 5").value();
  EXPECT_EQ(plan.selector, Selector({"a", "b"}));
  ASSERT_NE(plan.from_target(), nullptr);
  EXPECT_EQ(plan.from_target()->parts.size(), 1u);
  EXPECT_EQ(plan.from_target()->parts[0], "t");
  EXPECT_EQ(plan.filter, Term::parse("x > 1").value());
  ASSERT_EQ(plan.order_by.size(), 2u);
  EXPECT_EQ(plan.order_by[0], (Ordering{column("a"), true, true}));
  EXPECT_EQ(plan.order_by[1], (Ordering{column("b"), false, false}));
  EXPECT_EQ(plan.limit, 10u);
  EXPECT_EQ(plan.offset, 5u);
  EXPECT_FALSE(plan.has_create());
  EXPECT_EQ(plan.write, nullptr);

  const Plan empty = Plan::empty();
  EXPECT_TRUE(empty.selector.is_all());
  EXPECT_TRUE(empty.filter_is_always_true());
  EXPECT_EQ(empty.display(), "select *");
  EXPECT_EQ(Plan(empty).into_expression(), Expression::select(Selector()));
}

TEST(StatementTest, WriteVerbsTargetsAndKeys) {
  const struct {
    std::string_view text;
    WriteVerb verb;
    std::string_view target;  // empty: none
    std::string_view keys;
  } cases[] = {
      {"insert t", WriteVerb::InsertInto, "t", ""},
      {"INSERT INTO t", WriteVerb::InsertInto, "t", ""},
      {"insert overwrite into t", WriteVerb::InsertOverwrite, "t", ""},
      {"append to t", WriteVerb::InsertInto, "t", ""},
      {"append into t", WriteVerb::InsertInto, "t", ""},
      {"overwrite into t", WriteVerb::InsertOverwrite, "t", ""},
      {"replace t", WriteVerb::InsertOverwrite, "t", ""},
      {"upsert into t on (id) select * from s", WriteVerb::UpsertInto, "t", "id"},
      {"merge t by (k, j as i)", WriteVerb::UpsertInto, "t", "k, j as i"},
      {"upsert by (k)", WriteVerb::UpsertInto, "", "k"},
      {"delete from t where x = 1", WriteVerb::DeleteFrom, "t", ""},
      {"delete t", WriteVerb::DeleteFrom, "t", ""},
      {"insert into select * from s", WriteVerb::InsertInto, "", ""},
      {"insert 'file:///tmp/x.parquet'", WriteVerb::InsertInto, "'file:///tmp/x.parquet'", ""},
      {"insert [a b].c", WriteVerb::InsertInto, "\"a b\".c", ""},
  };
  for (const auto& c : cases) {
    Result<Plan> plan = Plan::parse(c.text);
    ASSERT_TRUE(plan.ok()) << c.text << ": " << plan.error().display();
    ASSERT_NE(plan->write, nullptr) << c.text;
    EXPECT_EQ(plan->write->verb, c.verb) << c.text;
    EXPECT_EQ(plan->write->target ? plan->write->target->display() : "", c.target) << c.text;
    EXPECT_EQ(plan->write->merge_by.display(), c.keys.empty() ? "*" : c.keys) << c.text;
  }
}

// Each text, its canonical text, and that text read back to an equal plan.
TEST(StatementTest, CanonicalTextReadsBackEqual) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"select a, b from t where x > 1 order by a desc nulls first, b limit 10 offset 5",
       "select a, b from t where x > 1 order by a desc nulls first, b limit 10 offset 5"},
      {"offset 5 limit 3", "select * limit 3 offset 5"},
      {"limit 0", "select * limit 0"},
      {"SELECT a FROM t", "select a from t"},
      {"select \"select\", \"my col\" from t", "select \"select\", \"my col\" from t"},
      {"select a from t where true order by a asc nulls last", "select a from t order by a"},
      {"select a where false", "select a where false"},
      {"where x is null", "where x is null"},
      {"select * exclude (a, \"b c\") from t", "select * exclude (a, \"b c\") from t"},
      {"select * EXCEPT (a)", "select * exclude (a)"},
      {"select a, b as total, c + 1", "select a, b as total, c + 1"},
      {"select a as \"select\"", "select a as \"select\""},
      {"select a int32 not null with (\"X:note\" = 'x,y', b = 'it''s') as b",
       "select a as b int32 not null with (\"X:note\" = 'x,y', b = 'it''s')"},
      {"select a decimal(10, 2) null", "select a decimal64(10,2) null"},
      {"select x.a, m['k'], cast(a as list<int32>) as l, a list<utf8>",
       "select x.a, m['k'], cast(a as serie(field(\"item\",int32,nullable=true,metadata={}))) as l, "
       "a serie(field(\"item\",utf8,nullable=true,metadata={}))"},
      {"insert into select * from s", "insert into from s"},
      {"upsert into t on (id)", "upsert t by (id)"},
      {"delete from t where x = 1", "delete t where x = 1"},
      {"upsert into", "upsert into"},
      {"insert overwrite t select a where a > 0", "insert overwrite t select a where a > 0"},
      {"create t", "create t (*)"},
      {"create table t (a int32 not null, b utf8)", "create t (a int32 not null, b utf8)"},
      {"create view (a int32)", "create (a int32)"},
      {"create t with (k = 'v')", "create t with (k = 'v') (*)"},
      {"create t (a int32 not null) with (\"x:note\" = 'x')", "create t (a int32 not null) with (\"X:note\" = 'x')"},
      {"create (a int64) with (\"X:note\" = 'x') insert t", "create (a int64) with (\"X:note\" = 'x') insert t"},
      {"from (select a from t) where a > 0", "from (select a from t) where a > 0"},
      {"from (from (select a from t) limit 1)", "select * from (select * from (select a from t) limit 1)"},
      {"from 's3://bucket/prefix/'", "select * from 's3://bucket/prefix/'"},
      {"from warehouse.sales.orders", "select * from warehouse.sales.orders"},
      {"from warehouse.\"select\".x", "select * from warehouse.\"select\".x"},
      {"from 2024.q1", "select * from \"2024\".q1"},
      {"from [my table].x", "select * from \"my table\".x"},
      {"append into into", "insert \"into\""},
      {"create table table", "create \"table\" (*)"},
      {"from \"limit\".\"View\".\"x\"", "select * from \"limit\".\"View\".x"},
      {"from t with (format = parquet, compression = 'zstd', level = 3)",
       "select * from t with (format = 'parquet', compression = 'zstd', level = '3')"},
      {"from t with (a = 1, b = 2, a = 3)", "select * from t with (a = '3', b = '2')"},
      {"from t with (\"a.b\" = 1, c.\"d e\".5 = x)", "select * from t with (\"a.b\" = '1', \"c.d e.5\" = 'x')"},
  };
  for (const auto& [text, canonical] : cases) {
    Result<Plan> plan = Plan::parse(text);
    ASSERT_TRUE(plan.ok()) << text << ": " << plan.error().display();
    EXPECT_EQ(plan->display(), canonical) << text;
    Result<Plan> again = Plan::parse(plan->display());
    ASSERT_TRUE(again.ok()) << canonical << ": " << again.error().display();
    EXPECT_EQ(*again, *plan) << text;
    EXPECT_EQ(Expression::parse(canonical).value(), Expression::parse(text).value()) << text;
  }
}

TEST(StatementTest, SectionsOfTargetsAndCreate) {
  const Plan numbered = Plan::parse("from 2024.1").value();
  EXPECT_EQ(numbered.from_target()->parts.size(), 1u);
  EXPECT_EQ(numbered.from_target()->parts[0], "2024.1");
  const Plan quoted = Plan::parse("from warehouse.\"select\".x").value();
  EXPECT_EQ(quoted.from_target()->parts, (std::vector<std::string>{"warehouse", "select", "x"}));
  const Plan url = Plan::parse("from 's3://bucket/prefix/'").value();
  ASSERT_NE(url.from_target()->url, nullptr);
  EXPECT_EQ(url.from_target()->url->text(), "s3://bucket/prefix/");

  const Plan bare = Plan::parse("create t").value();
  ASSERT_TRUE(bare.schema.has_value());
  EXPECT_TRUE(bare.schema->is_all());
  const Plan target_properties = Plan::parse("create t with (k = 'v')").value();
  EXPECT_TRUE(target_properties.root_metadata.empty_map());
  EXPECT_EQ(target_properties.create->properties, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
  const Plan declared = Plan::parse("create table t (a int32 not null, b utf8)").value();
  ASSERT_EQ(declared.schema->size(), 2u);
  EXPECT_EQ(declared.schema->projections()[0].nullable, false);
  EXPECT_EQ(declared.schema->projections()[1].nullable, std::nullopt);
  EXPECT_EQ(Plan::parse("create (a int32)").value().create, nullptr);
  const Plan nested = Plan::parse("from (select a from t) where a > 0").value();
  ASSERT_NE(nested.from_plan(), nullptr);
  EXPECT_EQ(nested.from_plan()->selector, Selector({"a"}));
}

TEST(StatementTest, RefusalsNameWhatWasFoundWhere) {
  const std::string hundred(100, 'x');
  std::string wide = "'";
  for (int i = 0; i < 40; ++i) wide += "\u00e9";
  wide += "'";
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"", 0, kOpening},
      {"  ", 0, kOpening},
      {"foo bar", 0, kOpening + "foo bar"},
      {hundred, 0, kOpening + std::string(64, 'x') + "\u2026"},
      {wide, 0, kOpening + wide.substr(0, 63) + "\u2026"},
      {"from t select a", 7, "expected the end of the expression, got \"select\""},
      {"limit 1.5", 6, "expected a row count, got 1.5"},
      {"limit 1e3", 6, "expected a row count, got 1e3"},
      {"limit -1", 6, "expected a row count, got \"-\""},
      {"limit", 5, "expected a row count, got the end of the expression"},
      {"offset 18446744073709551616", 7, "expected a row count, got 18446744073709551616"},
      {"limit 5 limit 6", 8, "expected the end of the expression, got \"limit\""},
      {"insert into by (k)", 12, "expected the end of the expression, got \"by\""},
      {"insert t by (k)", 9, "expected the end of the expression, got \"by\""},
      {"create", 6, "expected a location - a quoted URL or a catalog path - got the end of the expression"},
      {"create table", 12, "expected a location - a quoted URL or a catalog path - got the end of the expression"},
      {"from warehouse.select", 15, "expected a location - a quoted URL or a catalog path - got \"select\""},
      {"from 'file:///x'.y", 16, "expected the end of the expression, got \".\""},
      {"from [ ]", 5, "expected a name inside the brackets"},
      {"from [abc", 5, "expected a closing \"]\""},
      {"from t with ()", 13, "expected a property name, got \")\""},
      {"from t with (a = 1,)", 19, "expected a property name, got \")\""},
      {"from t with (a = \"q\")", 17, "expected a property value, got the quoted name \"q\""},
      {"from t with (a. = 1)", 16, "expected a segment name, got \"=\""},
      {"order a", 6, "expected \"by\", got \"a\""},
      {"select a order by a nulls x", 26, "expected \"last\", got \"x\""},
      {"select", 6, "expected a projection or `*`, got the end of the expression"},
      {"select * exclude ()", 18, "expected a name, got \")\""},
      {"select *, a", 8, "expected the end of the expression, got \",\""},
      {"select a as select", 12, "expected a name, got the reserved word \"select\""},
      {"select a not null", 9, "expected the end of the expression, got \"not\""},
      {"select a b", 9, "expected the end of the expression, got \"b\""},
      {"select a int32 int64", 15, "expected the end of the expression, got \"int64\""},
      {"select a list<int32", 9, "expected the end of the expression, got \"list\""},
      {"select cast(a as list<int32)", 21, "expected a closing \">\""},
      {"select cast(a as list<int32>= 3)", 21, "expected a closing \">\""},
      {"select a int32 not x", 19, "expected \"null\", got \"x\""},
      {"select a; select b", 8, "expected the end of the expression, got \";\""},
  };
  for (const auto& [text, offset, reason] : cases) {
    EXPECT_EQ(refusal(Plan::parse(text)), std::pair(offset, reason)) << text;
  }
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "from (";
  deep += "select a";
  for (int i = 0; i < 40; ++i) deep += ")";
  EXPECT_EQ(refusal(Plan::parse(deep)).second, "expected nesting within the hard limit of 32");
}

TEST(StatementTest, MetadataAndLocationsGoThroughTheirChecks) {
  // Two spellings of one canonical key.
  const auto [offset, reason] = refusal(Plan::parse("create (a int32) with (\"X:note\" = 'a', \"x:note\" = 'b')"));
  EXPECT_EQ(offset, 17u);
  EXPECT_NE(reason.find("X:note"), std::string::npos) << reason;
  const auto [at, message] = refusal(Plan::parse("select a with (\"FIELD:enum\" = '')"));
  EXPECT_EQ(at, 9u);
  EXPECT_NE(message.find("FIELD:enum"), std::string::npos) << message;
  EXPECT_EQ(refusal(Plan::parse("from 'urn:isbn:1'")).first, 5u);
  EXPECT_EQ(refusal(Target::parse("t with (a = 1) x")),
            std::pair(std::size_t{15}, std::string("expected the end of the expression, got \"x\"")));
}

TEST(StatementTest, ExpressionsCollapseAndSequence) {
  const std::pair<std::string_view, Expression::Kind> kinds[] = {
      {"select a", Expression::Kind::Select},         {"select *", Expression::Kind::Select},
      {"where x > 1", Expression::Kind::Where},       {"select a where x > 1", Expression::Kind::Plan},
      {"select a limit 1", Expression::Kind::Plan},   {"select a;", Expression::Kind::Select},
      {"select a; where x > 1", Expression::Kind::Sequence}, {"create t", Expression::Kind::Plan},
  };
  for (const auto& [text, kind] : kinds) EXPECT_EQ(Expression::parse(text).value().kind(), kind) << text;
  const Expression sequence = Expression::parse("select a; where b").value();
  ASSERT_EQ(sequence.steps().size(), 2u);
  EXPECT_EQ(sequence.display(), "select a; where b");
  EXPECT_EQ(Expression::parse(sequence.display()).value(), sequence);
  // Root metadata alone does not keep a plan from collapsing.
  Plan plan;
  plan.root_metadata = FieldMetadata::from_pairs({{"a", "b"}}).value();
  EXPECT_EQ(std::move(plan).into_expression().kind(), Expression::Kind::Select);

  for (const std::string_view text : {"select a;;", ";", "", "select a; ;"}) {
    const auto [offset, reason] = refusal(Expression::parse(text));
    EXPECT_EQ(offset, 0u) << text;
    EXPECT_EQ(reason.substr(0, kOpening.size()), kOpening) << text;
  }
  EXPECT_EQ(refusal(Expression::parse("select a;;")).second, kOpening + ";");

  EXPECT_EQ(Selector::parse("select a, b").value(), Selector::parse("a, b").value());
  EXPECT_EQ(Filter::parse("where x > 1").value(), Filter::parse("x > 1").value());
  const Expression where = Expression::parse("where x > 1").value();
  EXPECT_EQ(Filter::from_expression(where).value(), Filter::parse("x > 1").value());
  EXPECT_EQ(Selector::from_expression(where).error().display(),
            "invalid record value at $: expected a `select` clause, got `where x > 1`");
  EXPECT_EQ(Filter::from_expression(Expression::parse("select a from t").value()).error().display(),
            "invalid record value at $: expected a `where` clause, got `select a from t`");
  EXPECT_EQ(Selector::from_expression(Expression::parse("select a").value()).value(), Selector({"a"}));
}

TEST(StatementTest, EveryTermIsBudgeted) {
  Term deep = column("x");
  for (int i = 0; i < 40; ++i) deep = Term::not_(std::move(deep));
  Plan ordered;
  ordered.order_by.push_back(Ordering{deep});
  EXPECT_FALSE(ordered.check_terms().ok());
  Plan keyed;
  auto write = std::make_shared<Write>();
  write->merge_by = Selector(std::vector<Projection>{Projection::of_term(deep)});
  keyed.write = write;
  EXPECT_FALSE(keyed.check_terms().ok());
  Plan inner;
  inner.filter = deep;
  Plan outer;
  outer.from = std::make_shared<const Plan>(inner);
  const Status refused = outer.check_terms();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), inner.filter.check_budget().error().display());
  EXPECT_TRUE(Plan::parse("select a where b order by c").value().check_terms().ok());
}

}  // namespace
}  // namespace tessmar::expression

namespace tessmar::expression {
namespace {

// Texts drawn from the statement vocabulary: whatever reads must print a
// text that reads back equal and prints the same.
TEST(StatementTest, DrawnStatementsReadBackEqual) {
  const std::string_view pieces[] = {
      "select", "from",  "where", "order by", "limit", "offset", "create", "table", "insert", "into",   "overwrite",
      "upsert", "merge", "by",    "on",       "delete", "append", "to",    "replace", "with", "exclude", "as",
      "desc",   "asc",   "nulls first", "nulls last", "not null", "null", "int32", "utf8", "list<int64>", "*",
      ",",      "(",     ")",     ";",        ".",     "[a b]",  "a",      "b",      "\"c d\"", "t",     "2024",
      "1",      "1.5",   "'s3://b/p/'", "'v'",  "=",     ">",      "+",      "x = 1",  "k = 'v'", "m['k']", "true",
      "false",  "\"X:note\" = 'n'", "cast(a as int64)", "lower(b)", "a is null", "\"limit\"", "\"table\"",
      "view",   "except", "\"a\"\"b\"", "007", "[select]", "'file:///x/y'", "-", "a.b", ":p", "decimal(5, 1)",
  };
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int read = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    const std::uint64_t count = 1 + next() % 8;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!text.empty()) text += ' ';
      text += pieces[next() % std::size(pieces)];
    }
    const Result<Expression> value = Expression::parse(text);
    if (!value.ok()) continue;
    ++read;
    const std::string canonical = value->display();
    const Result<Expression> again = Expression::parse(canonical);
    ASSERT_TRUE(again.ok()) << text << " -> " << canonical << ": " << again.error().display();
    EXPECT_EQ(*again, *value) << text << " -> " << canonical;
    EXPECT_EQ(again->display(), canonical) << text;
  }
  EXPECT_GT(read, 2000);
}

}  // namespace
}  // namespace tessmar::expression
