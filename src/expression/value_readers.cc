// The readers of expression values: the where clause, select clause,
// projections, expressions and plans that options and classes take as
// ordinary values (a text, null, a boolean, a list, a mapping). Each tries
// its forms in a fixed order and refuses the rest at "$" with one phrase.
#include <string_view>
#include <vector>

#include "expression/filter.h"
#include "expression/plan.h"
#include "expression/selector.h"
#include "scalar/scalar.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

// The path is "$" at every depth of nesting, so the debug form of the value is what tells the
// caller which element failed: an integer 5 ends the message with "got Int64(5)".
Error refused(std::string_view phrase, const Scalar& value) {
  return Error(err::InvalidRecord{"$", text::display::expected_got(phrase, value.debug())});
}

// An alias names an output column, and a column's name is text: an empty
// one, as the text form refuses it, and bytes that are no UTF-8 (a struct's
// field names are bytes) are refused.
Result<expression::Projection> aliased(Term term, std::string_view alias) {
  if (alias.empty()) return Error(err::InvalidRecord{"$", "expected a name for the alias, got an empty one"});
  if (!unicode::is_valid_utf8(alias)) {
    return Error(err::InvalidRecord{"$", text::display::expected_got("an alias of UTF-8 text", Scalar::bytes_of(
                                                                         ScalarKind::Binary, alias).debug())});
  }
  return expression::Projection::aliased(std::move(term), alias);
}

}  // namespace

// Elements of a sequence come back through this same function, so a list may hold texts, booleans,
// nulls and further lists. The first element that fails ends the reading, and its error is
// returned unchanged.
Result<Term> Filter::from_value(const Scalar& value) {
  if (const std::optional<std::string_view> text = value.as_text()) {
    TM_ASSIGN_OR_RETURN(Filter filter, parse(*text));
    // The predicate is a member of the local filter, which a plain return would copy; the move
    // hands it over instead.
    return std::move(filter.predicate);
  }
  if (value.kind() == ScalarKind::Null) return Term::literal_bool(true);
  // The test is whether a boolean is present, not whether it is true, so false becomes the literal
  // false and does not fall through to the refusal.
  if (const std::optional<bool> flag = value.as_bool()) return Term::literal_bool(*flag);
  if (Scalar::is_sequence_kind(value.kind())) {
    // The fold starts from true, so an empty sequence holds for every row. The seed stays in the
    // result: ["a > 1"] displays as "true and a > 1".
    Term running = Term::literal_bool(true);
    for (const Scalar& element : *value.items()) {
      TM_ASSIGN_OR_RETURN(Term condition, from_value(element));
      std::vector<Term> both;
      both.reserve(2);
      // Moving out of running is sound because it is assigned again below, before its next use.
      both.push_back(std::move(running));
      both.push_back(std::move(condition));
      running = Term::all(std::move(both));
    }
    return running;
  }
  return refused("the text of a where clause, a boolean, a sequence of conditions, or null", value);
}


