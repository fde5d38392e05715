/*
 * Turns a union mode into its lower-case word and reads such a word back, ignoring case and
 * surrounding white space.
 */
#include "datatype/union_mode.h"

#include <string>

#include "ascii/ascii.h"
#include "unicode/unicode.h"

namespace tessmar {

std::string_view union_mode_name(UnionMode mode) {
  return mode == UnionMode::Sparse ? "sparse" : "dense";
}

Result<UnionMode> parse_union_mode(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (ascii::equals_ignore_case(trimmed, "sparse")) return UnionMode::Sparse;
  if (ascii::equals_ignore_case(trimmed, "dense")) return UnionMode::Dense;
  // The message quotes the text untrimmed, exactly as the caller gave it.
  return Error(err::Parse{"union mode", 0, "expected one of sparse, dense, got " + std::string(text)});
}

}  // namespace tessmar
