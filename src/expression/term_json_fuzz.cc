// Term documents under outside text: a document that reads holds a term
// within budget, whose document reads back to an equal term and whose
// canonical text is written (empty for the root path alone).
#include "expression/term.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(term_json) {
  const Result<Term> term = Term::from_json(fuzz::as_text(data, size));
  if (!term.ok()) return 0;
  TESSMAR_FUZZ_CHECK(term->check_budget().ok());
  const Result<std::string> json = term->to_json();
  TESSMAR_FUZZ_CHECK(json.ok());
  const Result<Term> again = Term::from_json(*json);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *term);
  // Only the root path, which selects the whole value, is the empty text.
  const Term::Path* path = term->get<Term::Path>();
  TESSMAR_FUZZ_CHECK(!term->display().empty() || (path != nullptr && path->segments.empty()));
  return 0;
}
