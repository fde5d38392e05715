#include "fix/catalog.h"

namespace tessmar::fix::catalog {

std::optional<std::int32_t> parse_tag(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at every digit, so a long run of digits cannot overflow.
    if (value > kMaxTag) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace tessmar::fix::catalog
