// Term texts under outside text: a text is refused, or it reads into a term
// within budget whose canonical text reads back to an equal term that prints
// the same.
#include "expression/term.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(expression_term) {
  const Result<Term> term = Term::parse(fuzz::as_text(data, size));
  if (!term.ok()) return 0;
  TESSMAR_FUZZ_CHECK(term->check_budget().ok());
  const std::string text = term->display();
  const Result<Term> again = Term::parse(text);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *term);
  TESSMAR_FUZZ_CHECK(again->display() == text);
  return 0;
}
