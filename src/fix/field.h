// FIX declarations a field carries in its metadata under the FIX namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "uri/uri_scheme.h"

namespace tessmar {
class Field;
}

namespace tessmar::fix::field {

/// The `InvalidMetadataValue` error of the property `name` of a namespace:
/// "expected {expectation}, got {found}", the found text double-quoted.
Error invalid_value_error(const MetadataNamespace& space, std::string_view name, std::string_view expectation,
                          std::string_view found);

/// Appends a text as a JSON string: its bytes between double quotes when it
/// holds no control byte, double quote or backslash, otherwise with escapes.
void push_json_string(std::string& out, std::string_view text);

/// The `InvalidMetadataValue` error of a well-known key with a message of its
/// own, as the guarded metadata edits answer it.
Error metadata_value_error(std::string_view key, std::string message);

/// Removes the "FIX:counter" declaration and answers the tag it held, or none
/// when there was none. A stored text that is not a FIX tag is refused and
/// stays.
Result<std::optional<std::int32_t>> remove_counter(tessmar::Field& field);

/// Adds a dictionary to "FIX:branches": the listed names and the dialect,
/// each ASCII-lowercased, kept once under loose comparison (the first
/// spelling wins), sorted by their bytes and joined by commas. A dialect
/// already listed changes nothing; an empty one or one holding a comma is
/// refused and the field is unchanged.
Status union_branch(tessmar::Field& field, std::string_view dialect);

}  // namespace tessmar::fix::field
