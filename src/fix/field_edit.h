// Writing and reading the FIX declarations of a definition: its tag, its
// alternate tags, its aliases, catalog names and its derivation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Field;
class Term;
}  // namespace tessmar

namespace tessmar::fix::field {

/// The expectation every refused tag text names.
inline constexpr std::string_view kTagExpectation = "a FIX tag, a decimal integer from 1 to 2147483647";

/// Writes a positive tag as decimal text into "FIX:tag".
Status set_tag(tessmar::Field& field, std::uint32_t tag);

/// Writes "FIX:tags" as a compact JSON array of numbers; an empty list removes
/// the key. A repeated tag is refused ("expected each tag once, got {}") and
/// nothing changes.
Status set_tags(tessmar::Field& field, std::span<const std::uint32_t> tags);

/// Writes "FIX:names" as a compact JSON array of strings; an empty list
/// removes the key. Every name is non-empty without a quote, a backslash or a
/// control character, and appears once (ASCII case ignored); else nothing changes.
Status set_names(tessmar::Field& field, std::span<const std::string> names);

/// The "FIX:tag" of a field, none when absent; a text that is no tag is the
/// invalid-metadata-value error of the key.
Result<std::optional<std::uint32_t>> read_tag(const tessmar::Field& field);

/// The same for "FIX:counter".
Result<std::optional<std::uint32_t>> read_counter(const tessmar::Field& field);

/// Stores a catalog name (a code set's, say) in ASCII lower case under the FIX
/// property `key`: non-empty, only ASCII letters, digits, "_", "-" or ".", and
/// neither "." nor "..".
Status set_catalog_name(tessmar::Field& field, std::string_view key, std::string_view name);

/// The positions, ascending, of the direct scalar members "FIX:identifiers"
/// names (each piece a member's name, alias, tag or alternate tag); empty when
/// the property is absent. Reads only.
Result<std::vector<std::size_t>> read_identifiers(const tessmar::Field& component);

/// The expression "FIX:derivation" states, parsed and within budget; none when absent.
Result<std::optional<Term>> derivation(const tessmar::Field& field);

}  // namespace tessmar::fix::field
