#include "fix/field.h"

#include <string>

#include "field/field.h"
#include "fix/catalog.h"
#include "json/json.h"
#include "metadata/metadata.h"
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

}  // namespace tessmar::fix::field
