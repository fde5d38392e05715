// Selector documents under outside text: a document that reads holds terms
// within budget, and its own document reads back to an equal selector.
#include <string>

#include "expression/selector.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(selector_json) {
  const Result<expression::Selector> selector = expression::Selector::from_json(fuzz::as_text(data, size));
  if (!selector.ok()) return 0;
  for (const expression::Projection& projection : selector->projections()) {
    TESSMAR_FUZZ_CHECK(projection.term.check_budget().ok());
  }
  const Result<std::string> json = selector->to_json();
  TESSMAR_FUZZ_CHECK(json.ok());
  const Result<expression::Selector> again = expression::Selector::from_json(*json);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *selector && again->to_json().ok() && *again->to_json() == *json);
  return 0;
}
