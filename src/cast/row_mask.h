// The row mask every cast kernel takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tessmar {

/// A row mask: one bit per row, least significant bit first, at least as
/// many bits as the array has rows; a clear bit makes the row null.
using RowMask = std::optional<std::span<const std::uint8_t>>;

}  // namespace tessmar
