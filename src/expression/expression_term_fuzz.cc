// Term texts under outside text: a text is refused, or it reads into a term
// within budget whose canonical text reads back to an equal term that prints
// the same, whose explain tree draws, and whose simplified form is no deeper
// (so it stays within budget) and prints a text that reads back.
#include "expression/term.h"
#include "fuzz/fuzz.h"
#include "text/tree.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(expression_term) {
  const Result<Term> term = Term::parse(fuzz::as_text(data, size));
  if (!term.ok()) return 0;
  TESSMAR_FUZZ_CHECK(term->check_budget().ok());
  const std::string text = term->display();
  const Result<Term> again = Term::parse(text);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *term);
  TESSMAR_FUZZ_CHECK(again->display() == text);
  TESSMAR_FUZZ_CHECK(!text::display::tree_text(term->explain_tree()).empty());
  const Term simple = term->simplify();
  TESSMAR_FUZZ_CHECK(simple.depth() <= term->depth());
  TESSMAR_FUZZ_CHECK(Term::parse(simple.display()).ok());
  return 0;
}
