// Digest helpers over scalar values.
#pragma once

#include <optional>

#include "int256/int256.h"

namespace tessmar::xxhash::scalar {

/// The value divided by ten when it is a multiple of ten, the sign kept
/// (-120 gives -12, zero gives zero); none when the division leaves a remainder.
std::optional<Int256> trim_decimal_zero(const Int256& value);

}  // namespace tessmar::xxhash::scalar
