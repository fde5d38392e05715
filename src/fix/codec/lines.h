// The line door of every parse: one captured line, with what its reader
// already knows about it, becomes nothing, one typed message, a pending run
// of several frames, or a failure. The line is cut into tokens, its
// provenance (the plugin it came through, who sent it, the conversation it
// was filed under) sniffed from its head, its direction settled, and its
// frames dispatched by form to the frame readers and the message builder,
// each behind the codec's message-type filters. A line of several frames is
// read as a lazy message stream, one frame a step.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "error/error.h"
#include "fix/build/frame.h"
#include "fix/codec/frames.h"
#include "fix/codec/settings.h"
#include "fix/codec/tokens.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"
#include "text/bytes.h"
#include "text/line/entry_walk.h"

namespace tessmar::fix::codec {

/// What a caller states about a line before it is read; every member may be
/// absent. The stated direction, originator and conversation win over what
/// the line shows; the pin is the direction an unmarked line takes.
struct LineFacts {
  build::LineContext stated;
  std::optional<std::string> pin;
};

/// An owned copy of a line's settled context that outlives the line door.
using LineCapture = build::LineContext;

/// The frames of a line still to be read: every token of the line, the
/// index of the token the next frame starts at, the line's capture (none
/// when its context holds nothing) and a copy of the codec.
struct PendingFrames {
  CapturedEntries tokens;
  std::size_t cursor = 0;
  std::unique_ptr<LineCapture> capture;
  std::shared_ptr<const FixCodec> codec;
};

/// The answer of the line door.
struct DecodedLine {
  struct Nothing {};
  std::variant<Nothing, Error, FixMsg, PendingFrames> value;

  bool is_nothing() const { return std::holds_alternative<Nothing>(value); }
  bool is_failed() const { return std::holds_alternative<Error>(value); }
  bool is_message() const { return std::holds_alternative<FixMsg>(value); }
  bool is_frames() const { return std::holds_alternative<PendingFrames>(value); }
};

/// The line door over a range of a shared page (a range without a page is
/// an empty line, which answers nothing).
DecodedLine decode_line(const FixCodec& codec, const text::TextRange& line, const LineFacts& facts = {});

/// The context a line's frames are built with: the stated facts, and where
/// none is stated the direction (the head's rules, else the pin), the
/// originator and the conversation sniffed from the head.
build::LineContext settle_line_context(const FixCodec& codec, std::string_view head, const LineFacts& facts);

/// One raw captured row: copied into a shared page and decoded with no
/// facts. An empty row fails with the parse error of target "fix".
DecodedLine parse_line(const FixCodec& codec, std::string_view row);

/// The error of an empty captured row.
Error empty_row_error();

/// The text before the first `marker`: none when the marker does not occur,
/// or the text before it is empty, not UTF-8 or holds white space.
std::optional<std::string_view> token_before(std::string_view text, std::string_view marker);

/// Whether the codec's message-type filters let a frame through, over its
/// tokens and over (name, value) pairs. The type is the first pair keyed
/// "35" or loosely "MsgType", resolved through the registry; a frame
/// without one is tested as "unknown". An exclusion wins over an inclusion.
bool msgtype_admits(const FixCodec& codec, std::span<const LineToken> frame);
bool msgtype_admits(const FixCodec& codec, std::span<const NamedPair> frame);

/// Clears the sending clock of undated messages (none) or sets it (a
/// nanosecond UTC timestamp; anything else is refused naming the setting).
Status set_default_sending_time(FixCodec& codec, const std::optional<Scalar>& value);

/// One item of a line's stream: a message, or the failure that stands in
/// for a frame or a whole line.
using LineItem = Result<FixMsg>;

/// The state of one line's message stream: done, one item handed out once,
/// items already decoded handed out in order, or frames still to walk. It
/// borrows nothing and may move between threads.
struct LineMessages {
  struct Done {};
  std::variant<Done, LineItem, std::deque<LineItem>, PendingFrames> state;

  /// Failed and Message become one item, Nothing done, Frames a walk.
  static LineMessages from(DecodedLine line);
  static LineMessages of_error(Error error) { return LineMessages{LineItem(std::move(error))}; }
  bool is_done() const { return std::holds_alternative<Done>(state); }
  bool is_walking() const { return std::holds_alternative<PendingFrames>(state); }
};

/// One step of a line's stream: the next item, or none once done (and on
/// every later call). A walk decodes at most one frame per step, passing
/// over the frames the filters refuse.
std::optional<LineItem> decoded_lines_next(LineMessages& messages);

/// The same items with no decoding left: a walk is pulled to its end into
/// the list form; any other form is answered as it is.
LineMessages collect_line_messages(LineMessages messages);

/// The messages of a line whose payload nobody could read: one unknown
/// message stamped from the context, or the error of building it.
LineMessages new_line_output(const FixCodec& codec, const LineFacts& facts);

}  // namespace tessmar::fix::codec

namespace tessmar::parallel {

/// Walks a line's frames to their end (on the worker that decoded the line)
/// and answers the list of their items, so the consumer only hands them out.
fix::codec::LineMessages walk_line_ahead(fix::codec::LineMessages messages);

}  // namespace tessmar::parallel
