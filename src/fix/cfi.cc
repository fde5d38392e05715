#include "fix/cfi.h"

namespace tessmar::fix::cfi {

std::string with_put_call(std::string code, std::optional<char> letter) {
  if (!letter || *letter == 'M' || code.size() < 2 || !code.starts_with("MM")) return code;
  // Both first bytes are ASCII, so the second character is one byte.
  code[1] = *letter;
  return code;
}

}  // namespace tessmar::fix::cfi
