// The decimal value records: a coefficient of the width and a signed scale,
// the number being coefficient x 10^-scale. A record keeps its own scale
// (1.50 at scale 2 is 150, never reduced to 15 at scale 1).
#pragma once

#include <cstdint>

#include "int256/int256.h"

namespace tessmar {

/// The value of a d32 scalar.
struct Decimal32 {
  std::int32_t coefficient = 0;
  std::int8_t scale = 0;
  friend constexpr bool operator==(const Decimal32&, const Decimal32&) = default;
};
/// The value of a d64 scalar.
struct Decimal64 {
  std::int64_t coefficient = 0;
  std::int8_t scale = 0;
  friend constexpr bool operator==(const Decimal64&, const Decimal64&) = default;
};
/// The value of a d128 scalar.
struct Decimal128 {
  __int128 coefficient = 0;
  std::int8_t scale = 0;
  friend constexpr bool operator==(const Decimal128&, const Decimal128&) = default;
};
/// The value of a d256 scalar.
struct Decimal256 {
  Int256 coefficient;
  std::int8_t scale = 0;
  friend constexpr bool operator==(const Decimal256&, const Decimal256&) = default;
};

}  // namespace tessmar
