/*
 * Checks simplification from three sides. A table of text pairs pins down the individual rules,
 * hand-built terms cover shapes such as empty or directly nested junctions along with node
 * identity and the helper functions, and a property test compares random terms with their
 * simplified form. That last test relies on a small three-valued evaluator written here, which
 * computes answers without calling the simplifier. Rows over three columns feed it, and a seeded
 * generator supplies the terms.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>

#include "expression/plan.h"
#include "expression/term.h"

namespace tessmar {

// googletest finds this by argument-dependent lookup, so it has to be declared in the namespace of
// Term and not in the anonymous one below.
void PrintTo(const Term& term, std::ostream* os);

namespace {
namespace simplify_cases {

// A parse failure is recorded as a test failure without ending the test. The constant false stands
// in so that the empty result is not dereferenced.
Term parsed(std::string_view text) {
  Result<Term> term = Term::parse(text);
  EXPECT_TRUE(term.ok()) << text;
  return term.ok() ? *term : Term::literal_bool(false);
}

Term col(std::string_view name) { return Term::column(name); }
// This and `raw_or` build the node directly, so the operands reach the simplifier nested, single
// or empty, just as the test wrote them.
Term raw_and(std::vector<Term> terms) { return Term::make(Term::And{SharedArray<Term>(std::move(terms))}); }
Term raw_or(std::vector<Term> terms) { return Term::make(Term::Or{SharedArray<Term>(std::move(terms))}); }

// Both sides are term texts. `expected` is parsed but not simplified, so it must be written in the
// exact final form, operand order included.
struct Case {
  const char* input;
  const char* expected;
};
// Shows the input text in a failure message in place of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

class TermSimplifyTest : public testing::TestWithParam<Case> {};

TEST_P(TermSimplifyTest, RewritesToTheExpectedTerm) {
  const Term input = parsed(GetParam().input);
  const Term expected = parsed(GetParam().expected);
  // Nodes may be shared between input and output, so a rewrite done in place would show up in the
  // input's text afterwards.
  const std::string before = input.display();
  EXPECT_EQ(input.simplify(), expected) << input.simplify().display();
  EXPECT_EQ(input.display(), before);  // the input is never changed
}

// Each pair is one rule or one deliberate refusal, where both texts are equal. In `not (a = 1 and
// not (b = 2))` the inner `not` first gives b <> 2, then the outer one negates both operands and
// turns the `and` into `a <> 1 or b = 2`. `(a or b) and (b or a)` stays, because operands are
// compared by structure and their order counts.
INSTANTIATE_TEST_SUITE_P(
    Rules, TermSimplifyTest,
    testing::Values(
        // Boolean constants and flattening.
        Case{"a > 1 and true", "a > 1"}, Case{"a > 1 and false", "false"}, Case{"a > 1 or true", "true"},
        Case{"a > 1 or false", "a > 1"}, Case{"a and a", "a"}, Case{"a or b or a", "a or b"},
        Case{"true and (true and true)", "true"}, Case{"false or (false or false)", "false"},
        Case{"a and null", "a and null"}, Case{"(a or b) and (b or a)", "(a or b) and (b or a)"},
        // Negations pushed inward.
        Case{"not (a < 1)", "a >= 1"}, Case{"not (a >= 1)", "a < 1"}, Case{"not (a <> 1)", "a = 1"},
        Case{"not (a is distinct from b)", "a is not distinct from b"}, Case{"not (a is null)", "a is not null"},
        Case{"not (a is not null)", "a is null"}, Case{"not true", "false"}, Case{"not null", "null"},
        Case{"not (a and b)", "not a or not b"}, Case{"not (a < 1 or b = 2)", "a >= 1 and b <> 2"},
        Case{"not (a in (1, 2))", "not (a in (1, 2))"}, Case{"not (a between 1 and 2)", "not (a between 1 and 2)"},
        Case{"not (a like 'x%')", "not (a like 'x%')"}, Case{"not (a = 1 and not (b = 2))", "a <> 1 or b = 2"},
        Case{"not (a in (1) or b in (2))", "a <> 1 and b <> 2"},
        // Comparisons: the constant to the right, null folded, two constants kept.
        Case{"1 < a", "a > 1"}, Case{"1 >= a", "a <= 1"}, Case{"1 = a", "a = 1"}, Case{"1 < 2", "1 < 2"},
        Case{"a = null", "null"}, Case{"null < a", "null"}, Case{"a is not distinct from null", "a is null"},
        Case{"null is distinct from a", "a is not null"}, Case{"a and a = null", "a and null"},
        // Memberships.
        Case{"a in (1, 1, 2)", "a in (1, 2)"}, Case{"a in (1)", "a = 1"}, Case{"a in (null)", "null"},
        Case{"a in (1, 1)", "a = 1"}, Case{"a = 1 or a = 2", "a in (1, 2)"},
        Case{"a in (1, 2) or a = 3 or b = 1", "a in (1, 2, 3) or b = 1"},
        Case{"b = 1 or a in (1, 2) or a = 2 or a = 3", "b = 1 or a in (1, 2, 3)"},
        Case{"a in (1, j) or a in (1, 2)", "a in (1, j, 2)"},
        Case{"a in (1, 2, 3) and a in (2, 3, 4)", "a in (2, 3)"}, Case{"a = 1 and a in (1, 2)", "a = 1"},
        Case{"a in (1, 2) and b > 0 and a in (2, 3)", "a = 2 and b > 0"},
        Case{"a = 1 and a = 2", "a = 1 and a = 2"},
        // An intersection never turns unknown into false: a null or a column
        // among the candidates, or candidates that may compare equal across
        // data types, keep both memberships.
        Case{"i in (1, j) and i in (1, 2)", "i in (1, j) and i in (1, 2)"},
        Case{"i in (1, null) and i in (1, 2)", "i in (1, null) and i in (1, 2)"},
        Case{"i = j and i = 1", "i = j and i = 1"},
        Case{"i in (int32 '1', 2) and i in (1, 2)", "i in (int32 '1', 2) and i in (1, 2)"},
        Case{"x in (0.0, 1.5) and x in (1.5, 2.5)", "x in (0.0, 1.5) and x in (1.5, 2.5)"},
        // Nothing evaluates arithmetic, calls or casts; children are simplified in place.
        Case{"a + 0", "a + 0"}, Case{"lower('X')", "lower('X')"}, Case{"cast(1 as int64)", "cast(1 as int64)"},
        Case{"lower(a) = 'x' and true", "lower(a) = 'x'"},
        Case{"case when not (a < 1) then 1 else 2 end", "case when a >= 1 then 1 else 2 end"},
        Case{"coalesce(1 < a, b in (1))", "coalesce(a > 1, b = 1)"},
        Case{"a[x = 1 or x = 2]", "a[x in (1, 2)]"}, Case{"a[x = 1].b", "a[x = 1].b"}));

TEST(TermSimplifyModelTest, FlattensNestedJunctionsAndKeepsUnchangedNodes) {
  EXPECT_EQ(raw_and({col("a"), raw_and({col("b"), col("c")})}).simplify(), raw_and({col("a"), col("b"), col("c")}));
  EXPECT_EQ(raw_or({col("a"), raw_or({col("b"), raw_or({col("c")})})}).simplify(),
            raw_or({col("a"), col("b"), col("c")}));
  // The empty forms: and() is always true, or() always false.
  EXPECT_EQ(raw_and({col("a"), raw_or({})}).simplify(), Term::literal_bool(false));
  // The empty `and` is true and so settles the `or`, whatever a is.
  EXPECT_EQ(raw_or({col("a"), raw_and({})}).simplify(), Term::literal_bool(true));
  // Here the empty `and` sits in a junction of its own kind: it is spliced in as nothing and a is
  // left alone.
  EXPECT_EQ(raw_and({raw_and({}), col("a")}).simplify(), col("a"));
  EXPECT_EQ(raw_and({}).simplify(), Term::literal_bool(true));
  EXPECT_EQ(raw_or({}).simplify(), Term::literal_bool(false));
  // An empty membership stays a membership.
  const Term empty = Term::in_list(col("a"), {});
  // It is not folded to false by either route, through `simplify` or through `fold_in` directly.
  EXPECT_EQ(empty.simplify(), empty);
  EXPECT_EQ(Term::fold_in(col("a"), {}), empty);

  // None of these texts matches a rule, so the result has to equal the input; apart from the
  // filtered path it must also be the very same node.
  for (const char* text : {"a", "a[x = 1].b", "lower(a)", "a + 1", "case when a then 1 end", "-a"}) {
    const Term term = parsed(text);
    const Term out = term.simplify();
    EXPECT_EQ(out, term) << text;
    // A path with a predicate is rebuilt even when the predicate stays the same, so for `a[x =
    // 1].b` only equality is required.
    if (term.kind() != Term::Kind::Path || text == std::string_view("a")) EXPECT_TRUE(out.same_node(term)) << text;
  }
}

// The helpers are tested on terms straight from the parser, before any simplification.
TEST(TermSimplifyModelTest, MembershipViewAndHelpers) {
  const Term eq = parsed("a = b");
  ASSERT_TRUE(eq.membership().has_value());
  EXPECT_EQ(*eq.membership()->value, col("a"));
  ASSERT_EQ(eq.membership()->candidates.size(), 1U);
  EXPECT_EQ(eq.membership()->candidates[0], col("b"));
  EXPECT_EQ(parsed("a in (1, 2)").membership()->candidates.size(), 2U);
  // The last text still has its `not` on top here. The view looks at the outermost node alone and
  // does not reach through a negation.
  for (const char* text : {"a <> 1", "a", "a between 1 and 2", "not (a in (1))"}) {
    EXPECT_FALSE(parsed(text).membership().has_value()) << text;
  }

  std::vector<Term> list;
  Term::push_distinct(list, col("a"));
  Term::push_distinct(list, col("b"));
  Term::push_distinct(list, col("a"));
  EXPECT_EQ(list.size(), 2U);

  // The repeated operand and the neutral true both drop out, leaving one operand without an `and`
  // around it.
  EXPECT_EQ(Term::simplify_and(std::vector<Term>{parsed("a > 1"), parsed("a > 1"), Term::literal_bool(true)}),
            parsed("a > 1"));
  // `1 = a` is first mirrored to a = 1 and dropped as a duplicate; the union with a = 2 then gives
  // the list (1, 2).
  EXPECT_EQ(Term::simplify_or(std::vector<Term>{parsed("a = 1"), parsed("1 = a"), parsed("a = 2")}),
            parsed("a in (1, 2)"));
  // No operands at all is valid input and gives the neutral value of `or`.
  EXPECT_EQ(Term::simplify_or({}), Term::literal_bool(false));
}

TEST(TermSimplifyModelTest, ATermBeyondTheBudgetComesBackUnchanged) {
  Term deep = Term::literal_bool(true);
  // Forty negations of true would cancel to plain true if they were simplified, so getting the
  // same node back proves that the budget check came first.
  for (int i = 0; i < 40; ++i) deep = Term::not_(std::move(deep));
  // Guards the premise: should the limits grow past this depth, the test stops here and does not
  // pass or fail for the wrong reason.
  ASSERT_FALSE(deep.check_budget().ok());
  EXPECT_TRUE(deep.simplify().same_node(deep));
}

// Covers the expression level: select items, filters, a nested plan with its order clause, and a
// sequence of two steps.
TEST(ExpressionSimplifyTest, EveryClauseSimplified) {
  const std::pair<const char*, const char*> cases[] = {
      {"where a > 1 and true", "where a > 1"},
      {"select 1 < a as x, b as b", "select a > 1 as x, b"},
      {"select a from (select a from t where not (a < 1)) where a = 1 or a = 2 order by 1 = b limit 3",
       "select a from (select a from t where a >= 1) where a in (1, 2) order by b = 1 limit 3"},
      {"where not (a is null); select a in (1) as c", "where a is not null; select a = 1 as c"},
  };
  for (const auto& [input, expected] : cases) {
    const Result<expression::Expression> parsed = expression::Expression::parse(input);
    const Result<expression::Expression> want = expression::Expression::parse(expected);
    ASSERT_TRUE(parsed.ok() && want.ok()) << input;
    // Text and structure are compared separately, since two different terms could print alike. The
    // kind check below makes sure that simplifying does not turn one form of expression into
    // another.
    EXPECT_EQ(parsed->simplify().display(), want->display()) << input;
    EXPECT_TRUE(parsed->simplify() == *want) << input;
    EXPECT_EQ(parsed->simplify().kind(), parsed->kind()) << input;
  }
}

// ---- Property: the same answer under three-valued logic, never more nodes ----

// A value of the test language: null, an integer or a boolean.
struct Value {
  enum class Kind { Null, Int, Bool } kind = Kind::Null;
  std::int64_t number = 0;
  bool truth = false;
  friend bool operator==(const Value&, const Value&) = default;
};
Value null_value() { return {}; }
Value truth(bool b) { return {Value::Kind::Bool, 0, b}; }

using Row = std::array<std::optional<std::int64_t>, 3>;  // columns a, b, c

// The reference three-valued evaluator over the kinds the generator draws.
Value evaluate(const Term& term, const Row& row) {
  switch (term.kind()) {
    case Term::Kind::Literal: {
      const Scalar& v = term.get<Term::Literal>()->value.value;
      if (v.is_null()) return null_value();
      // Booleans are tried first; what remains is taken for an integer, the only other constant
      // the generator draws.
      if (std::optional<bool> b = v.as_bool()) return truth(*b);
      return {Value::Kind::Int, *v.as_i64(), false};
    }
    case Term::Kind::Path: {
      const std::string_view name = term.get<Term::Path>()->segments[0].name.view();
      // The column's letter is its index: b gives 'b' - 'a' = 1. A name starting outside a to c
      // would read past the row.
      const std::optional<std::int64_t>& cell = row[static_cast<std::size_t>(name[0] - 'a')];
      return cell ? Value{Value::Kind::Int, *cell, false} : null_value();
    }
    case Term::Kind::And:
    case Term::Kind::Or: {
      const bool conjunction = term.kind() == Term::Kind::And;
      const SharedArray<Term>& operands =
          conjunction ? term.get<Term::And>()->operands : term.get<Term::Or>()->operands;
      bool unknown = false;
      for (const Term& operand : operands) {
        const Value v = evaluate(operand, row);
        if (v.kind == Value::Kind::Null) {
          // Unknown is only noted and the loop goes on, because a later operand can still decide:
          // `null and false` is false, while `null and true` is unknown.
          unknown = true;
        } else if (v.truth != conjunction) {
          return truth(!conjunction);
        }
      }
      // With no operands the loop leaves nothing noted, so and() is true and or() is false,
      // matching the simplifier's view of the empty forms.
      return unknown ? null_value() : truth(conjunction);
    }
    case Term::Kind::Not: {
      const Value v = evaluate(term.get<Term::Not>()->operand, row);
      return v.kind == Value::Kind::Null ? v : truth(!v.truth);
    }
    case Term::Kind::IsNull:
      return truth(evaluate(term.get<Term::IsNull>()->operand, row).kind == Value::Kind::Null);
    case Term::Kind::IsNotNull:
      return truth(evaluate(term.get<Term::IsNotNull>()->operand, row).kind != Value::Kind::Null);
    case Term::Kind::Compare: {
      const auto& k = *term.get<Term::Compare>();
      const Value l = evaluate(k.left, row);
      const Value r = evaluate(k.right, row);
      const bool ln = l.kind == Value::Kind::Null;
      const bool rn = r.kind == Value::Kind::Null;
      if (k.op == Comparison::IsDistinctFrom || k.op == Comparison::IsNotDistinctFrom) {
        // Two nulls are not distinct, one null is, and numbers are compared only when neither side
        // is null. The answer is therefore never unknown.
        const bool distinct = ln != rn || (!ln && l.number != r.number);
        return truth(distinct == (k.op == Comparison::IsDistinctFrom));
      }
      // Must come after the distinct forms, which have an answer for nulls.
      if (ln || rn) return null_value();
      switch (k.op) {
        case Comparison::Eq: return truth(l.number == r.number);
        case Comparison::NotEq: return truth(l.number != r.number);
        case Comparison::Lt: return truth(l.number < r.number);
        case Comparison::LtEq: return truth(l.number <= r.number);
        case Comparison::Gt: return truth(l.number > r.number);
        default: return truth(l.number >= r.number);
      }
    }
    case Term::Kind::In: {
      // The disjunction of the equalities with each candidate.
      const auto& k = *term.get<Term::In>();
      std::vector<Term> equalities;
      for (const Term& candidate : k.candidates) {
        equalities.push_back(Term::compare(k.value, Comparison::Eq, candidate));
      }
      // An empty list thus becomes or(), which is false even for a null value, and a null
      // candidate makes the answer unknown unless another one matches.
      return evaluate(Term::make(Term::Or{SharedArray<Term>(std::move(equalities))}), row);
    }
    default:
      // A kind without a rule here fails the test openly, so a new kind in the generator cannot
      // pass unevaluated.
      ADD_FAILURE() << "the evaluator does not know " << term.display();
      return null_value();
  }
}

// Draws predicates from a small language of three columns, small integers, null and boolean
// constants. The ranges are kept narrow so that equal operands, memberships on one column and null
// cases turn up often.
class RandomTerms {
 public:
  explicit RandomTerms(std::uint32_t seed) : random_(seed) {}

  // `negate_anything` lets a `not` stand over a junction; without it a `not`
  // wraps a leaf only.
  Term predicate(int depth, bool negate_anything) {
    // Depth 0 forces a leaf, which ends the recursion; above that, three draws in ten stop early
    // and give terms of uneven shape.
    if (depth == 0 || pick(10) < 3) return leaf_or_negated(negate_anything);
    switch (pick(3)) {
      case 0:
      case 1: {
        std::vector<Term> operands;
        // One to three operands. A junction of one is drawn on purpose, since it has to collapse
        // to its operand.
        const std::uint32_t count = 1 + pick(3);
        for (std::uint32_t i = 0; i < count; ++i) operands.push_back(predicate(depth - 1, negate_anything));
        return pick(2) == 0 ? raw_and(std::move(operands)) : raw_or(std::move(operands));
      }
      default:
        if (negate_anything) return Term::not_(predicate(depth - 1, negate_anything));
        return leaf_or_negated(false);
    }
  }

 private:
  // A number from 0 to n - 1. `n` must be at least 1, because for 0 the unsigned subtraction would
  // wrap around.
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }

  Term operand() {
    // Six in ten are columns, three in ten integers from 1 to 3, and one in ten is null. The rows
    // hold only null, 1 and 2, so the constant 3 equals no cell.
    const std::uint32_t p = pick(10);
    if (p < 6) return col(std::string(1, static_cast<char>('a' + pick(3))));
    if (p < 9) return Term::literal(Scalar::i64(1 + pick(3)));
    return Term::literal_inferred(Scalar());
  }

  // Of nine equal draws, three give a comparison, one a null test, one a constant and the
  // remaining four a membership, the kind with the most involved merging rules.
  Term leaf() {
    static constexpr std::array<Comparison, 8> kOps = {
        Comparison::Eq, Comparison::NotEq, Comparison::Lt, Comparison::LtEq,
        Comparison::Gt, Comparison::GtEq, Comparison::IsDistinctFrom, Comparison::IsNotDistinctFrom};
    switch (pick(9)) {
      case 0:
      case 1:
      case 2:
        return Term::compare(operand(), kOps[pick(8)], operand());
      case 3:
        return pick(2) == 0 ? Term::is_null(operand()) : Term::is_not_null(operand());
      case 4: {
        static constexpr std::array<int, 3> kTruth = {0, 1, 2};
        const int which = kTruth[pick(3)];
        return which == 2 ? Term::literal_inferred(Scalar()) : Term::literal_bool(which == 1);
      }
      default: {
        std::vector<Term> candidates;
        // Zero to three candidates, so empty lists and lists that shrink to an equality both
        // occur.
        const std::uint32_t count = pick(4);
        for (std::uint32_t i = 0; i < count; ++i) candidates.push_back(operand());
        // Mostly plain constants, so that memberships on one column meet.
        if (pick(3) > 0) {
          // Overwrites the whole list in two cases out of three. Columns and nulls survive in the
          // rest, where an intersection has to be refused.
          for (Term& c : candidates) c = Term::literal(Scalar::i64(1 + pick(3)));
        }
        // Two columns and not three, which makes it likelier that two memberships in one junction
        // test the same value.
        return Term::in_list(col(std::string(1, static_cast<char>('a' + pick(2)))), std::move(candidates));
      }
    }
  }

  Term leaf_or_negated(bool negate_anything) {
    // With `negate_anything` set, no `not` is added here; `predicate` places it itself, over
    // junctions and leaves alike.
    if (!negate_anything && pick(4) == 0) return Term::not_(leaf());
    return leaf();
  }

  // Each draw advances this state, so adding or reordering a `pick` changes the terms that follow.
  std::mt19937 random_;
};

// Simplifies random terms and requires the same answer, unknown included, on each row, along with
// a depth that does not grow.
TEST(TermSimplifyPropertyTest, SameAnswerForEveryAssignmentNeverDeeperNorLarger) {
  std::vector<Row> rows;
  // Null and two different numbers per column are enough to make a comparison of two columns
  // unknown, equal, less or greater. Three values for three columns give 3 * 3 * 3 = 27 rows.
  const std::array<std::optional<std::int64_t>, 3> values = {std::nullopt, 1, 2};
  for (const auto& a : values) {
    for (const auto& b : values) {
      for (const auto& c : values) rows.push_back({a, b, c});
    }
  }
  ASSERT_EQ(rows.size(), 27U);

  // The fixed seed makes a failing term come back on the next run of the same build.
  RandomTerms random(20261230);
  for (const bool negate_anything : {false, true}) {
    // 3000 terms in each of the two modes, on 27 rows each, make 162000 compared answers.
    for (int i = 0; i < 3000; ++i) {
      const Term term = random.predicate(4, negate_anything);
      const Term out = term.simplify();
      for (const Row& row : rows) {
        ASSERT_EQ(evaluate(term, row), evaluate(out, row)) << term.display() << " became " << out.display();
      }
      // Holds in both modes: pushing a `not` below a junction moves that level down and does not
      // add one, as `not (x or y)` becomes `not x and not y`.
      ASSERT_LE(out.depth(), term.depth()) << term.display() << " became " << out.display();
      // A negation pushed through a junction onto operands it cannot absorb
      // (`not (x in (...))`) adds one node per such operand, so the node
      // bound holds where negations stand over leaves.
      if (!negate_anything) {
        ASSERT_LE(out.node_count(), term.node_count()) << term.display() << " became " << out.display();
      }
    }
  }
}

}  // namespace simplify_cases
}  // namespace
}  // namespace tessmar
