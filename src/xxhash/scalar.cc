#include "xxhash/scalar.h"

namespace tessmar::xxhash::scalar {

std::optional<Int256> trim_decimal_zero(const Int256& value) {
  std::uint64_t remainder = 0;
  const Magnitude256 quotient = Int256::div_small(value.magnitude(), 10, remainder);
  if (remainder != 0) return std::nullopt;
  // A tenth of any magnitude, 2^255 included, lies inside the range.
  return Int256::from_magnitude(quotient, value.is_negative());
}

}  // namespace tessmar::xxhash::scalar