namespace expression {

Result<Projection> Projection::from_value(const Scalar& value) {
  static constexpr std::string_view kPhrase = "the text of a projection or a (term, alias) pair";
  if (const std::optional<std::string_view> text = value.as_text()) return parse(*text);
  // The size is checked before pair[1] is touched; a sequence of one or three elements falls
  // through to the refusal.
  if (Scalar::is_sequence_kind(value.kind()) && value.items()->size() == 2) {
    const ScalarList& pair = *value.items();
    // The alias is checked before the term is read, so a pair such as ("x", 5) is refused as a
    // whole, while a bad term reports its own error.
    if (const std::optional<std::string_view> alias = pair[1].as_text()) {
      TM_ASSIGN_OR_RETURN(Term term, Term::from_value(pair[0]));
      // The qualified name matters: inside this class a bare aliased would find the member
      // Projection::aliased, which takes other arguments' checks for granted and would bypass the
      // empty and UTF-8 checks above.
      return tessmar::aliased(std::move(term), *alias);
    }
  }
  return refused(kPhrase, value);
}

Result<Selector> Selector::from_value(const Scalar& value) {
  static constexpr std::string_view kPhrase =
      "the text of a select clause, a sequence of projections, a mapping of aliases to terms, or null";
  if (const std::optional<std::string_view> text = value.as_text()) return parse(*text);
  // Null gives the default selector, displayed as "*"; an empty sequence or mapping displays the
  // same.
  if (value.kind() == ScalarKind::Null) return Selector();
  std::vector<Projection> projections;
  if (Scalar::is_sequence_kind(value.kind())) {
    projections.reserve(value.items()->size());
    // Each element is one projection, so ["x + 1", "y"] selects two columns; an aliased column
    // needs its pair nested inside the outer sequence.
    for (const Scalar& element : *value.items()) {
      TM_ASSIGN_OR_RETURN(Projection projection, Projection::from_value(element));
      projections.push_back(std::move(projection));
    }
  } else if (const ScalarPairs* entries = value.entries()) {
    projections.reserve(entries->size());
    for (const auto& [key, term_value] : *entries) {
      const std::optional<std::string_view> alias = key.as_text();
      // One key that is not text refuses the whole mapping, and the message shows the mapping, not
      // the key.
      if (!alias) return refused(kPhrase, value);
      TM_ASSIGN_OR_RETURN(Term term, Term::from_value(term_value));
      TM_ASSIGN_OR_RETURN(Projection projection, tessmar::aliased(std::move(term), *alias));
      projections.push_back(std::move(projection));
    }
  } else if (const ScalarFields* fields = value.fields()) {
    projections.reserve(fields->size());
    for (const auto& [name, term_value] : *fields) {
      TM_ASSIGN_OR_RETURN(Term term, Term::from_value(term_value));
      TM_ASSIGN_OR_RETURN(Projection projection, tessmar::aliased(std::move(term), name.view()));
      projections.push_back(std::move(projection));
    }
  } else {
    return refused(kPhrase, value);
  }
  return Selector(std::move(projections));
}

// A sequence here means steps run as expressions, unlike the projections of a selector or the
// conditions of a filter, and a mapping is refused.
Result<Expression> Expression::from_value(const Scalar& value) {
  if (const std::optional<std::string_view> text = value.as_text()) return parse(*text);
  if (value.kind() == ScalarKind::Null) return select(Selector());
  if (value.as_bool()) {
    TM_ASSIGN_OR_RETURN(Term predicate, Filter::from_value(value));
    return where(Filter{std::move(predicate)});
  }
  if (Scalar::is_sequence_kind(value.kind())) {
    std::vector<Expression> steps;
    steps.reserve(value.items()->size());
    for (const Scalar& element : *value.items()) {
      TM_ASSIGN_OR_RETURN(Expression step, from_value(element));
      steps.push_back(std::move(step));
    }
    // A lone step is unwrapped, so ["where a > 1"] is a where expression. An empty list goes on to
    // become a sequence without steps, and a nested list of several steps stays a step of its own.
    if (steps.size() == 1) return std::move(steps.front());
    return sequence(std::move(steps));
  }
  return refused("the text of an expression, a sequence of steps, a boolean, or null", value);
}

Result<Plan> Plan::from_dynamic_value(const Scalar& value) {
  if (const std::optional<std::string_view> text = value.as_text()) {
    TM_ASSIGN_OR_RETURN(Expression expression, Expression::parse(*text));
    // Parsing may yield several steps, and this conversion fails when they do not fold into one
    // plan: "where a > 1; select a" folds, "select a; where a > 1" does not.
    return from_value(expression);
  }
  if (value.kind() == ScalarKind::Null) return empty();
  return refused("the text of a plan or null", value);
}

}  // namespace expression

}  // namespace tessmar
