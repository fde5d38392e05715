#include "scalar/scalar.h"

#include <limits>

namespace tessmar {

std::optional<std::int64_t> Scalar::as_i64() const {
  constexpr Int128 kMin = std::numeric_limits<std::int64_t>::min();
  constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (const auto* s = std::get_if<Int128>(&payload_)) {
    if (*s < kMin || *s > kMax) return std::nullopt;
    return static_cast<std::int64_t>(*s);
  }
  if (const auto* u = std::get_if<UInt128>(&payload_)) {
    if (*u > static_cast<UInt128>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::string_view> Scalar::as_text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return std::string_view(*s);
  return std::nullopt;
}

}  // namespace tessmar
