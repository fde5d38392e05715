/*
 * Checks the term model with tables of hand-built terms: how builders combine operands and steps,
 * equality and order, the budget on depth and nodes, the walks that collect names, and the
 * canonical text. The raw builders go through Term::make and keep their operands as given, while
 * Term::all, Term::any and Term::or_ flatten and may return an operand itself; many cases compare
 * the one with the other. One corpus of distinct terms, built twice, ties order to equality. The
 * last test runs the walks on trees a million levels deep, on a thread with a small stack.
 */
#include "expression/term.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>

#include "datatype/datatype_id.h"
#include "expression/display.h"
#include "expression/field_path.h"
#include "text/text_sink.h"

namespace tessmar {

// gtest finds this through the type of its argument, so it has to stand in the namespace of Term;
// inside the anonymous namespace it would not be found.
void PrintTo(const Term& term, std::ostream* os) { *os << term.display(); }

namespace {
namespace term_cases {

Term col(std::string_view name) { return Term::column(name); }
Term i64(std::int64_t v) { return Term::literal(Scalar::i64(v)); }
// The data type is given explicitly. Together with i64 this makes pairs of equal number and
// different type.
Term i32(std::int32_t v) { return Term::literal(TypedLiteral{Scalar::i32(v), DataType(DataTypeTag::Int32)}); }
Term text(std::string_view v) { return Term::literal(Scalar::utf8(v)); }
Term boolean(bool v) { return Term::literal(Scalar::boolean(v)); }
Term eq(Term a, Term b) { return Term::compare(std::move(a), Comparison::Eq, std::move(b)); }
Term gt(Term a, Term b) { return Term::compare(std::move(a), Comparison::Gt, std::move(b)); }
Term arith(Term a, ArithmeticOp op, Term b) { return Term::make(Term::Arithmetic{std::move(a), std::move(b), op}); }
Term neg(Term a) { return Term::make(Term::Negate{std::move(a)}); }
// Builds a list term from terms, which is not the same as a literal whose value is a list.
Term list(std::vector<Term> terms) { return Term::make(Term::Serie{SharedArray<Term>(std::move(terms))}); }
// Raw junctions, as structural JSON or the Python builders may hold them.
Term raw_and(std::vector<Term> terms) { return Term::make(Term::And{SharedArray<Term>(std::move(terms))}); }
// Unlike Term::any this neither flattens nor unwraps, so it can make junctions with no operand,
// with one, or nested in their own kind.
Term raw_or(std::vector<Term> terms) { return Term::make(Term::Or{SharedArray<Term>(std::move(terms))}); }
Term call(GrammarFunction f, std::vector<Term> args) {
  return Term::make(Term::Function{FunctionRef::of(f), SharedArray<Term>(std::move(args))});
}
// Taking the value directly is fine because the base is a column path; a computed base would be
// refused.
Term where_path(std::string_view column, Term predicate) {
  return Term::path(col(column), FieldSegment::where(std::move(predicate))).value();
}

// Gives an empty list both for an empty junction and for a term that is no junction at all.
std::vector<Term> operands_of(const Term& t) {
  if (const auto* k = t.get<Term::And>()) return {k->operands.begin(), k->operands.end()};
  if (const auto* k = t.get<Term::Or>()) return {k->operands.begin(), k->operands.end()};
  return {};
}

TEST(TermModelTest, ConjunctionFlattensOneLevel) {
  // Without operands each junction gives its neutral element: true for and, false for or.
  EXPECT_EQ(Term::all({}), boolean(true));
  EXPECT_EQ(Term::any({}), boolean(false));
  const Term a = col("a");
  // A single operand is handed back as the same node, not wrapped in a junction of one.
  EXPECT_TRUE(Term::all({a}).same_node(a));
  EXPECT_EQ(Term::all({Term::all({col("a"), col("b")}), col("c")}), raw_and({col("a"), col("b"), col("c")}));
  // Only operands of the same kind are merged. Merging the or into the and would change the
  // meaning.
  EXPECT_EQ(Term::all({Term::any({col("a"), col("b")}), col("c")}),
            raw_and({raw_or({col("a"), col("b")}), col("c")}));
  // An `and` inside an `and` operand stays.
  const Term inner = raw_and({col("a"), raw_and({col("b"), col("c")})});
  // The operands of `inner` are lifted into the new list, a and (b and c), and then d follows. The
  // nested and keeps its place, so there are three operands and not four.
  EXPECT_EQ(Term::all({inner, col("d")}), raw_and({col("a"), raw_and({col("b"), col("c")}), col("d")}));
}

TEST(TermModelTest, OrCombination) {
  const Term a = col("a"), b = col("b"), c = col("c"), d = col("d");
  EXPECT_EQ(Term::or_(a, b), raw_or({a, b}));
  // An or on either side gives up its operands, and their order from left to right stays.
  EXPECT_EQ(Term::or_(Term::or_(a, b), c), raw_or({a, b, c}));
  EXPECT_EQ(Term::or_(a, Term::or_(b, c)), raw_or({a, b, c}));
  EXPECT_EQ(Term::or_(Term::or_(a, b), Term::or_(c, d)), raw_or({a, b, c, d}));
  EXPECT_EQ(Term::or_(Term::all({a, b}), c), raw_or({raw_and({a, b}), c}));
  // Nothing is simplified: repeated operands stay, and so does a constant true that already
  // decides the result.
  EXPECT_EQ(Term::or_(a, a), raw_or({a, a}));
  EXPECT_EQ(Term::or_(boolean(true), a), raw_or({boolean(true), a}));
  // The empty or adds no operand, so one remains and comes back as its own node. With none
  // remaining, as in the next line, the result is false.
  EXPECT_TRUE(Term::or_(raw_or({}), a).same_node(a));
  EXPECT_EQ(Term::or_(raw_or({}), raw_or({})), boolean(false));
  // The operands' shared lists stay whole for their other holders.
  const Term left = Term::or_(a, b);
  // Has to build a new list; growing the one of `left` in place would change every term that
  // shares it.
  const Term joined = Term::or_(left, c);
  EXPECT_EQ(operands_of(left).size(), 2u);
  EXPECT_EQ(operands_of(joined).size(), 3u);
}

TEST(TermModelTest, StepBuilders) {
  struct Case {
    Term built;
    std::string text;
  };
  // A computed value has no path to extend, so each step on it becomes a function call.
  const Term fn = call(GrammarFunction::Lower, {col("a")});
  // The same step is taken on a path and on other values: child gives a.b on the column but
  // get(lower(a), 'b') on the call. An open slice bound is left out in a path and written as null
  // in a call. An empty chain returns its base unchanged.
  const Case cases[] = {
      {Term::child(col("a"), "b"), "a.b"},
      {Term::child(fn, "b"), "get(lower(a), 'b')"},
      {Term::child(i64(1), "b"), "get(1, 'b')"},
      {Term::at(col("a"), -1), "a[-1]"},
      {Term::at(fn, -1), "get(lower(a), -1)"},
      {Term::slice(col("a"), std::nullopt, 3), "a[:3]"},
      {Term::slice(fn, std::nullopt, 3), "slice(lower(a), null, 3)"},
      {Term::slice(fn, 1, std::nullopt), "slice(lower(a), 1, null)"},
      {Term::child_chain(col("a"), std::vector<std::string_view>{"b", "c"}), "a.b.c"},
      {Term::child_chain(fn, std::vector<std::string_view>{}), "lower(a)"},
      {Term::path(col("a"), FieldSegment::key(Scalar::utf8("k"))).value(), "a['k']"},
      {Term::path(i64(1), FieldSegment::key(Scalar::utf8("k"))).value(), "get(1, 'k')"},
      {Term::path(col("a"), FieldSegment::field("b")).value(), "a.b"},
      {Term::path(fn, FieldSegment::range(1, 2)).value(), "slice(lower(a), 1, 2)"},
      {where_path("a", gt(col("x"), i64(1))), "a[x > 1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built.display(), c.text);
  // The index and the slice bounds of a call are 64-bit integer literals.
  EXPECT_EQ(Term::at(fn, -1), call(GrammarFunction::Get, {fn, i64(-1)}));
  // Extending a path leaves the base's segments to their other holders.
  const Term base = col("a");
  // The base keeps its one segment while the longer path gets a list of two.
  const Term longer = Term::child(base, "b");
  EXPECT_EQ(base.get<Term::Path>()->segments.size(), 1u);
  EXPECT_EQ(longer.get<Term::Path>()->segments.size(), 2u);
}

TEST(TermModelTest, WhereStepNeedsAColumnPath) {
  Result<Term> refused = Term::path(call(GrammarFunction::Lower, {col("a")}), FieldSegment::where(gt(col("x"), i64(1))));
  // There is no call to fall back on for a predicate step, as there is for get and slice, so a
  // computed base is an error.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid expression expression at byte 0: expected a column path to keep elements of by [x > 1], got the "
            "computed value lower(a); a predicate segment reads the serie a column holds");
}

TEST(TermModelTest, Equality) {
  // The number alone does not make literals equal; the data type counts.
  EXPECT_NE(i32(1), i64(1));
  EXPECT_EQ(i64(1), i64(1));
  const Term shared = call(GrammarFunction::Concat, {col("a"), col("b")});
  const Term copy = shared;
  EXPECT_EQ(shared, copy);
  // Built separately, so the answer must come from comparing contents and not from finding the
  // same node.
  EXPECT_EQ(shared, call(GrammarFunction::Concat, {col("a"), col("b")}));
  EXPECT_NE(shared, call(GrammarFunction::Concat, {col("a")}));
  const auto case_of = [](std::optional<Term> otherwise) {
    return Term::make(Term::Case{SharedArray<TermPair>({TermPair{col("c"), i64(1)}}), std::move(otherwise)});
  };
  // An absent else branch is different from every present one, and equal to another absent one.
  EXPECT_NE(case_of(i64(2)), case_of(std::nullopt));
  EXPECT_EQ(case_of(std::nullopt), case_of(std::nullopt));
  // The predicate inside a segment takes part in the comparison.
  EXPECT_NE(where_path("a", gt(col("x"), i64(1))), where_path("a", gt(col("x"), i64(2))));
  EXPECT_NE(Term::make(Term::Function{FunctionRef::of_user("ns.f"), {}}),
            Term::make(Term::Function{FunctionRef::of_user("ns.g"), {}}));
}

// Pairs, each lower than the next under the term order.
TEST(TermModelTest, OrderTable) {
  // Varies only the escape character and the case folding, so a pair differs in just what it is
  // meant to test.
  const auto like_escape = [](std::optional<char32_t> escape, bool folded) {
    return Term::make(Term::Like{col("x"), text("a%"), escape, folded});
  };
  const auto cast = [](CastMode mode) { return Term::make(Term::Cast{col("x"), DataType(DataTypeTag::Int64), mode}); };
  // Several pairs differ in two ways at once to show what is decided first. In z = 9 against a > 0
  // the left operands alone, z after a, would give the opposite order, so the operator must come
  // before them. A slice without a start comes before one starting at 0 although its end, 9, is
  // larger than 1.
  const std::pair<Term, Term> lower_first[] = {
      {i32(1), i64(1)},                 // the data type decides first
      {i64(1), i64(2)},
      {i64(100), col("a")},             // literal < path < parameter
      {col("z"), Term::parameter("a")},
      {raw_and({col("a"), col("b")}), raw_or({col("a"), col("b")})},
      {Term::like(col("x"), text("a%")), Term::ilike(col("x"), text("a%"))},
      {like_escape(std::nullopt, false), like_escape(U'!', false)},
      {like_escape(U'!', false), like_escape(U'#', false)},
      {cast(CastMode::Strict), cast(CastMode::Safe)},
      {col("a"), Term::child(col("a"), "b")},  // a shorter path first
      {Term::child(col("a"), "z"), Term::at(col("a"), 0)},  // field < index < key < range < where
      {Term::at(col("a"), 5), Term::path(col("a"), FieldSegment::key(Scalar::utf8("k"))).value()},
      {Term::path(col("a"), FieldSegment::key(Scalar::utf8("k"))).value(), Term::slice(col("a"), 0, 1)},
      {Term::slice(col("a"), std::nullopt, 9), Term::slice(col("a"), 0, 1)},
      {Term::slice(col("a"), 0, 1), where_path("a", i64(1))},
      {call(GrammarFunction::Slice, {}), Term::make(Term::Function{FunctionRef::of_user("a.a"), {}})},
      {eq(col("z"), i64(9)), gt(col("a"), i64(0))},  // the operator's code first
      {list({i64(1)}), list({i64(1), i64(0)})},
  };
  for (const auto& [low, high] : lower_first) {
    EXPECT_TRUE(Term::cmp(low, high) < 0) << low.display() << " < " << high.display();
    // The reverse comparison catches an order that calls both directions lower.
    EXPECT_TRUE(Term::cmp(high, low) > 0) << high.display() << " > " << low.display();
  }
}

// No two entries may be equal, because the test below expects equality only at the same index.
// Near twins are here on purpose: 1 as int64 and int32, like and ilike, strict and safe casts, a
// case with and without else. The empty and prints as "true" like the boolean literal, yet is a
// different term.
std::vector<Term> corpus() {
  std::vector<Term> terms = {
      i64(1), i32(1), text("it's"), boolean(true), Term::literal(Scalar()), col("a"), Term::child(col("a"), "b"),
      Term::at(col("a"), -1), Term::slice(col("a"), 1, std::nullopt), where_path("s", gt(col("x"), i64(1))),
      Term::parameter("p"), Term::all({col("a"), col("b")}), Term::any({col("a"), col("b")}), raw_and({}),
      Term::not_(eq(col("a"), i64(1))), eq(col("a"), i64(1)), gt(col("a"), i64(1)),
      Term::make(Term::In{col("x"), SharedArray<Term>({i64(1), i64(2)})}), Term::make(Term::In{col("x"), {}}),
      Term::make(Term::Between{col("x"), i64(1), i64(2)}), Term::make(Term::IsNull{col("x")}),
      Term::make(Term::IsNotNull{col("x")}), Term::like(col("x"), text("a%")), Term::ilike(col("x"), text("a%")),
      Term::make(Term::Like{col("x"), text("a!%"), U'!', false}), Term::make(Term::Glob{col("p"), text("*.csv")}),
      arith(col("a"), ArithmeticOp::Addition, i64(1)), arith(col("a"), ArithmeticOp::Remainder, i64(2)),
      neg(col("a")), call(GrammarFunction::Lower, {col("a")}),
      Term::make(Term::Function{FunctionRef::of_user("ns.f"), SharedArray<Term>({col("a")})}),
      Term::make(Term::Cast{col("a"), DataType(DataTypeTag::Int32), CastMode::Strict}),
      Term::make(Term::Cast{col("a"), DataType(DataTypeTag::Int32), CastMode::Safe}),
      Term::make(Term::Case{SharedArray<TermPair>({TermPair{col("c"), i64(1)}}), i64(0)}),
      Term::make(Term::Case{SharedArray<TermPair>({TermPair{col("c"), i64(1)}}), std::nullopt}),
      Term::make(Term::Struct{SharedArray<TermField>({TermField{"x", i64(1)}, TermField{"y", col("b")}})}),
      list({i64(1), col("a")}), list({}),
      Term::make(Term::Map{SharedArray<TermPair>({TermPair{text("k"), i64(1)}})}),
  };
  return terms;
}

TEST(TermModelTest, OrderAgreesWithEquality) {
  const std::vector<Term> a = corpus();
  const std::vector<Term> b = corpus();  // built again: equal, nothing shared
  // Compares every entry with every other, so a new entry is checked against all kinds without
  // further work.
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      const bool equal = a[i] == b[j];
      EXPECT_EQ(equal, i == j) << a[i].display() << " vs " << b[j].display();
      // The order may answer zero only for equal terms; otherwise a sorted container would merge
      // different ones.
      EXPECT_EQ(Term::cmp(a[i], b[j]) == 0, equal) << a[i].display() << " vs " << b[j].display();
      // Swapping the sides must flip the sign.
      EXPECT_EQ(Term::cmp(a[i], b[j]) < 0, Term::cmp(b[j], a[i]) > 0);
    }
  }
}

TEST(FieldSegmentTest, PredicateFreeHashesAndOrderKept) {
  // Hashes written by the paths before segments could hold terms.
  const std::pair<const char*, std::uint64_t> golden[] = {
      {"a", 0x5be9f1b0c6070cb4}, {"a.b", 0x41970dcfbf1d598b}, {"a[0]", 0xdd51ac3ef505f81d},
      {"a[-1].b", 0x678f0bfe148878f2}, {"a['k']", 0x8cc26de4fbf85b2}, {"a[1:4][:2]", 0x8d43074e9c7a6784},
      {"\"x y\".z as w", 0xaab30782c37e2b89},
  };
  // The numbers are fixed values and not computed here: a change in how paths without predicates
  // are hashed shows up as a failure, and hashes kept from before would no longer match.
  for (const auto& [text, hash] : golden) EXPECT_EQ(FieldPath::parse(text).value().stable_hash(), hash) << text;
  // The segments are put in directly, without the parser, so the test depends only on the text,
  // hash and order of the path.
  FieldPath with_where;
  with_where.segments = SharedArray<FieldSegment>(
      std::vector<FieldSegment>{FieldSegment::field("a"), FieldSegment::where(gt(col("x"), i64(1)))});
  EXPECT_EQ(with_where.text(), "a[x > 1]");
  // The copy gets a new segment list, so `with_where` keeps its own. The two then differ only in
  // the 1 and 2 inside the predicate.
  FieldPath other = with_where;
  other.segments = SharedArray<FieldSegment>(
      std::vector<FieldSegment>{FieldSegment::field("a"), FieldSegment::where(gt(col("x"), i64(2)))});
  // Hashing only the kind of the segment would make these two collide.
  EXPECT_NE(with_where.stable_hash(), other.stable_hash());
  // The fields are equal, so the order is decided inside the predicates, by 1 before 2.
  EXPECT_TRUE(FieldPath::compare(with_where, other) < 0);
  // A segment array gains one step; the old array is left as it was.
  const std::vector<FieldSegment> old = {FieldSegment::field("a")};
  // Returns a new array with the step at the end, hence the index 1 below.
  const SharedArray<FieldSegment> grown = FieldSegment::appended(old, FieldSegment::index(3));
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_EQ(grown[1], FieldSegment::index(3));
  EXPECT_EQ(old.size(), 1u);
}

// ---- Budget and walks -------------------------------------------------------

Term nested_not(std::size_t levels) {  // levels counts the leaf
  Term t = col("a");
  // Counting starts at 1 for the leaf: nested_not(33) has 32 negations around the column and a
  // depth of 33.
  for (std::size_t i = 1; i < levels; ++i) t = Term::not_(std::move(t));
  return t;
}

// Gives one node more than its leaves, so 99999 leaves meet the limit of 100000 exactly.
Term flat_and(std::size_t leaves) {
  std::vector<Term> operands;
  operands.reserve(leaves);
  for (std::size_t i = 0; i < leaves; ++i) operands.push_back(col("c"));
  return raw_and(std::move(operands));
}

TEST(TermBudgetTest, Limits) {
  struct Case {
    Term term;
    std::uint64_t depth;
    std::uint64_t nodes;
    std::string error;  // empty: within budget
  };
  // Breaks both limits. Term::all merges the flat and into its own operands but keeps the
  // negations as one, so the depth is 40 + 1. The error names the depth, which shows that it is
  // checked first.
  const Term deep_and_large = Term::all({nested_not(40), flat_and(200000)});
  // Counting stops one past the limit, so 100000 and 1000000 leaves both report 100001, and the
  // message says "at least". Values nested in a literal add nothing, as the literal is one node.
  // s[x > 1] counts the path, the comparison and its two sides, 4 nodes on 3 levels.
  const Case cases[] = {
      {i64(1), 1, 1, ""},
      {Term::parameter("p"), 1, 1, ""},
      {eq(col("a"), i64(1)), 2, 3, ""},
      {Term::literal(Scalar::serie({Scalar::serie({Scalar::serie({Scalar::i64(1)})})})), 1, 1, ""},
      {nested_not(32), 32, 32, ""},
      {nested_not(33), 33, 33, "expected nesting within the hard limit of 32, got 33"},
      {nested_not(40), 40, 40, "expected nesting within the hard limit of 32, got 40"},
      {flat_and(99999), 2, 100000, ""},
      {flat_and(100000), 2, 100001, "expected at most 100000 nodes, got at least 100001"},
      {flat_and(1000000), 2, 100001, "expected at most 100000 nodes, got at least 100001"},
      {deep_and_large, 41, 100001, "expected nesting within the hard limit of 32, got 41"},
      // A where predicate counts; a key literal does not.
      {where_path("s", gt(col("x"), i64(1))), 3, 4, ""},
      {Term::path(col("s"), FieldSegment::key(Scalar::utf8("k"))).value(), 1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.term.depth(), c.depth);
    EXPECT_EQ(c.term.node_count(), c.nodes);
    const Status budget = c.term.check_budget();
    if (c.error.empty()) {
      EXPECT_TRUE(budget.ok()) << budget.error().display();
    } else {
      // Stops the test here, because the next line reads the error of the result.
      ASSERT_FALSE(budget.ok());
      EXPECT_EQ(budget.error().display(), "invalid expression expression at byte 0: " + c.error);
    }
  }
}

TEST(TermBudgetTest, Conjuncts) {
  using Terms = std::vector<Term>;
  // Goes down through all nested ands, whereas Term::all merges a single level.
  EXPECT_EQ(raw_and({col("a"), raw_and({col("b"), col("c")})}).conjuncts(), (Terms{col("a"), col("b"), col("c")}));
  // A true condition demands nothing, so it gives no conjunct at all.
  EXPECT_EQ(boolean(true).conjuncts(), Terms{});
  // The value decides here and not the data type, which is a default one in this literal.
  EXPECT_EQ(Term::literal(TypedLiteral{Scalar::boolean(true), DataType()}).conjuncts(), Terms{});
  // False has to stay, since dropping it would turn a condition that never holds into one that
  // always does.
  EXPECT_EQ(boolean(false).conjuncts(), Terms{boolean(false)});
  // An or cannot be split into conditions that must all hold, so it stays whole.
  EXPECT_EQ(raw_or({col("a"), col("b")}).conjuncts(), Terms{raw_or({col("a"), col("b")})});
  EXPECT_EQ(raw_and({}).conjuncts(), Terms{});
}

TEST(TermWalkTest, ParametersAndColumns) {
  using Names = std::vector<std::string>;
  // b is met first and again in the second comparison, so the names come in the order of first
  // meeting, each once: b, a.
  const Term b_lt_a = Term::compare(Term::parameter("b"), Comparison::Lt, Term::parameter("a"));
  const Term b_gt_0 = gt(Term::parameter("b"), i64(0));
  EXPECT_EQ(Term::all({b_lt_a, b_gt_0}).parameters(), (Names{"b", "a"}));
  // Parameter names keep their case, unlike the columns below, where B and b count as one.
  EXPECT_EQ(eq(Term::parameter("Limit"), Term::parameter("limit")).parameters(), (Names{"Limit", "limit"}));
  EXPECT_EQ(eq(col("a"), i64(1)).parameters(), Names{});
  // This walk does enter the predicate of a path.
  EXPECT_EQ(where_path("s", gt(col("x"), Term::parameter("p"))).parameters(), Names{"p"});

  // Columns: the first step's name, once ignoring case, first spelling kept;
  // a path's own steps are not visited.
  const Term t = Term::all({gt(col("B"), col("a")), eq(col("b"), where_path("s", gt(col("x"), i64(1)))),
                            Term::make(Term::Path{SharedArray<FieldSegment>({FieldSegment::index(0)})})});
  // B and a are met first; b repeats B when case is ignored; s comes from the path, whose inner x
  // is not visited. The last path begins with an index and so has no name to give.
  EXPECT_EQ(t.columns(), (Names{"B", "a", "s"}));
  EXPECT_EQ(eq(Term::parameter("p"), i64(1)).columns(), Names{});
}

// ---- Canonical text ---------------------------------------------------------

TEST(TermDisplayTest, CanonicalText) {
  // Gives a value a data type of its own, here needed for a null that is typed.
  const auto lit = [](Scalar v, DataTypeTag tag) { return Term::literal(TypedLiteral{std::move(v), DataType(tag)}); };
  const auto add = [](Term a, Term b) { return arith(std::move(a), ArithmeticOp::Addition, std::move(b)); };
  const auto sub = [](Term a, Term b) { return arith(std::move(a), ArithmeticOp::Subtraction, std::move(b)); };
  const auto mul = [](Term a, Term b) { return arith(std::move(a), ArithmeticOp::Multiplication, std::move(b)); };
  const Term in_list = Term::make(Term::In{col("x"), SharedArray<Term>({i64(1), i64(2)})});
  // Parentheses appear where the text would otherwise read as another term. a - (b - c) needs
  // them, since with 5, 3 and 1 it is 3 while 5 - 3 - 1 is 1; (a - b) - c is printed without. A
  // nested and or or keeps them too, so that the nesting stays visible. A literal whose type its
  // bare text does not show is printed with the type, as in int32 '1'.
  const struct {
    Term term;
    std::string text;
  } cases[] = {
      {Term::all({eq(col("a"), i64(1)), Term::any({eq(col("b"), i64(2)), eq(col("c"), i64(3))})}),
       "a = 1 and (b = 2 or c = 3)"},
      {Term::any({col("a"), Term::all({col("b"), col("c")})}), "a or b and c"},
      {raw_or({raw_or({col("a"), col("b")}), col("c")}), "(a or b) or c"},
      {Term::not_(eq(col("a"), i64(1))), "not a = 1"},
      {Term::not_(Term::all({col("a"), col("b")})), "not (a and b)"},
      {mul(add(col("a"), col("b")), col("c")), "(a + b) * c"},
      {sub(col("a"), sub(col("b"), col("c"))), "a - (b - c)"},
      {sub(sub(col("a"), col("b")), col("c")), "a - b - c"},
      {neg(add(col("a"), col("b"))), "-(a + b)"},
      {eq(eq(col("a"), col("b")), col("c")), "(a = b) = c"},
      {Term::not_(in_list), "not x in (1, 2)"},
      {Term::make(Term::In{col("x"), {}}), "x in ()"},
      {Term::make(Term::Like{col("x"), text("a!%"), U'!', false}), "x like 'a!%' escape '!'"},
      {Term::make(Term::Like{col("x"), text("a"), U'\'', true}), "x ilike 'a' escape ''''"},
      {Term::make(Term::Glob{col("p"), text("*.csv")}), "p glob '*.csv'"},
      {Term::make(Term::Between{col("x"), i64(1), add(col("y"), i64(2))}), "x between 1 and y + 2"},
      {Term::make(Term::IsNotNull{add(col("x"), i64(1))}), "x + 1 is not null"},
      {Term::compare(col("a"), Comparison::IsNotDistinctFrom, Term::literal(Scalar())),
       "a is not distinct from null"},
      {i64(1), "1"},
      {i32(1), "int32 '1'"},
      {Term::literal(Scalar::f64(1.0)), "1.0"},
      {Term::literal(Scalar::f64(1e20)), "1e20"},
      {Term::literal(Scalar::f64(0.25)), "0.25"},
      {Term::literal(Scalar::f64(std::nan(""))), "float64 'nan'"},
      {Term::literal(Scalar::f64(-std::numeric_limits<double>::infinity())), "float64 '-inf'"},
      {text("it's"), "'it''s'"},
      {lit(Scalar(), DataTypeTag::Int32), "int32 null"},
      {Term::literal(Scalar()), "null"},
      {boolean(false), "false"},
      {Term::literal(Scalar::serie({Scalar::i64(1), Scalar::i64(2)})), "cast([1, 2] as serie(field(\"item\",int64,nullable=false,metadata={})))"},
      {Term::literal(Scalar::serie({Scalar::i32(5)})), "cast([int32 '5'] as serie(field(\"item\",int32,nullable=false,metadata={})))"},
      {Term::parameter("case"), ":\"case\""},
      {Term::parameter("p"), ":p"},
      {raw_and({}), "true"},
      {raw_or({}), "false"},
      // Empty junctions bind looser than not.
      {Term::not_(raw_and({})), "not (true)"},
      {Term::not_(raw_or({})), "not (false)"},
      {Term::make(Term::Struct{}), "struct()"},
      {Term::make(Term::Case{}), "case end"},
      {mul(neg(col("a")), col("b")), "-a * b"},
      {raw_and({eq(col("a"), col("b")), eq(col("c"), col("d"))}), "a = b and c = d"},
      {raw_and({raw_and({col("a"), col("b")}), col("c")}), "(a and b) and c"},
      {Term::not_(Term::not_(col("x"))), "not not x"},
      {Term::make(Term::Function{FunctionRef::of_user("ns.f"), SharedArray<Term>({col("a"), i64(1)})}),
       "ns.f(a, 1)"},
      {Term::make(Term::Cast{col("a"), DataType(DataTypeTag::Int32), CastMode::Safe}), "try_cast(a as int32)"},
      {Term::make(Term::Case{SharedArray<TermPair>({TermPair{col("c"), i64(1)}}), i64(0)}),
       "case when c then 1 else 0 end"},
      {Term::make(Term::Case{SharedArray<TermPair>({TermPair{col("c"), i64(1)}}), std::nullopt}),
       "case when c then 1 end"},
      {Term::make(Term::Struct{SharedArray<TermField>({TermField{"x", i64(1)}, TermField{"two words", col("b")}})}),
       "struct(1 as x, b as \"two words\")"},
      {list({i64(1), col("a")}), "[1, a]"},
      {Term::make(Term::Map{SharedArray<TermPair>({TermPair{text("k"), i64(1)}})}), "{'k': 1}"},
      {where_path("s", gt(col("x"), i64(1))), "s[x > 1]"},
      {Term::child(Term::column("select"), "two words"), "\"select\".\"two words\""},
      // A sign before a sign would open a comment: the operand goes in parentheses.
      {neg(neg(col("a"))), "- -a"},
      {neg(i64(-1)), "- -1"},
      {neg(i64(1)), "-1"},
      // The least int64 stays a typed text, which reads back.
      {i64(std::numeric_limits<std::int64_t>::min()), "int64 '-9223372036854775808'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.term.display(), c.text);
}

TEST(TermDisplayTest, NestedValues) {
  Result<Scalar> map = Scalar::map_from_pairs({{Scalar::utf8("k"), Scalar::i64(1)}});
  // Building a map can fail, and the value is dereferenced below.
  ASSERT_TRUE(map.ok());
  std::string out;
  // Writes into `out`, which is why the result is read from the string and not from the sink.
  StringTextSink sink(out);
  ASSERT_TRUE(expression::display::write_nested_value(sink, *map).ok());
  // A nested value is printed bare; the cast that names the type, seen above for serie literals,
  // belongs to the whole literal.
  EXPECT_EQ(out, "{'k': 1}");
  // Very large and very small numbers get an exponent without a plus sign or padding zeros, while
  // 0.0001 is still written out.
  EXPECT_EQ(expression::display::float_text(1e16), "1e16");
  EXPECT_EQ(expression::display::float_text(1.5e-7), "1.5e-7");
  EXPECT_EQ(expression::display::float_text(-2.5), "-2.5");
  EXPECT_EQ(expression::display::float_text(0.0001), "0.0001");
}

// ---- Deep trees -------------------------------------------------------------

// Runs a body on a thread whose stack is 256 KiB: a walk that recurses once
// per level would overflow it long before a million levels.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size must be in the attributes before the thread is created. 256 KiB over a million levels
  // is about a quarter of a byte per level, so no recursive walk can fit.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer that pthread_create
  // takes; the body travels through the argument instead.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The body is passed by address without a copy. The const_cast is only there because the
  // argument is a plain void pointer; the thread turns it back into a const one.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  // Waiting here keeps the body alive while the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(TermDeepTest, MillionLevelChain) {
  // Being constexpr, it can be used in the lambdas below without a capture.
  constexpr std::size_t kLevels = 1000000;
  on_small_stack([] {
    // Alternate single children and one-element arrays, so both kinds of
    // holder are taken apart without recursion.
    const auto chain = [](std::int64_t leaf) {
      Term t = i64(leaf);
      // Even steps add a negation and odd ones a list. The last step, 999999, is odd, so the
      // outermost term is a list.
      for (std::size_t i = 0; i < kLevels; ++i) {
        t = i % 2 == 0 ? neg(std::move(t)) : list({std::move(t)});
      }
      return t;
    };
    Term a = chain(1);
    // A second holder of the same tree, which is still needed after `a` is given another value.
    const Term copy = a;
    // Shares no node with `a`, so equality has to be worked out down to the leaf.
    const Term b = chain(1);
    // Differs only in the deepest leaf, so neither equality nor order can answer before the whole
    // chain is walked.
    const Term c = chain(2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(Term::cmp(a, c) < 0);
    // The depth is counted in full, one for each level and one for the leaf, unlike the number of
    // nodes in the next line, which stops just past the limit.
    EXPECT_EQ(a.depth(), kLevels + 1);
    EXPECT_EQ(a.node_count(), Term::kMaxNodes + 1);
    EXPECT_FALSE(a.check_budget().ok());
    const std::string text = a.display();
    EXPECT_EQ(text.size(), 1500001u);  // "[-" and "]" per two levels, then "1"
    Result<std::string> json = a.to_json();
    // Writing checks no budget, so a term that is far too deep still has a document. A failed
    // assertion here leaves only the lambda and not the test function.
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json->substr(0, 20), R"({"serie":[{"negate":)");
    a = i64(0);  // drops one holder only
    // The copy must still be whole. When the lambda ends, the remaining trees are released on this
    // same small stack, so their destruction is tested for recursion as well.
    EXPECT_EQ(copy, b);
  });
}

}  // namespace term_cases
}  // namespace
}  // namespace tessmar
