/*
 * Joins a rule's reason and the quoted given text into one message, filed under the caller's kind.
 */
#include "ascii/fixed_code.h"

#include <string>

namespace tessmar::ascii {

Error code_rule_error(StaticText kind, std::string_view reason, std::string_view given) {
  std::string message(reason);
  message += ", got ";
  message += quoted_form(given);
  return err::InvalidDataType{kind, std::move(message)};
}

}  // namespace tessmar::ascii
