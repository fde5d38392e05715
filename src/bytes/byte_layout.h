// Checks of the byte layouts that Arrow stores binary values in.
#pragma once

#include <cstdint>

#include "error/error.h"

namespace tessmar::bytes {

/// "fixed width {} is outside the i32 range Arrow counts in" (kind "bytes"):
/// a fixed byte width that a signed 32-bit Arrow width cannot hold.
Error fixed_width_range_error(std::uint64_t width);

}  // namespace tessmar::bytes
