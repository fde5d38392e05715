// A stable hash as the signed hash a host language answers.
#pragma once

#include <cstdint>

namespace tessmar {

/// The same 64 bits read as signed, with −1 (which hosts reserve for an
/// error) answered as −2; −2 stays −2.
constexpr std::int64_t signed_stable_hash(std::uint64_t hash) {
  const auto value = static_cast<std::int64_t>(hash);
  return value == -1 ? -2 : value;
}

}  // namespace tessmar
