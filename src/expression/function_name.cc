// Reading a function name from text, and the argument counts a name allows.
#include <string>

#include "expression/term.h"
#include "expression/user.h"
#include "text/display.h"

namespace tessmar {

Result<FunctionRef> FunctionRef::parse(std::string_view text) {
  if (const std::optional<GrammarFunction> function = grammar_function::from_name(text)) return of(*function);
  Result<std::string> qualified = expression::user::parse_qualified_name(text);
  if (qualified.ok()) return of_user(*qualified);
  // One message for every spelling that fails, whichever half was wrong.
  return Error(err::InvalidRecord{
      "$.function", text::display::expected_got("one of the functions " + std::string(grammar_function::names_text()) +
                                                    ", or a user function spelled `namespace.name`",
                                                quoted_form(text))});
}

GrammarArity FunctionRef::arity() const {
  if (grammar) return grammar_function::arity(*grammar);
  // No signature can be registered yet, so every user function is open.
  return {0, std::nullopt};
}

}  // namespace tessmar
