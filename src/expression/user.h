// The names of user functions: the checks every reader of a function name
// shares, and the process-wide registry calls look functions up in.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Field;
class Term;
class UserFunction;

/// The process-wide map from qualified name to registered function. Nothing
/// registers functions yet, so every lookup answers the not-registered refusal.
class UserFunctionRegistry {
 public:
  /// The function registered under a qualified name (compared exactly), or
  /// "expected a registered function for ns.f, got none; register it before binding".
  static Result<std::shared_ptr<const UserFunction>> lookup(std::string_view name);
};

}  // namespace tessmar

namespace tessmar::expression::user {

/// The output field of a call of a registered function over typed arguments,
/// named by the call's canonical text.
Result<Field> call_field(const UserFunction& function, std::span<const Field> arguments, const Term& call);

/// "namespace.name" in ASCII lower case, when both parts are identifiers (a
/// letter or "_", then letters, digits or "_"); otherwise an invalid record
/// at "$.function" naming the part.
Result<std::string> parse_function_name(std::string_view namespace_part, std::string_view name);
/// Splits a text at its first "." and checks both parts as above; a text
/// without a dot is an invalid record at "$.function".
Result<std::string> parse_qualified_name(std::string_view text);

}  // namespace tessmar::expression::user
