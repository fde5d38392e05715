/*
 * Pins what each reader accepts and refuses by feeding it scalars and comparing the displayed
 * result or the full error message. The readers build on one another, so the cases climb from
 * filters through selectors and expressions to plans, with projections checked beside selectors.
 * Small helpers build lists and pairs and turn a result into one comparable string. Expected
 * strings include the exact wording of refusals and of the parser, so rewording a phrase in a
 * reader means changing it here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/filter.h"
#include "expression/plan.h"
#include "expression/selector.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

// Wraps each string as a text scalar in a sequence; no string is parsed until a reader gets the
// list.
Scalar text_list(std::vector<std::string> items) {
  ScalarList list;
  for (const std::string& item : items) list.push_back(Scalar::utf8(item));
  return Scalar::serie(std::move(list));
}

TEST(FilterFromValue, ReadsEachForm) {
  // The inner list is folded on its own, with its own leading true, before it joins the outer one.
  // That is why the expected text reads "true and false and true and a > 1", with a second true in
  // the middle.
  ScalarList nested;
  nested.push_back(Scalar::boolean(false));
  nested.push_back(text_list({"a > 1"}));
  const std::pair<Scalar, std::string> cases[] = {
      {Scalar(), "true"},
      {Scalar::boolean(true), "true"},
      {Scalar::boolean(false), "false"},
      {Scalar::serie({}), "true"},
      {Scalar::utf8("where a > 1"), "a > 1"},
      {text_list({"a > 1"}), "true and a > 1"},
      {text_list({"a > 1", "b < 2"}), "true and a > 1 and b < 2"},
      // One element holding a conjunction is flattened into the same conjunction.
      {text_list({"a > 1 and b < 2"}), "true and a > 1 and b < 2"},
      {Scalar::serie(std::move(nested)), "true and false and true and a > 1"},
  };
  for (const auto& [value, text] : cases) {
    const Result<Term> term = Filter::from_value(value);
    // The assertion has to stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(term.ok()) << value.debug() << ": " << term.error().display();
    EXPECT_EQ(term->display(), text) << value.debug();
  }
  // Compares the terms themselves, because two conjunctions nested differently could still display
  // alike.
  EXPECT_EQ(*Filter::from_value(text_list({"a > 1", "b < 2"})), *Filter::from_value(text_list({"a > 1 and b < 2"})));
}

TEST(FilterFromValue, RefusesOtherValuesAndPassesParseErrorsOn) {
  EXPECT_EQ(Filter::from_value(Scalar::i64(5)).error().display(),
            "invalid record value at $: expected the text of a where clause, a boolean, a sequence of conditions, or "
            "null, got Int64(5)");
  // An element's own refusal comes back, naming that element.
  ScalarList list;
  // The first element reads well, so the error can come only from the second: the message names
  // Float64(1.5), not the list around it.
  list.push_back(Scalar::utf8("a"));
  list.push_back(Scalar::f64(1.5));
  EXPECT_EQ(Filter::from_value(Scalar::serie(std::move(list))).error().display(),
            "invalid record value at $: expected the text of a where clause, a boolean, a sequence of conditions, or "
            "null, got Float64(1.5)");
  // A parse error keeps its own wording and gains no "$" path. The text "a >" is three bytes long,
  // so byte 3 is its end, where the right operand was due.
  EXPECT_EQ(Filter::from_value(text_list({"a >"})).error().display(),
            "invalid expression expression at byte 3: expected a value or a name, got the end of the expression");
}

// Builds the two-element sequence that the projection reader takes as (term, alias); it does not
// check the alias, so it also serves for the refused pairs.
Scalar value_pair(Scalar first, Scalar second) { return Scalar::serie({std::move(first), std::move(second)}); }

// Folds success and failure into one string, so a case that fails unexpectedly shows its error in
// the comparison instead of dereferencing a failed result.
std::string selector_shown(const Result<expression::Selector>& read) {
  return read.ok() ? read->display() : read.error().display();
}

TEST(SelectorFromValue, ReadsEachForm) {
  using expression::Selector;
  const std::pair<Scalar, std::string> cases[] = {
      {Scalar::utf8("select a, b as c"), "a, b as c"},
      {Scalar(), "*"},
      {Scalar::serie({}), "*"},
      {Scalar::map_from_pairs({}).value(), "*"},
      {Scalar::serie({Scalar::utf8("a"), value_pair(Scalar::utf8("x + 1"), Scalar::utf8("y"))}), "a, x + 1 as y"},
      // A mapping keeps its stored order; a text value is parsed, any other is its literal.
      {Scalar::map_from_pairs({{Scalar::utf8("y"), Scalar::utf8("x + 1")}, {Scalar::utf8("z"), Scalar::i64(3)}}).value(),
       "x + 1 as y, 3 as z"},
      // A struct's fields are kept by name.
      {Scalar::struct_from_pairs({{SmallString("b"), Scalar::utf8("p")}, {SmallString("a"), Scalar::utf8("q")}}).value(),
       "q as a, p as b"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(selector_shown(Selector::from_value(value)), text) << value.debug();
}

TEST(SelectorFromValue, RefusesOtherValuesNamingThem) {
  using expression::Projection;
  using expression::Selector;
  const std::string selector_phrase =
      "invalid record value at $: expected the text of a select clause, a sequence of projections, a mapping of "
      "aliases to terms, or null, got ";
  const std::string projection_phrase =
      "invalid record value at $: expected the text of a projection or a (term, alias) pair, got ";
  EXPECT_EQ(selector_shown(Selector::from_value(Scalar::i64(5))), selector_phrase + "Int64(5)");
  EXPECT_EQ(selector_shown(Selector::from_value(Scalar::boolean(true))), selector_phrase + Scalar::boolean(true).debug());
  // The key is an integer while its value is a readable term, so the key alone causes the refusal,
  // and the whole mapping is what the message shows.
  const Scalar numbered = Scalar::map_from_pairs({{Scalar::i64(1), Scalar::utf8("a")}}).value();
  EXPECT_EQ(selector_shown(Selector::from_value(numbered)), selector_phrase + numbered.debug());
  // An element's refusal names that element.
  const Scalar short_pair = Scalar::serie({Scalar::utf8("x")});
  // The selector accepts the outer sequence and the projection reader refuses the inner one, so
  // the phrase expected is the projection's, not the selector's.
  EXPECT_EQ(selector_shown(Selector::from_value(Scalar::serie({Scalar::utf8("a"), short_pair}))),
            projection_phrase + short_pair.debug());
  // Null, one element, an alias that is not text, and three elements. Null is refused here
  // although filters, selectors, expressions and plans accept it.
  const Scalar cases[] = {Scalar(), short_pair, value_pair(Scalar::utf8("x"), Scalar::i64(5)),
                          Scalar::serie({Scalar::utf8("a"), Scalar::utf8("b"), Scalar::utf8("c")})};
  for (const Scalar& value : cases) {
    const Result<Projection> read = Projection::from_value(value);
    ASSERT_FALSE(read.ok()) << value.debug();
    EXPECT_EQ(read.error().display(), projection_phrase + value.debug());
  }
  // The loop above takes its expected text from debug(), so this line fixes what that text is for
  // null.
  EXPECT_EQ(projection_phrase + Scalar().debug(), projection_phrase + "Null");
}

TEST(ExpressionFromValue, ReadsEachForm) {
  using expression::Expression;
  // The kind is put before the display so that a case checks which variant was built as well as
  // its text.
  const auto kind = [](const Scalar& value) {
    const Result<Expression> read = Expression::from_value(value);
    return read.ok() ? std::string(read->kind_name()) + ": " + read->display() : read.error().display();
  };
  EXPECT_EQ(kind(Scalar::utf8("select a")), "select: select a");
  EXPECT_EQ(kind(Scalar()), "select: select *");
  EXPECT_EQ(kind(Scalar::boolean(true)), "where: where true");
  // One element is that element's expression; none is a sequence without steps.
  EXPECT_EQ(kind(text_list({"where a > 1"})), "where: where a > 1");
  // Kind and step count are checked directly here, without relying on how a sequence that has no
  // steps is displayed.
  EXPECT_EQ(Expression::from_value(Scalar::serie({}))->kind(), Expression::Kind::Sequence);
  EXPECT_TRUE(Expression::from_value(Scalar::serie({}))->steps().empty());
  // The inner list has two steps and is not spliced into the outer one, so the result has two
  // steps, not three, and the second is itself a sequence.
  const Result<Expression> nested =
      Expression::from_value(Scalar::serie({Scalar::utf8("select a"), text_list({"where a", "select b"})}));
  ASSERT_TRUE(nested.ok());
  ASSERT_EQ(nested->steps().size(), 2u);
  EXPECT_EQ(nested->steps()[1].kind(), Expression::Kind::Sequence);
  EXPECT_EQ(kind(Scalar::i64(5)),
            "invalid record value at $: expected the text of an expression, a sequence of steps, a boolean, or null, "
            "got Int64(5)");
}

TEST(PlanFromDynamicValue, ReadsATextOrNull) {
  using expression::Plan;
  // Null must equal the empty plan itself, not merely display like it.
  EXPECT_EQ(Plan::from_dynamic_value(Scalar()).value(), Plan::empty());
  const Result<Plan> select = Plan::from_dynamic_value(Scalar::utf8("select a"));
  ASSERT_TRUE(select.ok()) << select.error().display();
  EXPECT_EQ(select->selector.display(), "a");
  EXPECT_EQ(Plan::from_dynamic_value(Scalar::utf8("select a limit 2"))->limit, std::optional<std::uint64_t>(2));
  // The expression reader accepts both of these values, but the plan reader takes only text or
  // null, even where the list holds a single readable step.
  for (const Scalar& value : {Scalar::boolean(true), text_list({"select a"})}) {
    EXPECT_EQ(Plan::from_dynamic_value(value).error().display(),
              "invalid record value at $: expected the text of a plan or null, got " + value.debug());
  }
  // A sequence folds into one plan where it can, and is refused where it cannot.
  EXPECT_EQ(Plan::from_dynamic_value(Scalar::utf8("where a > 1; select a"))->display(), "select a where a > 1");
  // The text parses well; the failure comes from folding, which is why the path is "$.plan" and
  // the message names the step that does not fit. The same two steps in the other order fold in
  // the case above.
  EXPECT_EQ(Plan::from_dynamic_value(Scalar::utf8("select a; where a > 1")).error().display(),
            "invalid record value at $.plan: expected one plan, got a sequence that `where a > 1` cannot fold into; "
            "apply the sequence to a stream instead");
}

}  // namespace
}  // namespace tessmar
