// Captured lines as bytes: where a line's key=value frame starts and which
// separator it uses, the key grammar every capture reader shares, the cut of
// a line into token spans, and the sniffing that classifies a line (FIX,
// FIXUL, FIXML, ULLINK, key/value, JSON, XML or octet-stream) with the
// message type it states. ASCII byte logic only: nothing here decodes,
// resolves or copies, and nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "mime_type/mime_type.h"

namespace tessmar::mime_type {

/// What one captured line (any bytes) is: FIX, FIXUL, FIXML, ULLINK,
/// KEYVALUE, JSON, XML or application/octet-stream (`line::infer_text`
/// without the message type). Never fails.
MimeType infer_text(std::string_view text);

}  // namespace tessmar::mime_type

namespace tessmar::mime_type::line {

/// How the pairs of a frame are separated: a byte (SOH or "|"), a printed
/// rendering of SOH ("^A", "\x01", "<SOH>", "{SOH}", any of them), or
/// nothing that qualified (blanks, or no candidate at all).
enum class SeparatorClass : std::uint8_t { None, Byte, Rendering };

/// The kind of a key: numeric when all ASCII digits with a value that fits
/// a signed 32-bit integer, else named.
enum class KeyKind : std::uint8_t { Numeric, Named };

/// A key read at or before an "=": `begin` is where it starts (its "#" when
/// written behind one), the key's own bytes are [`start`, `equals`), and
/// `number` holds the value of a numeric key.
struct LineKey {
  std::size_t begin = 0;
  std::size_t start = 0;
  std::size_t equals = 0;
  std::optional<std::int32_t> number;
  bool marked() const { return begin != start; }
  KeyKind kind() const { return number ? KeyKind::Numeric : KeyKind::Named; }
};

/// The key=value start at `position`: the byte before it a key boundary (or
/// a rendering ending there), an optional "#", a numeric or named key, "="
/// and a first value byte that is no quote and no separator. None otherwise,
/// and for a numeric key past 2147483647.
std::optional<LineKey> key_at(std::string_view text, std::size_t position);

/// The key=value start whose "=" is at `equals`, found by walking back over
/// key characters (also out of a rendering the key follows).
std::optional<LineKey> key_ending_at(std::string_view text, std::size_t equals);

/// Whether a separator byte (SOH, tab, LF, CR, space, ")", ",", ";", "]",
/// "|", "}") or a rendering starts at `position` (inside the text).
bool is_separator_at(std::string_view text, std::size_t position);

/// Where a line's frame starts, how its pairs are separated (the byte when
/// by a byte) and the kind of the key the frame was found by.
struct FrameStart {
  std::size_t offset = 0;
  SeparatorClass separator = SeparatorClass::None;
  char byte = 0;
  KeyKind kind = KeyKind::Numeric;
  friend bool operator==(const FrameStart&, const FrameStart&) = default;
};

/// The frame start of a line: at the first key 8 (BeginString), else the
/// first key 35, else the first key of any kind, then moved back over
/// segments that hold an "=" but no key; none without any key=value start.
std::optional<FrameStart> find_frame_start(std::string_view text);

/// A separator occurrence: where it starts and the position after it.
struct Boundary {
  std::size_t start = 0;
  std::size_t after = 0;
};

/// The next boundary at or after `position` in the class (for class none, a
/// run of white space); the end of the text twice when there is none.
Boundary next_boundary(SeparatorClass separator, char byte, std::string_view text, std::size_t position);

/// The last boundary that starts before `position`: its start and length.
std::optional<std::pair<std::size_t, std::size_t>> previous_boundary(SeparatorClass separator, char byte,
                                                                      std::string_view text, std::size_t position);

/// One key and value as byte offsets of the text they were read from.
struct TokenSpan {
  std::size_t key_start = 0;
  std::size_t key_end = 0;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  /// The key was written behind a "#" (which the key range leaves out).
  bool marked = false;
  friend bool operator==(const TokenSpan&, const TokenSpan&) = default;
};

/// The pair of the segment [start, end) as a frame reads it: blanks and one
/// "#" skipped, the key up to the first "=" in the segment key grammar, the
/// value to the end with trailing blanks and closers trimmed (a matched
/// closing bracket kept). None without an "=" or for a bad key.
std::optional<TokenSpan> parse_pair(std::string_view text, std::size_t start, std::size_t end);

/// Receives the tokens of a cut, in line order.
class TokenSink {
 public:
  virtual void token(const TokenSpan& span) = 0;
  /// A segment a plain reading found no "=" in, [start, end).
  virtual void unread(std::size_t start, std::size_t end) {
    (void)start;
    (void)end;
  }

 protected:
  ~TokenSink() = default;
};

/// How the segments of a frame are read: as pairs of the segment key
/// grammar, a segment that is none read loosely; or plainly, key before the
/// first "=" and value after it as written, a segment without one unread.
enum class SegmentReading : std::uint8_t { Grammar, Plain };

/// Cuts a frame from its start at each boundary of its separator, reading
/// each non-empty segment as told. Tokens are disjoint and in line order.
void cut_frame(std::string_view text, const FrameStart& frame, SegmentReading reading, TokenSink& sink);

/// What a cut found besides its tokens.
struct CutFacts {
  /// The frame start, when a key=value start was found.
  std::optional<FrameStart> frame;
  /// The frame's pairs are separated by a byte or a rendering (class none
  /// counts as no separator).
  bool separated = false;
};

/// Cuts a line into its tokens (one cut, no nesting): the head before the
/// frame read loosely (a value ends at the first separator, at the frame
/// start, and keys inside a value belong to it), then the frame cut at each
/// boundary of its separator, each segment read as a pair or, failing that,
/// loosely. A frame of class none is read loosely from the start of the
/// line. Tokens are disjoint and in line order.
CutFacts cut_tokens(std::string_view text, TokenSink& sink);

/// How many "=" bytes the text holds: the most tokens one cut yields.
std::size_t count_equals(std::string_view text);

/// The markup element a text is, trimmed: a "<" with no "=" before it, an
/// ASCII letter after it and ">" last; "text/fixml" when it starts
/// "<FIXML", else "application/xml", with the offset of the "<".
std::optional<std::pair<MimeType, std::size_t>> markup_start(std::string_view text);

/// The facts a line's pairs show. Message types are ranges of the text.
struct SniffedLine {
  /// The value of the frame's first pair keyed 35.
  std::optional<std::string_view> msgtype35;
  /// The first non-empty value of a named key "msgtype" (any case).
  std::optional<std::string_view> msgtype_named;
  /// A pair with a numeric key and a non-empty value.
  bool numeric = false;
  /// Any pair with a non-empty value, or a named message type.
  bool pairs = false;
  /// Bridge traits: marked keys, named keys in a numeric frame, a named
  /// message type, key=value text inside XmlData(213).
  bool named = false;
  /// XmlData(213) begins with "<".
  bool fixml = false;
  /// None of the above decided and the line embeds a JSON document.
  bool json = false;
};

/// Sniffs a line: a pre-scan for a named message type, then a walk of the
/// frame's pairs up to CheckSum(10).
SniffedLine sniff_line(std::string_view text);

/// The MIME type a line's facts make, refined by its shape for key/value
/// and octet-stream answers, with the message type it states.
struct InferredText {
  MimeType type = KnownMime::OctetStream;
  std::optional<std::string_view> msgtype;
};
InferredText infer_text(std::string_view text);

/// The message type a line states: the named one, else the value of 35.
std::optional<std::string_view> infer_msgtype(std::string_view text);

}  // namespace tessmar::mime_type::line
