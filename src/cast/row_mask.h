// The row mask every cast kernel takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "error/record_result.h"

namespace tessmar {

/// A row mask: one bit per row, least significant bit first, at least as
/// many bits as the array has rows; a clear bit makes the row null.
using RowMask = std::optional<std::span<const std::uint8_t>>;

/// Checks that a mask covers `length` rows; a shorter one is the caller's
/// fault, `Internal` at `site`, reported before any bit past it is read.
inline RecordStatus check_row_mask(const RowMask& mask, std::int64_t length, StaticText site) {
  if (mask && static_cast<std::uint64_t>(mask->size()) * 8 < static_cast<std::uint64_t>(length)) {
    return ArrowRecordError(rec::Internal{site});
  }
  return {};
}

}  // namespace tessmar
