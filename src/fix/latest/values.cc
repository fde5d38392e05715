/*
 * Maps a raw scalar to the value a field definition gives it, and swaps one code inside a
 * space-separated text. Neither function reports an error: where no reading is possible, one
 * answers with a null scalar and the other with the bare replacement.
 */
#include "fix/latest/values.h"

#include <vector>

#include "fix/codes.h"
#include "fix/entry/entries.h"
#include "fix/registry.h"
#include "value/canonical.h"

namespace tessmar::fix::latest {

Scalar canonical_value(const FixRegistry& registry, const tessmar::Field& definition, const Scalar& raw) {
  if (raw.is_null()) return Scalar();
  // A cast that fails or comes out null is not final: the value then goes on to the text route
  // below, where the code set gets its turn.
  if (!Scalar::is_text_kind(raw.kind())) {
    auto cast = value::canonical::canonical_for_field(definition, raw);
    if (cast.ok() && !cast->is_null()) return std::move(cast).value();
  }
  const auto text = entry::scalar_text(raw);
  if (!text) return Scalar();
  auto read = codes::field_codeset(registry, definition, *text);
  if (!read.ok()) return Scalar();
  return std::move(read).value();
}

namespace {

// Splits at each single space, so "1  T" gives "1", "" and "T"; joining with one space restores
// the text exactly, as replace_token needs. The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> space_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    if (space == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, space - start));
    start = space + 1;
  }
}

}  // namespace

std::string replace_token(const Scalar& value, std::span<const std::string_view> texts, std::string_view replacement) {
  if (value.kind() == ScalarKind::State) return std::string(replacement);
  const auto text = entry::scalar_text(value);
  if (!text) return std::string(replacement);
  const std::vector<std::string_view> tokens = space_tokens(*text);
  // The order of `texts` decides, not the order of tokens: "T L" with {"L", "T"} changes only L,
  // because the first listed token that occurs ends the search.
  for (std::string_view wanted : texts) {
    bool found = false;
    for (std::string_view token : tokens) found = found || token == wanted;
    if (!found) continue;
    if (*text == wanted) return std::string(replacement);
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) out += ' ';
      out += tokens[i] == wanted ? replacement : tokens[i];
    }
    return out;
  }
  return std::string(replacement);
}

}  // namespace tessmar::fix::latest
