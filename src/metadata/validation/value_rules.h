// The value rules of the well-known metadata keys: each refuses a value or
// answers the canonical spelling to store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "digest/digest_algorithm.h"

namespace tessmar {

/// The built-in functions of the expression grammar (expression/grammar_function.h).
enum class GrammarFunction : std::uint8_t;

class StringEnum;

namespace metadata {

/// Exactly "true" or "false".
Result<bool> parse_bool(std::string_view key, std::string_view value);
/// One or more ASCII digits within 64 bits without sign ("HTTP:content-length").
Result<std::uint64_t> parse_content_length(std::string_view value);
/// A JSON array of unique non-empty path strings, "*" only alone; the JSON is
/// read under fixed bounds (nesting 128, 64 MiB, 1,000,000 values).
Result<std::vector<std::string>> parse_field_paths(std::string_view key, std::string_view value);
/// Refuses "*" beside other paths.
Status check_wildcard_alone(std::string_view key, std::span<const std::string> paths);
/// Checks a list of paths as `parse_field_paths` does and answers its compact JSON text.
Result<std::string> encode_field_paths(std::string_view key, std::vector<std::string> paths);
/// `parse_field_paths`, then `encode_field_paths`.
Result<std::string> canonical_field_paths(std::string_view key, std::string_view value);
/// A grammar function callable with one argument ("PARTITION:transform").
Result<GrammarFunction> parse_single_argument_transform(std::string_view key, std::string_view value);
/// "s", "ms", "us" or "ns" for a "DIGEST:unit" value.
Result<std::string_view> canonical_digest_unit(std::string_view value);
/// The algorithm of a "DIGEST:algorithm" value.
Result<DigestAlgorithm> parse_digest_spec(std::string_view value);
/// The canonical name of a "DIGEST:algorithm" value's algorithm.
Result<std::string_view> canonical_digest_algorithm(std::string_view value);
/// The spelling of a "PYTHON:kind" value's kind.
Result<std::string_view> canonical_python_kind(std::string_view value);
/// The string enum a "FIELD:enum" document declares.
Result<StringEnum> check_enum_document(std::string_view value);

/// The rule of a well-known key given in canonical form: none for a key
/// without a rule of its own (the value is then left as it was), else the
/// value to store or the refusal.
std::optional<Result<std::string>> apply_value_rule(std::string_view key, std::string&& value);

}  // namespace metadata
}  // namespace tessmar
