// FIX declarations a field carries in its metadata under the FIX namespace:
// the errors of their keys and the list documents ("FIX:tags", "FIX:names")
// with the reading of every decoded document kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fix/document.h"
#include "uri/uri_scheme.h"

namespace tessmar {
class Field;
class Scalar;
}  // namespace tessmar

namespace tessmar::fix::field {

/// The `InvalidMetadataValue` error of the property `name` of a namespace:
/// "expected {expectation}, got {found}", the found text double-quoted.
Error invalid_value_error(const MetadataNamespace& space, std::string_view name, std::string_view expectation,
                          std::string_view found);

/// The `InvalidMetadataValue` error of a well-known key with a message of its
/// own, as the guarded metadata edits answer it.
Error metadata_value_error(std::string_view key, std::string message);

/// The refusal of a "FIX:derivation" text, the message as passed.
Error derivation_error(std::string message);

/// The refusal of a spelling in "FIX:identifiers": expected an existing
/// direct scalar member at {field}.fix:identifiers[{position}], got the
/// spelling quoted.
Error check_identifier_member(const tessmar::Field& field, std::size_t position, std::string_view spelling);

/// Removes the "FIX:counter" declaration and answers the tag it held, or none
/// when there was none. A stored text that is not a FIX tag is refused and
/// stays.
Result<std::optional<std::int32_t>> remove_counter(tessmar::Field& field);

/// Appends a text as a JSON string: its bytes between double quotes when it
/// holds no control byte, double quote or backslash, otherwise with escapes.
void push_json_string(std::string& out, std::string_view text);

/// "[" then each text as a JSON string, comma-separated, then "]".
std::string json_string_array(std::span<const std::string> texts);
std::string json_string_array(std::span<const std::string_view> texts);

/// None for an empty list, else `json_string_array`.
std::optional<std::string> json_names_or_none(std::span<const std::string> names);

/// "[" then each tag in plain decimal, comma-separated, then "]".
std::string json_tag_array(std::span<const std::int32_t> tags);

/// The first text equal under ASCII case fold to an earlier one, or none.
std::optional<std::string_view> first_repeated_name(std::span<const std::string> names);
std::optional<std::string_view> first_repeated_name(std::span<const std::string_view> names);

/// Appends each tag the list does not hold yet, in order.
void extend_tags_unique(std::vector<std::int32_t>& list, std::span<const std::int32_t> tags);

/// A decoded document read into its typed list: entry objects (kinds 0 to 2,
/// each a map of its declared members), names (kind 3) or tags (kind 4).
struct ParsedDocument {
  std::vector<Scalar> entries;
  std::vector<std::string> names;
  std::vector<std::int32_t> tags;
};

/// Reads a decoded document of a kind: a sequence whose elements the kind's
/// element reader takes, names and tags each once. A refusal is the parse
/// error of the kind's name at position 0.
Result<ParsedDocument> parse_tags_and_names(document::DocumentKind kind, const Scalar& value);

/// The check of "FIX:names" run on both sides of a merge: absent, or a
/// compact array of words (no escapes, no blanks) each once under ASCII case
/// fold; else the invalid-value error of "FIX:names" naming the whole text.
Status check_names(const tessmar::Field& field);

}  // namespace tessmar::fix::field
