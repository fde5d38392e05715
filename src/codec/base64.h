// Standard Base64 (RFC 4648 section 4): the one strict decoder every reader of
// Base64 text uses, and its encoder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessmar::codec {

/// The bytes a standard Base64 text spells, or none. Strict: only the standard
/// alphabet, "=" padding exactly where the standard places it (the length is a
/// multiple of four), no white space or line breaks, and the unused low bits of
/// the last symbol zero, so every byte string has one spelling. The empty text
/// decodes to no bytes.
std::optional<std::string> base64_decode(std::string_view text);

/// The same decoding into `out`, whose capacity is reused; false (and `out`
/// unspecified) for a text that is not strict standard Base64.
bool base64_decode_to(std::string_view text, std::string& out);

/// Appends the padded standard Base64 text of the bytes.
void base64_encode_append(std::string_view bytes, std::string& out);
/// Appends the URL-safe Base64 text of the bytes ("-" and "_" for "+" and
/// "/"), without "=" padding, as JSON Web Tokens spell their parts.
void base64url_encode_append(std::string_view bytes, std::string& out);

}  // namespace tessmar::codec
