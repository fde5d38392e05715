#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expression/bound.h"
#include "expression/term.h"
#include "field/field.h"
#include "parser/datatype_text.h"

namespace tessmar {
namespace {
namespace bind_cases {

DataType type_of(std::string_view text) {
  auto t = parser::parse_datatype(text);
  EXPECT_TRUE(t.ok()) << text << ": " << (t.ok() ? "" : t.error().display());
  return t.ok() ? *t : DataType();
}

Field column(std::string_view name, DataType dtype, bool nullable = true) {
  return Field(SmallString(name), std::move(dtype), nullable);
}

Field root_of(std::vector<Field> columns) {
  return Field(SmallString("row"), *DataType::new_struct(std::move(columns)), false);
}

// The root most tables bind against.
Field schema() {
  return root_of({
      column("a", type_of("int64")),
      column("b", type_of("int64"), false),
      column("s", type_of("utf8")),
      column("flag", type_of("utf8"), false),
      column("small", type_of("int8")),
      column("n", type_of("int32")),
      column("st", type_of("struct(x: int32, Inner: struct(y: utf8))")),
      column("items", type_of("serie(struct(p: int8, q: utf8))")),
      column("nums", type_of("serie(int64)")),
      column("d", type_of("date32")),
      column("ts", type_of("datetime64(us)")),
      column("price", type_of("decimal128(10, 2)")),
      column("dict", type_of("dictionary(int32, utf8)")),
      column("m", *DataType::map_of(type_of("utf8"), type_of("int64"), false)),
      column("ree", *DataType::run_end_encoded(column("run_ends", type_of("int32"), false),
                                               column("values", type_of("struct(x: int32)")))),
      column("un", *DataType::union_from_members({{0, column("x", type_of("int32"))}}, UnionMode::Sparse)),
  });
}

Term parsed(std::string_view text) {
  Result<Term> term = Term::parse(text);
  EXPECT_TRUE(term.ok()) << text << ": " << (term.ok() ? "" : term.error().display());
  return term.ok() ? *term : Term::literal_bool(false);
}

Result<Bound> bind_text(std::string_view text, const Field& root = schema(),
                        std::vector<Term::ParameterValue> parameters = {}) {
  return parsed(text).bind(root, parameters);
}

std::string error_text(const Result<Bound>& bound) { return bound.ok() ? "(bound)" : bound.error().display(); }

// Accepted terms and the text of the term their `Bound` holds.
struct Accepted {
  const char* input;
  const char* term;
};
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.input; }

const Accepted kAccepted[] = {
    // Columns take the schema's spelling.
    {"A", "a"},
    {"A > 1 AND B < 2", "a > 1 and b < 2"},
    {"ST.X", "st.X"},  // later steps keep their spelling
    {"St.inner.y", "st.inner.y"},
    // A text literal that reads as the column's type becomes that type.
    {"a = '5'", "a = 5"},
    // A literal that does not fit the column's type casts the column instead.
    {"small = 300", "cast(small as int64) = 300"},
    // Types that meet nowhere are compared as text.
    {"a = 'abc'", "cast(a as utf8) = 'abc'"},
    // The empty text stays a text, never null.
    {"s = ''", "s = ''"},
    {"s like ''", "s = ''"},
    {"n in (1, 2, null)", "n in (int32 '1', int32 '2', int32 null)"},
    {"n between 1 and 10", "n between int32 '1' and int32 '10'"},
    // Like without wildcards is an equality; wildcards and ilike stay.
    {"s like 'abc'", "s = 'abc'"},
    {"s like 'a\\%' escape '\\'", "s = 'a%'"},
    {"s like 'a%'", "s like 'a%'"},
    {"s ilike 'abc'", "s ilike 'abc'"},
    {"s glob 'a*'", "s glob 'a*'"},
    // A utf8 operand of and is cast to boolean and, costing more, goes last.
    {"flag and b > 1", "b > 1 and cast(flag as boolean)"},
    {"b is null", "b is null"},
    {"a is distinct from b", "a is distinct from b"},
    {"try_cast(b as utf8)", "try_cast(b as utf8)"},
    {"coalesce(n, 1)", "coalesce(cast(n as int64), 1)"},
    {"a + n", "a + cast(n as int64)"},
    {"-a", "-a"},
    {"d - d", "d - d"},
    {"case when a > 1 then n else 0 end", "case when a > 1 then cast(n as int64) else 0 end"},
    {"items[1].p", "items[1].p"},
    {"items[p > 1]", "items[p > int8 '1']"},
    {"nums[0:2]", "nums[0:2]"},
    {"a in ()", "a in ()"},
    // A sign never meets a sign; the least int64 stays a typed text.
    {"-(-a)", "- -a"},
    {"- -n", "- -n"},
    {"-(-1 - a)", "-(-1 - a)"},
    {"a = int64 '-9223372036854775808'", "a = int64 '-9223372036854775808'"},
    {"-(int64 '-9223372036854775808') < a", "-int64 '-9223372036854775808' < a"},
    // A constant without a literal spelling is written as a cast.
    {"coalesce(null, st) is null",
     "coalesce(cast(null as struct(field(\"x\",int32,nullable=true,metadata={}),field(\"Inner\",struct(field("
     "\"y\",utf8,nullable=true,metadata={})),nullable=true,metadata={}))), st) is null"},
    // Decimal operands keep their types; the result is the wider decimal.
    {"price + 1", "price + 1"},
    {"price * price", "price * price"},
    // An encoded column meets a literal of its value type without a cast.
    {"dict = 'x'", "dict = 'x'"},
    {"dict like 'x%'", "cast(dict as utf8) like 'x%'"},
    // Map text keys, by key or by name; encodings are looked through.
    {"m['k'] > 1", "m['k'] > 1"},
    {"M.k is null", "m.k is null"},
    {"ree.x", "ree.x"},
    {"items[p > 1][0].q = 'x'", "items[p > int8 '1'][0].q = 'x'"},
};

class BindAcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(BindAcceptedTest, RebuildsTheTermAndBindsItAgainToTheSameText) {
  const Field root = schema();
  const Result<Bound> bound = bind_text(GetParam().input, root);
  ASSERT_TRUE(bound.ok()) << error_text(bound);
  const std::string text = bound->term().display();
  EXPECT_EQ(text, GetParam().term);
  // The rebuilt term prints, parses and binds again to the same text.
  const Result<Bound> again = bind_text(text, root);
  ASSERT_TRUE(again.ok()) << text << ": " << error_text(again);
  EXPECT_EQ(again->term().display(), text);
  EXPECT_EQ(again->field().dtype(), bound->field().dtype());
  // Where output typing accepts the term, it types it as binding does.
  if (const Result<Field> typed = parsed(GetParam().input).output_field(root); typed.ok()) {
    EXPECT_EQ(typed->dtype(), bound->field().dtype()) << typed->dtype().display();
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, BindAcceptedTest, testing::ValuesIn(kAccepted));

// Refused terms and the display text of the refusal.
struct Refused {
  const char* input;
  const char* error;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.input; }

class BindRefusedTest : public testing::TestWithParam<Refused> {};

TEST_P(BindRefusedTest, AnswersTheFirstFailure) {
  EXPECT_EQ(error_text(bind_text(GetParam().input)), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Terms, BindRefusedTest,
    testing::Values(
        Refused{"z > 1",
                "invalid record value at $: expected a column the schema declares, got z; it has a, b, s, flag, small, "
                "n, st, items, nums, d, ts, price, dict, m,\xe2\x80\xa6"},
        Refused{":limit > 1", "invalid record value at $: expected a value for parameter :limit"},
        Refused{":a + :b", "invalid record value at $: expected a value for parameter :a"},
        Refused{"s like s", "invalid record value at $: expected a constant `like` pattern; a pattern that changes per "
                            "row is a different operation and this grammar does not spell it"},
        Refused{"s glob s", "invalid record value at $: expected a constant `glob` pattern; a pattern that changes per "
                            "row is a different operation and this grammar does not spell it"},
        Refused{"items[z > 1]",
                "invalid record value at $: expected a column the schema declares, got z; it has p, q"},
        Refused{"a[1]", "invalid record value at $: expected a serie to index into, got int64"},
        // A union is not stepped into; a where predicate must be boolean.
        Refused{"un.x", "invalid record value at $: expected a struct or a map to reach .x through, got "
                        "union(sparse,0=field(\"x\",int32,nullable=true,metadata={}))"},
        Refused{"items[q]",
                "invalid record value at $: expected a boolean predicate to keep serie elements by, got [q] of utf8"},
        Refused{"nums[a > 1]", "invalid record value at $: expected a serie of structs to keep elements of by a "
                               "predicate, got serie(field(\"item\",int64,nullable=true,metadata={}))"},
        Refused{"st.nope", "invalid record value at $: expected a child of struct(field(\"x\",int32,nullable=true,metadata={}),field("
                           "\"Inner\",struct(field(\"y\",utf8,nullable=true,metadata={})),nullable=true,metadata={})), got \"nope\""}));

TEST(BindTest, RefusesPathsThatDoNotStartAtAColumn) {
  const Term at_index = Term::make(Term::Path{SharedArray<FieldSegment>({FieldSegment::index(3)})});
  EXPECT_EQ(error_text(at_index.bind(schema())),
            "invalid record value at $: expected a path that starts at a column, got the step [3]");
  const Term row = Term::make(Term::Path{});
  EXPECT_EQ(error_text(row.bind(schema())),
            "invalid record value at $: expected a path that starts at a column, got the row itself");
}

TEST(BindTest, ChecksTheRootThenTheBudgetThenTheParameters) {
  const Field not_struct = column("row", type_of("int64"), false);
  // Built node by node: the parser refuses a term this deep.
  Term term = Term::parameter("p");
  for (int i = 0; i < 40; ++i) term = Term::not_(term);
  EXPECT_EQ(term.bind(not_struct).error().display(),
            "invalid record value at $: expected a struct root, got field \"row\" of int64");
  const Result<Bound> budget = term.bind(schema());
  ASSERT_FALSE(budget.ok());
  EXPECT_NE(budget.error().display().find("expected nesting within the hard limit of 32, got 41"), std::string::npos)
      << budget.error().display();
}

TEST(BindTest, SubstitutesParametersByCaseFirstPairWinning) {
  const std::vector<Term::ParameterValue> pairs{{"LIMIT", Scalar::i64(5)}, {"limit", Scalar::i64(7)}};
  const Result<Bound> bound = bind_text("a < :limit", schema(), pairs);
  ASSERT_TRUE(bound.ok()) << error_text(bound);
  EXPECT_EQ(bound->term().display(), "a < 5");
  // Unused pairs change nothing; a null value is the literal null.
  EXPECT_EQ(bind_text("a > 1", schema(), pairs)->term().display(), "a > 1");
  const Result<Bound> null = bind_text("coalesce(:x, a)", schema(), {{"x", Scalar()}});
  ASSERT_TRUE(null.ok()) << error_text(null);
  EXPECT_EQ(null->term().display(), "coalesce(int64 null, a)");
  EXPECT_EQ(parsed(":x").substitute_parameters(std::vector<Term::ParameterValue>{{"x", Scalar()}})->display(), "null");
}

TEST(BindTest, DurationsCountedInDaysWriteTheirDays) {
  // A date difference counts days: a constant compared with it takes that
  // unit, and its text keeps the value so the bound term reads back.
  const struct {
    const char* input;
    const char* bound;
  } cases[] = {
      {"d - d > cast(0 as duration64(s))", "d - d > duration64(d) 'P0D'"},
      {"d - d = cast(-3 as duration64(d))", "d - d = duration64(d) '-P3D'"},
  };
  for (const auto& c : cases) {
    const Result<Bound> bound = bind_text(c.input, schema(), {});
    ASSERT_TRUE(bound.ok()) << error_text(bound);
    const std::string text = bound->term().display();
    EXPECT_EQ(text, c.bound) << c.input;
    const Result<Bound> again = bind_text(text, schema(), {});
    ASSERT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(again->term().display(), text);
  }
}

TEST(BindTest, SubstitutesParametersWhereverTheyStand) {
  const std::vector<Term::ParameterValue> pairs{{"v", Scalar::i64(3)}, {"t", Scalar::utf8("x%")}};
  const struct {
    const char* input;
    const char* substituted;
  } cases[] = {
      {"items[p > :v]", "items[p > 3]"},
      {"s like :t", "s like 'x%'"},
      {"a between :v and :v", "a between 3 and 3"},
      {"a in (1, :v)", "a in (1, 3)"},
      {"coalesce(:v, a)", "coalesce(3, a)"},
      {"case when :v > a then :t end", "case when 3 > a then 'x%' end"},
      {"cast(:v as utf8)", "cast(3 as utf8)"},
      {"struct(:v as k)", "struct(3 as k)"},
  };
  for (const auto& c : cases) {
    const Result<Term> out = parsed(c.input).substitute_parameters(pairs);
    ASSERT_TRUE(out.ok()) << c.input;
    EXPECT_EQ(out->display(), c.substituted) << c.input;
  }
  EXPECT_EQ(parsed("items[p > :w]").substitute_parameters(pairs).error().display(),
            "invalid record value at $: expected a value for parameter :w");
}

TEST(BindTest, ListsTheColumnsItReads) {
  const struct {
    const char* input;
    std::vector<std::uint64_t> indices;
    bool reads_rows;
  } cases[] = {
      {"b + a + b", {0, 1}, true},
      {"1 + 2", {}, false},
      {"items[p > 1]", {7}, true},  // p is the element's first field, not a column
      {"st.x > n", {5, 6}, true},
      {"upper('x')", {}, false},
  };
  for (const auto& c : cases) {
    const Result<Bound> bound = bind_text(c.input);
    ASSERT_TRUE(bound.ok()) << c.input << ": " << error_text(bound);
    EXPECT_EQ(bound->column_indices(), c.indices) << c.input;
    EXPECT_EQ(bound->reads_rows(), c.reads_rows) << c.input;
  }
  EXPECT_EQ(bind_text("n + a")->columns(), (std::vector<std::string>{"a", "n"}));
  // Ascending and once each, whatever order and how often the term reads them.
  const Field four = root_of({column("c0", type_of("int64")), column("c1", type_of("int64")),
                              column("c2", type_of("int64")), column("c3", type_of("int64"))});
  const Result<Bound> pair = bind_text("c3 > c1 and c1 < c0", four);
  ASSERT_TRUE(pair.ok()) << error_text(pair);
  EXPECT_EQ(pair->column_indices(), (std::vector<std::uint64_t>{0, 1, 3}));
  // Every kind's operands count: case branches and else, map entries, in lists, between bounds.
  const struct {
    const char* input;
    std::vector<std::uint64_t> indices;
  } kinds[] = {
      {"case when c2 > 0 then c1 else c3 end", {1, 2, 3}},
      {"c0 in (1, c2)", {0, 2}},
      {"1 between c3 and c1", {1, 3}},
      {"{1: c2}", {2}},
      {"[c3, c0]", {0, 3}},
      {"struct(c1 as x, 2 as y)", {1}},
      {"-c0 + 1", {0}},
  };
  for (const auto& c : kinds) {
    const Result<Bound> bound = bind_text(c.input, four);
    ASSERT_TRUE(bound.ok()) << c.input << ": " << error_text(bound);
    EXPECT_EQ(bound->column_indices(), c.indices) << c.input;
    EXPECT_TRUE(bound->reads_rows()) << c.input;
  }
}

TEST(BindTest, AnswersWhetherTheTermIsAPredicate) {
  EXPECT_TRUE(bind_text("a > 1")->is_predicate());
  EXPECT_TRUE(bind_text("null")->is_predicate());
  EXPECT_FALSE(bind_text("a + 1")->is_predicate());
}

TEST(BindTest, RefusesAmbiguousAndMissingColumnsWithTheirNames) {
  const Field twins = root_of({column("A", type_of("int64")), column("a", type_of("int64"))});
  EXPECT_EQ(error_text(bind_text("a", twins)),
            "invalid record value at $: expected a to name one column, got A and a; quote the one meant");
  // The list of columns stops at the last whole character within 64 bytes.
  const std::string long_name(61, 'l');
  const Field wide = root_of({column(long_name, type_of("int64")), column("\xc3\xa9t\xc3\xa9", type_of("int64"))});
  EXPECT_EQ(error_text(bind_text("z", wide)),
            "invalid record value at $: expected a column the schema declares, got z; it has " + long_name +
                ", \xe2\x80\xa6");
  const Field empty = root_of({});
  EXPECT_EQ(error_text(bind_text("z", empty)),
            "invalid record value at $: expected a column the schema declares, got z; it has ");
}

TEST(BindTest, GivesEveryNodeItsFieldAndCost) {
  const Result<Bound> bound = bind_text("flag and b > 1");
  ASSERT_TRUE(bound.ok()) << error_text(bound);
  const BoundNode& root = bound->root();
  ASSERT_EQ(root.kind, BoundNode::Kind::And);
  ASSERT_EQ(root.operands.size(), 2u);
  EXPECT_EQ(root.operands[0].kind, BoundNode::Kind::Compare);
  EXPECT_EQ(root.operands[0].cost, 1024u);
  const BoundNode& cast = root.operands[1];
  EXPECT_EQ(cast.kind, BoundNode::Kind::Cast);
  EXPECT_EQ(cast.cost, 1025u);
  EXPECT_FALSE(cast.field.nullable());
  EXPECT_EQ(cast.field.dtype().tag(), DataTypeTag::Boolean);
  EXPECT_NE(cast.cast_slot, nullptr);
  EXPECT_EQ(root.cost, 1025u);
  EXPECT_FALSE(root.field.nullable());

  // A column keeps the schema's own field; a longer path is named by its text.
  const Result<Bound> column_bound = bind_text("A");
  EXPECT_EQ(column_bound->field().name(), "a");
  EXPECT_EQ(column_bound->root().kind, BoundNode::Kind::Column);
  const Result<Bound> path = bind_text("st.x");
  EXPECT_EQ(path->field().name(), "st.x");
  EXPECT_TRUE(path->field().nullable());
  EXPECT_EQ(path->root().cost, 1025u);
  // A where step holds its predicate bound against the element, whose cost counts.
  const Result<Bound> kept = bind_text("items[P > 1][0]");
  ASSERT_TRUE(kept.ok()) << error_text(kept);
  const BoundNode& steps = kept->root();
  ASSERT_EQ(steps.kind, BoundNode::Kind::Path);
  ASSERT_EQ(steps.steps.size(), 2u);
  EXPECT_EQ(steps.base().index, 7u);
  ASSERT_TRUE(steps.steps[0].predicate.has_value());
  EXPECT_FALSE(steps.steps[0].step.predicate.has_value());
  EXPECT_EQ(steps.steps[0].predicate->left().index, 0u);  // p of the element struct
  EXPECT_EQ(steps.steps[0].to_step().display(), "[p > int8 '1']");
  EXPECT_EQ(steps.steps[1].field.dtype().tag(), DataTypeTag::Struct);
  EXPECT_EQ(steps.cost, 1025u + 1024u);

  // Nullability: is null never, distinct never, = when a side is, try_cast always.
  EXPECT_FALSE(bind_text("a is null")->field().nullable());
  EXPECT_FALSE(bind_text("a is distinct from b")->field().nullable());
  EXPECT_TRUE(bind_text("a = b")->field().nullable());
  EXPECT_FALSE(bind_text("b = 1")->field().nullable());
  EXPECT_TRUE(bind_text("try_cast(b as utf8)")->field().nullable());
  EXPECT_FALSE(bind_text("cast(b as utf8)")->field().nullable());
  EXPECT_EQ(bind_text("a in ()")->field().dtype().tag(), DataTypeTag::Boolean);
}

TEST(BindTest, GivesAnEmptyConjunctionNoCostAndNoNulls) {
  const Result<BoundNode> none = BoundNode::resolve(Term::make(Term::Or{}), schema(), std::nullopt);
  ASSERT_TRUE(none.ok());
  // It folds to its answer, false.
  EXPECT_EQ(none->kind, BoundNode::Kind::Literal);
  EXPECT_EQ(none->value.as_bool(), std::optional<bool>(false));
  EXPECT_EQ(none->cost, 0u);
  EXPECT_FALSE(none->field.nullable());
  EXPECT_FALSE(Term::reads_rows(*none));
}

TEST(BindTest, FoldsConstantOperationsItCanEvaluate) {
  // `1 + 2` reaches the resolution pass as written and folds there.
  const Result<Bound> bound = bind_text("1 + 2");
  ASSERT_TRUE(bound.ok()) << error_text(bound);
  EXPECT_EQ(bound->root().kind, BoundNode::Kind::Literal);
  EXPECT_EQ(bound->root().value.as_i64(), std::optional<std::int64_t>(3));
  EXPECT_EQ(bound->root().cost, 0u);
  // One that fails stays an operation, to fail when it is answered.
  const Result<Bound> failing = bind_text("1 / 0");
  ASSERT_TRUE(failing.ok()) << error_text(failing);
  EXPECT_EQ(failing->root().kind, BoundNode::Kind::Arithmetic);
}

TEST(BindTest, ResolvesEachConstantOperandOnce) {
  // Each level asks whether its operand is a constant, which resolves it;
  // resolving it again for the comparison would double the work per level.
  Term term = parsed("1 = 1");
  for (int i = 0; i < 30; ++i) term = Term::compare(term, Comparison::Eq, Term::literal_bool(true));
  const Result<Bound> bound = term.bind(schema());
  ASSERT_TRUE(bound.ok()) << error_text(bound);
  EXPECT_EQ(bound->root().kind, BoundNode::Kind::Literal);
  EXPECT_FALSE(bound->reads_rows());
}

TEST(BindTest, TellsWhetherALiteralTakesATypeWithoutLoss) {
  const struct {
    const char* literal;
    const char* target;
    bool exact;
  } cases[] = {
      {"'5'", "int64", true},      // a text names the value
      {"'abc'", "int64", false},   // no number reads it
      {"300", "int8", false},      // does not fit
      {"300", "int16", true},
      {"1", "float64", true},      // 1.0 reads back as 1
      {"2.5", "int64", false},     // truncated to 2, which reads back as 2.0
      {"'x'", "utf8", true},
      {"null", "int64", true},
      {"'2020-01-01'", "date32", true},
      {"'2020-13-01'", "date32", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Term::converts_exactly_to(parsed(c.literal), type_of(c.target)), c.exact) << c.literal << " " << c.target;
  }
  EXPECT_FALSE(Term::converts_exactly_to(parsed("a"), type_of("int64")));  // not a literal
}

TEST(BindTest, CoercesNodesToTheExpectedType) {
  const std::optional<DataType> boolean = DataType(DataTypeTag::Boolean);
  const Field root = schema();
  // A null literal asked for boolean becomes a boolean null, nullable.
  Result<BoundNode> null = BoundNode::resolve(parsed("null"), root, boolean);
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(null->kind, BoundNode::Kind::Literal);
  EXPECT_EQ(null->field.dtype().tag(), DataTypeTag::Boolean);
  EXPECT_TRUE(null->field.nullable());
  // A column of the expected type is left as it is.
  Result<BoundNode> same = BoundNode::resolve(parsed("a"), root, type_of("int64"));
  EXPECT_EQ(same->kind, BoundNode::Kind::Column);
  // A literal that cannot take the type fails the bind with its conversion.
  EXPECT_FALSE(BoundNode::resolve(parsed("'abc'"), root, type_of("int64")).ok());
}

TEST(BindTest, SplitsAPredicateAlongThePartitionColumns) {
  Field year = column("year", type_of("int64"));
  year.set_partition(true);
  Field region = column("region", type_of("utf8"));
  region.set_partition(true);
  const Field root = root_of({year, region, column("a", type_of("int64")), column("s", type_of("utf8"))});
  const struct {
    const char* input;
    const char* partition;
    const char* rest;
  } cases[] = {
      {"a > 1", "true", "a > 1"},
      {"year = 2024", "year = 2024", "true"},
      {"year = 2024 and a > 1", "year = 2024", "a > 1"},
      {"year = 2024 and region = 'eu' and s = 'x'", "year = 2024 and region = 'eu'", "s = 'x'"},
      // A conjunct mixing both kinds of column stays with the rest.
      {"year = 2024 or a > 1", "true", "year = 2024 or a > 1"},
      {"year > a and region = 'eu'", "region = 'eu'", "year > a"},
  };
  for (const auto& c : cases) {
    const Result<Bound> bound = bind_text(c.input, root);
    ASSERT_TRUE(bound.ok()) << c.input << ": " << error_text(bound);
    const auto [partition, rest] = bound->partition_split();
    EXPECT_EQ(partition.display(), c.partition) << c.input;
    EXPECT_EQ(rest.display(), c.rest) << c.input;
  }
}

}  // namespace bind_cases
}  // namespace
}  // namespace tessmar
