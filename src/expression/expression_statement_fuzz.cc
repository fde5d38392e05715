// Statement texts under outside text: a text is refused, or it reads into an
// expression within budget whose canonical text reads back to an equal
// expression that prints the same.
#include <string>

#include "expression/explain.h"
#include "expression/plan.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

// Every plan of an expression, nested sources included, within budget.
bool within_budget(const expression::Expression& value) {
  if (const expression::Plan* plan = value.plan()) return plan->check_terms().ok();
  for (const expression::Expression& step : value.steps()) {
    if (!within_budget(step)) return false;
  }
  return true;
}

// The checks of a value that reads beyond its text: its budget, its
// explain tree drawn with the root labelled by the kind, and its simplified
// form printing a text that reads back.
void check_readings(const expression::Expression& value) {
  TESSMAR_FUZZ_CHECK(within_budget(value));
  const std::string tree = text::display::tree_text(expression::explain_tree(value));
  TESSMAR_FUZZ_CHECK(tree.starts_with(value.kind_name()));
  TESSMAR_FUZZ_CHECK(expression::Expression::parse(value.simplify().display()).ok());
}

}  // namespace

TESSMAR_FUZZ_TARGET(expression_statement) {
  const Result<expression::Expression> value = expression::Expression::parse(fuzz::as_text(data, size));
  if (!value.ok()) return 0;
  check_readings(*value);
  const std::string text = value->display();
  const Result<expression::Expression> again = expression::Expression::parse(text);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *value);
  TESSMAR_FUZZ_CHECK(again->display() == text);
  return 0;
}
