// The pairs of one numeric frame on their way to the message builder: data
// fields that hold separator bytes, the XmlData(213) value that states no
// usable length, the frame's end at CheckSum(10), keys written behind a '#'
// (the twin of a bare key), and the sniffed message type. Keys and values
// stay ranges of the line's page; only renumbered keys are owned text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fix/build/frame.h"
#include "fix/build/frame_builder.h"
#include "fix/codec/settings.h"
#include "text/bytes.h"
#include "text/line/entry_walk.h"
#include "version/version.h"

namespace tessmar::fix::codec {

/// The tags whose value is a length-prefixed data value, ascending.
inline constexpr std::uint32_t kDataFieldTags[] = {89,  91,  96,  213, 349, 351, 353,  355,  357,  359, 361,
                                                   363, 365, 446, 619, 622, 1185, 1398, 1402, 1404, 1469};

/// Whether the tag's value is a length-prefixed data value.
bool is_data_field_tag(std::uint32_t tag);

/// An unsigned 64-bit decimal: an optional '+', then one or more digits,
/// without overflow; none for anything else.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

/// One frame pair before its key is resolved.
struct RawPair {
  text::TextRange key;
  text::TextRange value;
  bool marked = false;
};

/// The raw pairs of a frame's tokens: data values widened to their declared
/// length (or, for XmlData(213), to the separator before the last CheckSum),
/// the tokens they swallow skipped, the walk ended after the first unmarked
/// CheckSum(10); and the XmlData values that hold an embedded document.
struct DataFieldPairs {
  std::vector<RawPair> pairs;
  std::vector<text::TextRange> embedded;
};
DataFieldPairs data_field_pairs(std::span<const CapturedEntry> tokens);

/// How a marked key travels: as written, renumbered to an owned key, or not at all.
struct ResolvedKey {
  enum class Kind : std::uint8_t { Keep, Renumber, Drop };
  Kind kind = Kind::Keep;
  std::string key;
};

/// One listed name of the bare pairs: the key, the loose hash of its base
/// (the text before a "[n]" index) and its value.
struct ListedName {
  std::string_view key;
  std::uint64_t base_hash = 0;
  std::string_view value;
};

enum class NameMatch : std::uint8_t { NotFound, Unbracketed, Bracketed };

/// Whether the key's folded base is among the names, and one past the
/// highest index of the bracketed names it matched (0 when none is).
std::pair<NameMatch, std::uint64_t> match_bare_names(std::string_view key, std::span<const ListedName> names);

/// One resolved key per raw pair: a marked key that has no bare twin stands
/// for itself, a bracketed one is numbered after its bare occurrences, an
/// unbracketed one is dropped (with an anomaly when its value differs from
/// the twin's).
std::vector<ResolvedKey> resolve_marked_keys(const FixCodec& codec, std::span<const RawPair> pairs,
                                             std::vector<msg::Anomaly>& anomalies);

/// The message-type code the first pair keyed "35" (or loosely "MsgType")
/// states, and its definition in the codec's registry.
struct SniffedType {
  std::optional<std::string> code;
  const MsgType* definition = nullptr;
};
SniffedType sniff_msgtype(const FixCodec& codec, std::span<const FramePair> pairs);

/// The first pair whose key equals `key` byte for byte: none, or its value.
std::optional<std::string_view> value_by_key(std::span<const FramePair> pairs, std::string_view key);

/// Writes path pairs into a message under construction: for these pairs the
/// builder reads the definition given (when one is) and the version given,
/// else the one the pairs state (ApplVerID(1128), else BeginString(8)); both
/// are restored afterwards. Pairs whose value is a null spelling are skipped.
void apply_path_pairs(const FixCodec& codec, build::FrameBuilder& builder, const MsgType* definition,
                      std::span<const FramePair> pairs, std::optional<Version> version = std::nullopt);

/// Writes the name=value document an XmlData(213) value embeds: cut into
/// tokens, its group occurrences expanded into dotted paths, then applied
/// under the message type the document states. A markup document, or text
/// that states no pair, writes nothing.
void apply_embedded_pairs(const FixCodec& codec, build::FrameBuilder& builder, std::string_view embedded);

/// The path pairs of a frame with the storage their keys and values borrow:
/// the owned keys and the page of the line.
struct PathPairs {
  std::vector<FramePair> pairs;
  std::deque<std::string> owned;
  text::TextPageRef page;
  std::vector<std::string_view> embedded;
  std::vector<msg::Anomaly> anomalies;

  PathPairs() = default;
  PathPairs(const PathPairs&) = delete;
  PathPairs& operator=(const PathPairs&) = delete;
  PathPairs(PathPairs&&) = default;
  PathPairs& operator=(PathPairs&&) = default;

  /// A pair keyed by an owned text.
  void push_owned(std::string key, std::string_view value, std::uint8_t mark);
};

/// The arrival marks a path pair carries: a key as written, a composed key,
/// and the first pair of a group occurrence.
inline constexpr std::uint8_t kMarkAsWritten = 0;
inline constexpr std::uint8_t kMarkOccurrenceStart = 1;
inline constexpr std::uint8_t kMarkComposed = 2;

/// The pairs of one numeric frame's tokens, the data-field and marked-key
/// steps run, ready for the builder.
PathPairs frame_path_pairs(const FixCodec& codec, std::span<const CapturedEntry> tokens);

/// The message of one numeric frame's tokens with the line's context.
Result<FixMsg> decode_pairs(const FixCodec& codec, std::span<const CapturedEntry> tokens,
                            build::LineContext context = {});

/// Hands path pairs to the builder: the message type sniffed, the context given.
Result<FixMsg> build_path_pairs(const FixCodec& codec, PathPairs& pairs, build::LineContext context);

}  // namespace tessmar::fix::codec
