/*
 * Turns one captured body into one FIX message, whether its fields come as numeric tags, bridge
 * names, XML attributes or pairs already split, and refuses a body that holds a second frame. The
 * text doors cut the line into tokens or read it as XML, look for a second frame, and then hand
 * the first frame's pairs to a builder. Text standing before the frame is the head, from which a
 * direction may be read. Error positions of the numeric and bridge doors are offsets in the line.
 * A separate scan finds the message type without building a message.
 */
#include "fix/codec/frames.h"

#include <algorithm>
#include <cstring>

#include "fix/codec/pairs.h"
#include "fix/codec/tokens.h"
#include "fix/direction.h"
#include "mime_type/line_class.h"
#include "fix/ulbridge/expand.h"
#include "text/display.h"
#include "xml/pull.h"

namespace tessmar::fix::codec {

namespace {

// The empty key is ruled out first because all_of holds for an empty range. Leading zeros are
// accepted, so "008" is numeric here although plain_key does not take it for "8".
bool numeric_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares bytes rather than numbers and refuses marked keys, so neither "008" nor "#8" can open a
// frame.
bool plain_key(const CapturedEntry& token, std::string_view key) { return !token.hash_mark && token.key.bytes() == key; }

Error second_frame_error(StaticText target, std::uint64_t position) {
  return Error(err::Parse{target, position, text::display::expected_got("one frame", std::string_view("a second"))});
}

// A reader fault "... at byte N" as the parse error of target "fixml".
Error fixml_fault(const std::string& message, std::size_t position) {
  static constexpr std::string_view kAt = " at byte ";
  std::string reason = message;
  // The last " at byte " counts, since the reason before it may hold the same words. "bad name at
  // byte 12" gives position 12 and the reason "bad name"; when no number can be read, the caller's
  // position and the whole message stay.
  if (const std::size_t at = message.rfind(kAt); at != std::string::npos) {
    const std::string_view digits = std::string_view(message).substr(at + kAt.size());
    if (const auto stated = parse_u64_decimal(digits)) {
      position = static_cast<std::size_t>(*stated);
      reason = message.substr(0, at);
    }
  }
  return Error(err::Parse{"fixml", position, std::move(reason)});
}

// The offset the frame of a cut line starts at: its frame start, else an
// embedded JSON document, else the line's start.
std::size_t frame_offset(std::string_view line, const LineCut& cut) {
  if (cut.frame) return cut.frame->offset;
  if (const auto json = text::bytes::find_json_start(line)) return json->first;
  return 0;
}

std::span<const CapturedEntry> tokens_from(std::span<const CapturedEntry> tokens, std::size_t offset) {
  // Relies on the tokens standing in line order. With keys at 0, 6 and 20 and an offset of 6, only
  // the token at 0 is left out; when no key reaches the offset, the span is empty.
  const auto first = std::find_if(tokens.begin(), tokens.end(),
                                  [&](const CapturedEntry& token) { return token.key.start() >= offset; });
  return tokens.subspan(static_cast<std::size_t>(first - tokens.begin()));
}

build::LineContext direction_context(const FixCodec& codec, std::string_view head) {
  build::LineContext context;
  context.direction = head_direction(codec, head);
  return context;
}

// The frame is a span over the tokens in cut and the head is a view of line, so neither may be
// used after this struct is gone.
struct CutBody {
  text::TextRange line;
  LineCut cut;
  std::span<const CapturedEntry> frame;
  std::string_view head;
};

Result<CutBody> cut_body(std::string_view body) {
  CutBody out;
  TM_ASSIGN_OR_RETURN(out.line, text::bytes::shared_line(body));
  out.cut = split_pairs(out.line);
  const std::size_t offset = frame_offset(out.line.bytes(), out.cut);
  out.frame = tokens_from(out.cut.tokens, offset);
  // The head: the body before its frame start, else before a JSON start,
  // else the whole body.
  out.head = out.line.bytes();
  // Offset 0 means either a start at the first byte or no start at all. The condition tells them
  // apart: the first gives an empty head, the second keeps the whole body as head.
  if (out.cut.frame || text::bytes::find_json_start(out.head)) out.head = out.head.substr(0, offset);
  return out;
}

}  // namespace

std::optional<std::size_t> next_frame_start(std::span<const CapturedEntry> tokens, std::size_t start) {
  std::optional<std::size_t> msgtype;
  for (std::size_t at = start; at < tokens.size(); ++at) {
    if (plain_key(tokens[at], "8")) return at;
    // Only remembered, not returned, because an "8" further along still wins. Keys 35, 55, 8, 35
    // searched from 0 give 2, while 35, 55 alone give 0.
    if (!msgtype && plain_key(tokens[at], "35")) msgtype = at;
  }
  return msgtype;
}

std::size_t frame_length(std::span<const CapturedEntry> tokens) {
  for (std::size_t at = 0; at < tokens.size(); ++at) {
    const CapturedEntry& token = tokens[at];
    // Named and marked keys neither open nor end a numeric frame, so they simply count towards its
    // length.
    if (token.hash_mark || !numeric_key(token.key.bytes())) continue;
    // At index 0 an "8" is this frame's own start, so only a later one ends it and is left out. A
    // checksum is counted in: keys 8, 9, 35, 10, 8, 35 give 4.
    if (at > 0 && token.key.bytes() == "8") return at;
    if (token.key.bytes() == "10") return at + 1;
  }
  return tokens.size();
}

std::optional<std::uint32_t> second_frame_start(std::span<const CapturedEntry> tokens) {
  if (tokens.empty()) return std::nullopt;
  // A line opening with a number owns its first start, so the search begins behind that frame. A
  // line opening with a name has no such frame, so its first numeric start already counts as the
  // second: in "MsgType" then "35", it is the "35".
  const std::size_t start =
      !tokens.front().hash_mark && numeric_key(tokens.front().key.bytes()) ? frame_length(tokens) : 0;
  const auto found = next_frame_start(tokens, start);
  if (!found) return std::nullopt;
  return tokens[*found].key.start();
}

std::optional<std::uint64_t> held_pairs_second_frame(std::span<const HeldPair> pairs) {
  std::uint64_t reached = 0;
  bool numeric_before = false;
  bool checksum_before = false;
  for (const HeldPair& pair : pairs) {
    // Tested before this pair is recorded, so a leading "8" does not count against itself. A "35"
    // needs an earlier "10", since a repeated "35" alone does not prove a new frame.
    if ((pair.key == "8" && numeric_before) || (pair.key == "35" && checksum_before)) return reached;
    numeric_before = numeric_before || numeric_key(pair.key);
    checksum_before = checksum_before || pair.key == "10";
    // Separators are not counted, as split pairs have none: "8", "FIX.4.4", "35", "D" reach 1 + 7
    // + 2 + 1 = 11.
    reached += pair.key.size() + pair.value.size();
  }
  return std::nullopt;
}

Result<std::vector<NamedPair>> fixml_attributes(std::string_view bytes) {
  std::vector<NamedPair> out;
  xml::PullReader reader(bytes);
  for (;;) {
    // Taken before the read, as the position to report when the fault's own text states none.
    const std::size_t before = reader.position();
    xml::PullResult event = reader.next();
    if (!event.ok()) return fixml_fault(event.error(), before);
    const xml::Event& read = event.value();
    if (read.kind == xml::EventKind::Eof) return out;
    if (read.kind != xml::EventKind::Start && read.kind != xml::EventKind::Empty) continue;
    xml::Attributes attributes(read.raw);
    while (const auto attribute = attributes.next()) {
      std::string_view name = attribute->name;
      // Cuts through the first colon, so "f:ClOrdID" becomes "ClOrdID" and a declaration "xmlns:f"
      // becomes a pair named "f".
      if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
      out.push_back({std::string(name), std::string(attribute->raw_value)});
    }
  }
}

Result<FixMsg> decode_named_pairs(const FixCodec& codec, std::span<const NamedPair> pairs,
                                  build::LineContext context) {
  std::string bytes;
  std::size_t total = 0;
  for (const NamedPair& pair : pairs) total += pair.name.size() + pair.value.size();
  bytes.reserve(total);
  // Joins names and values without separators; the later loop must walk the same pairs in the same
  // order to cut them apart by length. "Side", "1", "Sym", "IBM" become "Side1SymIBM", cut at 4, 5
  // and 8.
  for (const NamedPair& pair : pairs) {
    bytes += pair.name;
    bytes += pair.value;
  }
  TM_ASSIGN_OR_RETURN(text::TextRange page, text::bytes::shared_line(bytes));
  PathPairs path;
  // The keys and values below are views into this page, not into the caller's pairs, so the path
  // carries it along.
  path.page = page.page();
  path.pairs.reserve(pairs.size());
  const std::string_view held = page.bytes();
  std::size_t at = 0;
  for (const NamedPair& pair : pairs) {
    const std::string_view key = held.substr(at, pair.name.size());
    at += pair.name.size();
    const std::string_view value = held.substr(at, pair.value.size());
    at += pair.value.size();
    path.pairs.push_back({key, value, kMarkAsWritten, true});
  }
  return build_path_pairs(codec, path, std::move(context));
}

Result<FixMsg> decode_bridge_frame(const FixCodec& codec, std::span<const CapturedEntry> tokens,
                                   build::LineContext context) {
  std::vector<RawPair> raw;
  raw.reserve(tokens.size());
  for (const CapturedEntry& token : tokens) raw.push_back({token.key, token.value, token.hash_mark});
  // Expansion also finds the message type and its definition, which go to the builder with the
  // pairs and the anomalies met.
  ExpandedPairs expanded = expand_pairs(codec, raw);
  build::DecodedFrame frame;
  frame.pairs = expanded.pairs.pairs;
  frame.sniffed_type = std::move(expanded.sniffed.code);
  frame.definition = expanded.sniffed.definition;
  frame.line = std::move(context);
  frame.anomalies = std::move(expanded.pairs.anomalies);
  return build::build_message(codec, frame);
}

Result<FixMsg> parse_fix_line(const FixCodec& codec, std::string_view body) {
  TM_ASSIGN_OR_RETURN(CutBody cut, cut_body(body));
  // Must come before the trim below, which would cut a second frame off unseen. Other pairs behind
  // the checksum are dropped: of 35=D, 10=000, 58=x the last is not decoded.
  if (const auto second = second_frame_start(cut.frame)) return second_frame_error("fix", *second);
  const std::span<const CapturedEntry> frame = cut.frame.first(frame_length(cut.frame));
  return decode_pairs(codec, frame, direction_context(codec, cut.head));
}

Result<FixMsg> parse_ullink_line(const FixCodec& codec, std::string_view body) {
  TM_ASSIGN_OR_RETURN(CutBody cut, cut_body(body));
  // Searches the whole line's tokens, not just those from the frame offset, so a numeric start
  // beside named keys is refused wherever the frame was found to begin.
  if (const auto second = second_frame_start(cut.cut.tokens)) return second_frame_error("ullink", *second);
  return decode_bridge_frame(codec, cut.frame, direction_context(codec, cut.head));
}

Result<FixMsg> parse_fixml_line(const FixCodec& codec, std::string_view body) {
  xml::PullReader reader(body);
  std::size_t depth = 0;
  bool seen_top = false;
  for (;;) {
    const std::size_t before = reader.position();
    xml::PullResult event = reader.next();
    if (!event.ok()) return fixml_fault(event.error(), before);
    const xml::Event& read = event.value();
    if (read.kind == xml::EventKind::Eof) break;
    if (read.kind == xml::EventKind::Start || read.kind == xml::EventKind::Empty) {
      // Only an element at depth 0 counts as a frame, so nested elements are free to repeat.
      if (depth == 0) {
        if (seen_top) return second_frame_error("fixml", read.offset);
        seen_top = true;
      }
      // An empty element has no end tag to bring the depth down again, so it must not raise it.
      if (read.kind == xml::EventKind::Start) ++depth;
    } else if (read.kind == xml::EventKind::End && depth > 0) {
      --depth;
    }
  }
  // The body is read a second time, after the first pass has made sure that the attributes of two
  // rows cannot mix.
  TM_ASSIGN_OR_RETURN(std::vector<NamedPair> pairs, fixml_attributes(body));
  // The head, as the numeric door takes it: the body before its frame start,
  // else before an embedded JSON document, else the whole body.
  std::string_view head = body;
  if (const auto frame = mime_type::line::find_frame_start(body)) {
    head = body.substr(0, frame->offset);
  } else if (const auto json = text::bytes::find_json_start(body)) {
    head = body.substr(0, json->first);
  }
  return decode_named_pairs(codec, pairs, direction_context(codec, head));
}

Result<FixMsg> parse_pairs(const FixCodec& codec, std::span<const std::pair<std::string, std::string>> pairs) {
  std::vector<HeldPair> held;
  held.reserve(pairs.size());
  for (const auto& [key, value] : pairs) held.push_back({key, value});
  // Checked on borrowed views, so a refused list is not copied first.
  if (const auto second = held_pairs_second_frame(held)) return second_frame_error("fix", *second);
  std::vector<NamedPair> named;
  named.reserve(pairs.size());
  for (const auto& [key, value] : pairs) named.push_back({key, value});
  return decode_named_pairs(codec, named);
}

std::optional<std::string_view> quick_msgtype(std::string_view body) {
  // Setting bit 0x20 folds ASCII capitals onto small letters, so one range covers both cases.
  const auto alnum = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
  if (!body.starts_with("8=")) return std::nullopt;
  // The version: letters, digits and points up to the separator, so no
  // other separator candidate stands before it.
  std::size_t at = 2;
  while (at < body.size() && (alnum(body[at]) || body[at] == '.')) ++at;
  if (at == 2 || at >= body.size() || (body[at] != '\x01' && body[at] != '|')) return std::nullopt;
  const char separator = body[at];
  // BodyLength: digits, then the same separator.
  if (body.substr(at + 1, 2) != "9=") return std::nullopt;
  at += 3;
  const std::size_t digits = at;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at;
  if (at == digits || at >= body.size() || body[at] != separator) return std::nullopt;
  if (body.substr(at + 1, 3) != "35=") return std::nullopt;
  // In "8=FIX.4.4|9=12|35=D|" the separator after the digits is at 14, so the code starts at 18
  // and ends at 19.
  const std::size_t code = at + 4;
  at = code;
  while (at < body.size() && alnum(body[at])) ++at;
  // The end of the body may close the code too. Another byte, such as a blank or ")", leaves the
  // decision to the full classification.
  if (at == code || (at < body.size() && body[at] != separator)) return std::nullopt;
  // A named key "msgtype" (any case) anywhere would win over tag 35: its
  // "=" follows an "e".
  for (const void* found = std::memchr(body.data(), '=', body.size()); found != nullptr;) {
    const std::size_t equals = static_cast<std::size_t>(static_cast<const char*>(found) - body.data());
    // Wider than the key it guards against: "Side=" gives up as well, which costs only the slower
    // path.
    if (equals > 0 && (body[equals - 1] | 0x20) == 'e') return std::nullopt;
    found = std::memchr(body.data() + equals + 1, '=', body.size() - equals - 1);
  }
  return body.substr(code, at - code);
}

std::optional<std::string_view> infer_msgtype(std::string_view body) {
  // An empty answer from the quick scan means undecided, not absent, so the full classification
  // must follow.
  if (const auto quick = quick_msgtype(body)) return quick;
  return mime_type::line::infer_msgtype(body);
}

std::optional<std::string> head_direction(const FixCodec& codec, std::string_view head) {
  if (!codec.directions) return std::nullopt;
  const auto code = codec.directions->direction_of(head);
  if (!code) return std::nullopt;
  return std::string(*code);
}

}  // namespace tessmar::fix::codec
