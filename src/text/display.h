// Shared builders of message texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::text::display {

/// "expected {expectation}, got {finding}": the reason most checks produce.
std::string expected_got(std::string_view expectation, std::string_view finding);

/// The names joined by ", ", as the "expected one of {}" reasons list them.
std::string joined(std::span<const std::string_view> names);

/// "expected one of {names joined}, got {finding}".
std::string expected_one_of(std::span<const std::string_view> names, std::string_view finding);

/// The text cut to its longest prefix of at most 64 bytes that ends on a UTF-8
/// character boundary, followed by "\u2026" when cut: how messages quote a value.
std::string bounded(std::string text);

/// `InvalidRecord` at the source name: "expected a {source} code, got {detail}".
Error code_error(std::string_view source, std::string_view detail);

}  // namespace tessmar::text::display
