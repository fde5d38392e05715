// The cut of a captured line into key=value tokens: ranges of the line's
// page in line order, split at SOH bytes, else at "|", else at blanks, with
// where the frame starts (its first key 8 or 35).
#pragma once
#include <cstdint>
#include <optional>
#include "text/bytes.h"
#include "text/line/entry_walk.h"
namespace tessmar::fix::codec {
using LineToken = CapturedEntry;
/// Where a line's frame starts.
struct StubFrameStart {
  std::size_t offset = 0;
};
struct LineCut {
  CapturedEntries tokens;
  std::optional<StubFrameStart> frame;
  bool separated = false;
};
/// Cuts a line (a range of its page) into its tokens.
LineCut split_pairs(const text::TextRange& line);
}  // namespace tessmar::fix::codec
