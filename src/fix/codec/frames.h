// The frames of a captured line: where a numeric frame ends, where the next
// one starts, where a second frame betrays itself; the readers of the two
// named forms (FIXML attributes and bridge frames); and the three bare-frame
// doors, each told what its body is and reading exactly one frame of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "fix/build/frame.h"
#include "fix/codec/settings.h"
#include "fix/msg/message.h"
#include "text/bytes.h"
#include "text/line/entry_walk.h"

namespace tessmar::fix::codec {

/// The first token at or after `start` that is unmarked and keyed "8", else
/// the first such keyed "35"; none without either.
std::optional<std::size_t> next_frame_start(std::span<const CapturedEntry> tokens, std::size_t start);

/// How many tokens the frame that begins at the first one holds: up to a
/// later BeginString(8), or through its CheckSum(10), else all of them.
std::size_t frame_length(std::span<const CapturedEntry> tokens);

/// The key offset of a second frame's start among the tokens: searched after
/// the first frame when the tokens begin with a numeric key, else from the
/// first token.
std::optional<std::uint32_t> second_frame_start(std::span<const CapturedEntry> tokens);

/// A pair a caller already split: key and value texts.
struct HeldPair {
  std::string_view key;
  std::string_view value;
};

/// The key and value bytes counted before a second frame among held pairs:
/// a key "8" after a numeric key, or a key "35" after a key "10".
std::optional<std::uint64_t> held_pairs_second_frame(std::span<const HeldPair> pairs);

/// An owned attribute of a FIXML row: its local name and its value as written.
struct NamedPair {
  std::string name;
  std::string value;
};

/// The attributes of every start and empty-element tag, nested ones
/// included, in document order: names without their prefix, values with
/// their references kept as written. A reader fault is the parse error of
/// target "fixml" at the reader's position.
Result<std::vector<NamedPair>> fixml_attributes(std::string_view bytes);

/// The message of named pairs, copied once into one page.
Result<FixMsg> decode_named_pairs(const FixCodec& codec, std::span<const NamedPair> pairs,
                                  build::LineContext context = {});

/// The message of a bridge frame's tokens: marked keys resolved and group
/// occurrences expanded.
Result<FixMsg> decode_bridge_frame(const FixCodec& codec, std::span<const CapturedEntry> tokens,
                                   build::LineContext context = {});

/// One numeric frame, read by the pairs it states.
Result<FixMsg> parse_fix_line(const FixCodec& codec, std::string_view body);
/// One bridge frame, whose keys are names rather than tags.
Result<FixMsg> parse_ullink_line(const FixCodec& codec, std::string_view body);
/// One FIXML row, whose fields are XML attributes.
Result<FixMsg> parse_fixml_line(const FixCodec& codec, std::string_view body);

/// The message of pairs a caller already split, in arrival order: one frame
/// (a second is the parse error of target "fix").
Result<FixMsg> parse_pairs(const FixCodec& codec, std::span<const std::pair<std::string, std::string>> pairs);

/// The message type a body states (a named "msgtype" key, else the frame's
/// key 35), as a range of the body; none without one.
std::optional<std::string_view> infer_msgtype(std::string_view body);

/// The message type of a body that opens as a plain numeric frame, read
/// without classifying the line: "8=" and a version of letters, digits and
/// points, a SOH or "|", "9=" and digits, the same byte, then "35=" and a
/// code of letters and digits, with no "=" after an "e" that could end a
/// named "msgtype" key. None when the scan cannot decide, where the answer
/// is the full classification's.
std::optional<std::string_view> quick_msgtype(std::string_view body);

/// The direction the codec's rules read off a line's head; none when no
/// rule or two codes match.
std::optional<std::string> head_direction(const FixCodec& codec, std::string_view head);

}  // namespace tessmar::fix::codec
