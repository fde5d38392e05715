// Bytes as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace tessmar::bytes {

/// Two lower-case hexadecimal digits per byte, high nibble first, no prefix
/// or separator; empty for no bytes.
std::string to_lower_hex(std::string_view bytes);

}  // namespace tessmar::bytes
