// The bytes a value carries as bytes, whatever its kind calls them.
#pragma once

#include <optional>
#include <string>

namespace tessmar {

class Scalar;

namespace string {

/// The bytes of a byte value, the sixteen bytes of a `uuid` (most significant
/// first) or the WKB bytes of a `geometry` or `geography`; none for other kinds.
std::optional<std::string> byte_payload(const Scalar& value);

}  // namespace string
}  // namespace tessmar
