// Placeholders in decoded documents: "{{ name }}" in text values and record
// field names, optionally "{{ name | default(LITERAL) }}", replaced by the
// caller's variables and, when allowed, the process environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/timezone.h"
#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {
enum class TimeUnit : std::uint8_t;
}  // namespace tessmar

namespace tessmar::text {

struct PlaceholderSettings;

namespace placeholder {

/// The variables in the order given (the first of a name wins), and whether
/// the environment is read for a name they lack.
using Placeholders = PlaceholderSettings;

/// Name and value pairs in the order a lookup walks them.
using Variables = std::vector<std::pair<std::string, Scalar>>;

/// The variables a value gives: a record's fields in the order it holds
/// them, or a mapping's entries in its own order, each key by its text (a
/// key without one refused with "string variable names"); any other value
/// refused with "a record or string-keyed mapping of variables". Names are
/// neither checked nor deduplicated; the values are copies.
[[nodiscard]] Result<Variables> variables_from_scalar(const Scalar& value);

/// The value with every placeholder of its texts and record field names
/// expanded; `path` ("$" from the caller) names the element at a failure and
/// holds what it held before after a success.
[[nodiscard]] Result<Scalar> expand_value(Scalar value, const Placeholders& placeholders, std::string& path);

/// One text: a whole-value placeholder answers the resolved value itself,
/// any other text a `string` with the placeholders' embedded texts.
[[nodiscard]] Result<Scalar> expand_text(std::string_view text, const Placeholders& placeholders,
                                         std::string_view path);

/// The value of one placeholder expression (the text between the braces);
/// `offset` is the byte of the value its errors report.
[[nodiscard]] Result<Scalar> resolve(std::string_view expression, const Placeholders& placeholders,
                                     std::string_view path, std::uint64_t offset);

/// The text a value takes inside a longer text; none for the kinds that have none.
std::optional<std::string> embedded_text(const Scalar& value);

/// The clock text of a naive time of day; none with a zone.
std::optional<std::string> time_of_day_text(std::int64_t count, TimeUnit unit, Timezone zone);

/// The stored bytes of a geometry that is no WKB, as hexadecimal; the parse error is dropped.
std::string geometry_hex_text(std::string_view stored, const Error& parse_error);

}  // namespace placeholder
}  // namespace tessmar::text
