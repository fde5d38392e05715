#include "string/byte_payload.h"

#include "scalar/scalar.h"

namespace tessmar::string {

std::optional<std::string> byte_payload(const Scalar& value) {
  if (Scalar::is_bytes_kind(value.kind())) return std::string(*value.as_bytes());
  if (auto wkb = value.as_wkb()) return std::string(*wkb);
  if (auto uuid = value.as_uuid()) {
    std::string out(16, '\0');
    for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(static_cast<std::uint8_t>(*uuid >> (8 * (15 - i))));
    return out;
  }
  return std::nullopt;
}

}  // namespace tessmar::string
