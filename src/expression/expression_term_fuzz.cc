// Term texts under outside text: a text is refused, or it reads into a term
// within budget whose canonical text reads back to an equal term that prints
// the same, whose explain tree draws, and whose simplified form is no deeper
// (so it stays within budget) and prints a text that reads back. Typed
// against a fixed root, it is refused with a reason or answers a field named
// by its text (a bare column keeps the column's own name).
#include "expression/term.h"
#include "field/field.h"
#include "fuzz/fuzz.h"
#include "parser/datatype_text.h"
#include "text/tree.h"

using namespace tessmar;

namespace {

const Field& typing_root() {
  static const Field root(
      SmallString("row"),
      parser::parse_datatype("struct<a: int64, s: utf8, d: decimal128(10,2), t: datetime64(us), "
                             "l: list<struct<x: int64, y: utf8>>, m: map<utf8, int64>, b: boolean>")
          .value(),
      false);
  return root;
}

}  // namespace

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
  const Result<Field> typed = term->output_field(typing_root());
  if (typed.ok()) {
    const Term::Path* path = term->get<Term::Path>();
    TESSMAR_FUZZ_CHECK((path != nullptr && path->segments.size() == 1) || typed->name() == text);
  } else {
    TESSMAR_FUZZ_CHECK(typed.error().kind() == ErrorKind::InvalidRecord || typed.error().kind() == ErrorKind::InvalidDataType);
  }
  return 0;
}
