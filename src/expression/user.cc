#include "expression/user.h"

#include "ascii/ascii_case.h"
#include "field/field.h"

namespace tessmar::expression::user {
namespace {

bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_identifier(std::string_view text) {
  if (text.empty() || !is_word_start(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!is_word_start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

Error function_error(std::string_view expected, std::string_view got) {
  return Error(err::InvalidRecord{"$.function", "expected " + std::string(expected) + ", got " + quoted_form(got)});
}

}  // namespace

Result<std::string> parse_function_name(std::string_view namespace_part, std::string_view name) {
  if (!is_identifier(namespace_part)) return function_error("an identifier as the function namespace", namespace_part);
  if (!is_identifier(name)) return function_error("an identifier as the function name", name);
  return ascii::lower(namespace_part) + "." + ascii::lower(name);
}

Result<std::string> parse_qualified_name(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return function_error("a function spelled `namespace.name`", text);
  return parse_function_name(text.substr(0, dot), text.substr(dot + 1));
}

}  // namespace tessmar::expression::user

namespace tessmar {

Result<std::shared_ptr<const UserFunction>> UserFunctionRegistry::lookup(std::string_view name) {
  return Error(err::InvalidRecord{
      "$", "expected a registered function for " + std::string(name) + ", got none; register it before binding"});
}

}  // namespace tessmar

namespace tessmar::expression::user {

Result<Field> call_field(const UserFunction& /*function*/, std::span<const Field> /*arguments*/, const Term& /*call*/) {
  // No function can be registered yet, so no lookup hands one over to type.
  return Error(err::Unsupported{"typing a call of a registered function", "user-function signatures"});
}

}  // namespace tessmar::expression::user
