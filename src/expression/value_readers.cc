// The readers of expression values: the where clause, select clause,
// projections, expressions and plans that options and classes take as
// ordinary values (a text, null, a boolean, a list, a mapping). Each tries
// its forms in a fixed order and refuses the rest at "$" with one phrase.
#include <string_view>
#include <vector>

#include "expression/filter.h"
#include "scalar/scalar.h"
#include "text/display.h"

namespace tessmar {
namespace {

Error refused(std::string_view phrase, const Scalar& value) {
  return Error(err::InvalidRecord{"$", text::display::expected_got(phrase, value.debug())});
}

}  // namespace

Result<Term> Filter::from_value(const Scalar& value) {
  if (const std::optional<std::string_view> text = value.as_text()) {
    TM_ASSIGN_OR_RETURN(Filter filter, parse(*text));
    return std::move(filter.predicate);
  }
  if (value.kind() == ScalarKind::Null) return Term::literal_bool(true);
  if (const std::optional<bool> flag = value.as_bool()) return Term::literal_bool(*flag);
  if (Scalar::is_sequence_kind(value.kind())) {
    Term running = Term::literal_bool(true);
    for (const Scalar& element : *value.items()) {
      TM_ASSIGN_OR_RETURN(Term condition, from_value(element));
      std::vector<Term> both;
      both.reserve(2);
      both.push_back(std::move(running));
      both.push_back(std::move(condition));
      running = Term::all(std::move(both));
    }
    return running;
  }
  return refused("the text of a where clause, a boolean, a sequence of conditions, or null", value);
}

}  // namespace tessmar
