// The cut of a captured line into its key=value tokens: ranges of the line's
// page, in line order, with where the frame starts and whether its pairs are
// separated by a byte or a printed SOH.
#pragma once

#include <cstdint>
#include <optional>

#include "mime_type/line_class.h"
#include "text/bytes.h"
#include "text/line/entry_walk.h"

namespace tessmar::fix::codec {

/// One key=value token of a line: key and value ranges of the line's page,
/// and whether the key was written behind a "#".
using LineToken = CapturedEntry;

/// A line cut into tokens.
struct LineCut {
  /// The tokens in line order; never more than the line has "=" bytes.
  CapturedEntries tokens;
  /// The frame start found, as an offset into the line.
  std::optional<mime_type::line::FrameStart> frame;
  /// The frame's pairs are separated by a byte (SOH, "|") or a rendering.
  bool separated = false;
};

/// Cuts a line (a range of its page) into its tokens, one level deep.
LineCut split_pairs(const text::TextRange& line);

}  // namespace tessmar::fix::codec
