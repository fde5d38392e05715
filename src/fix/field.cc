#include "fix/field.h"

#include <algorithm>
#include <string>
#include <vector>

#include "field/field.h"
#include "fix/branches.h"
#include "fix/catalog.h"
#include "json/json.h"
#include "metadata/metadata.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix::field {
namespace {

constexpr std::string_view kCounter = "counter";
constexpr std::string_view kTagExpected = "a FIX tag, a decimal integer from 1 to 2147483647";

}  // namespace

Error invalid_value_error(const MetadataNamespace& space, std::string_view name, std::string_view expectation,
                          std::string_view found) {
  return metadata::invalid_value_error(metadata::property_key(space, name),
                                       text::display::expected_got(expectation, quoted_form(found)));
}

void push_json_string(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      json::write_string(text, out);
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

Error metadata_value_error(std::string_view key, std::string message) {
  return metadata::invalid_value_error(key, std::move(message));
}

Result<std::optional<std::int32_t>> remove_counter(tessmar::Field& field) {
  const MetadataNamespace space(KnownScheme::Fix);
  const std::optional<std::string_view> stored = field.metadata().get_property(space, kCounter);
  if (!stored) return std::optional<std::int32_t>();
  // Read before it is removed: a declaration that does not read stays for its owner to mend.
  const std::optional<std::int32_t> tag = catalog::parse_tag(*stored);
  if (!tag) return invalid_value_error(space, kCounter, kTagExpected, *stored);
  field.remove_property(space, kCounter);
  return tag;
}

Status union_branch(tessmar::Field& field, std::string_view dialect) {
  if (cfb::has_branch(field.metadata(), dialect)) return ok_status();
  const MetadataNamespace space(KnownScheme::Fix);
  std::vector<std::string_view> pieces;
  if (const auto listed = field.metadata().get_property(space, "branches")) {
    std::string_view rest = *listed;
    while (true) {
      const std::size_t comma = rest.find(',');
      if (comma != 0 && !rest.empty()) pieces.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  pieces.push_back(dialect);
  std::vector<std::string> kept;
  for (std::string_view piece : pieces) {
    if (piece.empty()) return metadata_value_error("FIX:branches", "expected a non-empty dialect, got \"\"");
    if (piece.find(',') != std::string_view::npos) {
      return metadata_value_error("FIX:branches", "expected a dialect without ',', got " + quoted_form(piece));
    }
    std::string lowered(piece);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const std::string& k) { return string::names_match_loosely(k, lowered); });
    if (!seen) kept.push_back(std::move(lowered));
  }
  std::stable_sort(kept.begin(), kept.end());
  std::string joined;
  for (const std::string& k : kept) {
    if (!joined.empty()) joined += ',';
    joined += k;
  }
  TM_TRY(field.set_property(space, "branches", joined));
  return ok_status();
}

}  // namespace tessmar::fix::field
