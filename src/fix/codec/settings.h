// What a FIX codec tells a build: the dictionary, the spellings that mean
// nothing was sent, the clock defaults, the fields it states tags 8 and 385
// under, and how many workers its doors build on; and the plain split of a
// tag=value frame into the pairs a build reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "scalar/scalar.h"
#include "fix/source_limits.h"

namespace tessmar::fix {
class FixDirections;
class FixRegistry;
class MsgType;
}  // namespace tessmar::fix

namespace tessmar::fix::codec {

/// What one row-header capture fills: the version the line states, nothing
/// (a clock or identity column of the line's context, or a name that reaches
/// no field), or a dictionary field.
struct CaptureTarget {
  enum class Kind : std::uint8_t { Version, Context, Nothing, Field };
  Kind kind = Kind::Nothing;
  /// The field filled (Kind::Field); owned by the codec's registry.
  const tessmar::Field* field = nullptr;
  std::uint32_t tag = 0;
};

/// The settings a build reads. `beginstring` and `direction` are the fields
/// tags 8 and 385 are stated under when the build supplies them itself.
struct CodecSettings {
  std::shared_ptr<const FixRegistry> registry;
  /// Values that mean nothing was sent ("null", "NULL" ...); compared trimmed,
  /// ASCII letters without regard to case.
  std::vector<std::string> null_values;
  /// The sending clock of a message that states none, nanoseconds UTC.
  std::optional<std::int64_t> default_sending_time;
  /// How far an official transaction clock may stand from SendingTime(52).
  std::int64_t official_time_delay_ms = 1000;
  tessmar::Field beginstring = tessmar::Field(SmallString(), DataType(), true);
  tessmar::Field direction = tessmar::Field(SmallString(), DataType(), true);
  /// The workers the line and row doors build messages on; 0 counts as 1.
  std::size_t threads = 1;
  /// The row-header capture names, in capture order, and what each fills.
  std::shared_ptr<const std::vector<std::string>> capture_names;
  std::shared_ptr<const std::vector<CaptureTarget>> captures;
  /// The message types a parse keeps (empty: every type the exclusions
  /// leave) and those it refuses, as normalised codes.
  std::shared_ptr<const std::vector<std::string>> include_msgtypes;
  std::shared_ptr<const std::vector<std::string>> exclude_msgtypes;
  /// Whether the caller stated the exclusions (stating inclusions then keeps them).
  bool exclude_stated = false;
  /// The record column a line is read from on the batch door.
  std::string payload_column = "body";
  /// The compiled direction rules of tag 385, and the code an unmarked row
  /// takes (the pin); no pin when cleared.
  std::shared_ptr<const FixDirections> directions;
  std::optional<std::string> direction_pin;
  /// The raw bytes and rows one Arrow batch targets.
  std::uint64_t batch_byte_size = 134217728;
  std::uint64_t batch_row_size = 32768;
  /// The epoch-aligned lifecycle snapshot width; none (never zero or less).
  std::optional<std::int64_t> snapshot_ns;
  /// The byte a numeric frame splits on; none where the line decides.
  std::optional<std::uint8_t> separator;

  /// Settings over a registry: its own fields for tags 8 and 385 (plain text
  /// fields of those names when it holds none), no null spellings, no
  /// default clock, a delay of one second, one thread.
  static CodecSettings for_registry(std::shared_ptr<const FixRegistry> registry);
};

/// A codec: the settings every door reads, a plain value whose lists and
/// registry are shared by reference count.
using FixCodec = CodecSettings;

/// The null spellings a new codec starts with.
inline constexpr std::string_view kDefaultNullValues[] = {"", "null", "<null>", "none", "n/a", "[n/a]"};

/// The codec a registry starts with: the registry's field for tag 8 made
/// non-nullable (a text field "beginstring" carrying the tag when it holds
/// none), the direction rules compiled from tag 385 and pinned to their send
/// code, the six default null spellings, exclusions "0", "1", "unknown", the
/// available processors as threads and the batch targets. Never fails.
FixCodec default_codec(std::shared_ptr<const FixRegistry> registry);

/// Pins the direction a text names: trimmed, an empty text clears the pin,
/// a code of the rules' set becomes the pin as the set spells it; any other
/// text is the parse error of target "msgdirection" at byte 0 whose reason
/// lists the codes.
Status with_direction(FixCodec& codec, std::string_view text);

/// Stores the sending clock of an undated message: only a nanosecond UTC
/// timestamp is taken; anything else is the invalid record at
/// "default_sending_time".
Status with_default_sending_time(FixCodec& codec, const Scalar& value);

/// Sets the inclusions (normalised); unless the exclusions were stated they
/// are emptied.
void with_include_msgtypes(FixCodec& codec, std::span<const std::string> codes);
/// Sets the exclusions (normalised) and marks them stated.
void with_exclude_msgtypes(FixCodec& codec, std::span<const std::string> codes);
/// What a capture name fills: a name loosely "beginstring" the version; the
/// names of the line's own clock and identity columns nothing (they are
/// context); a name the registry resolves to a field other than the source
/// URL (tag 65026) that field; anything else nothing. Never fails.
CaptureTarget resolve_capture_name(const FixCodec& codec, std::string_view name);
/// Sets the capture names and their targets, in order.
void with_capture_names(FixCodec& codec, std::vector<std::string> names);

/// Stores a snapshot width; zero or less is none.
void with_snapshot_ns(FixCodec& codec, std::int64_t width);

/// Whether the value, trimmed of ASCII white space, is one of the codec's
/// null spellings (ASCII letters compared without regard to case).
bool is_codec_null(const CodecSettings& codec, std::string_view value);

/// One pair borrowed from the caller's bytes.
struct BorrowedPair {
  std::string_view key;
  std::string_view value;
};

/// The pairs of a frame cut at each separator and at each piece's first "="
/// (the line cutter's frame walk, each piece read plainly). Empty pieces are
/// skipped; a piece without "=" is recorded in `malformed`.
struct SplitFrame {
  std::vector<BorrowedPair> pairs;
  std::vector<std::string_view> malformed;
};
SplitFrame split_frame(std::string_view bytes, char separator = '\x01');

/// A frame's pair: key and value borrowed from one page of bytes the caller
/// keeps alive for the build. The arrival mark decides whether placing the
/// pair notes its tag (0: as the key's kind says; 1: note 0; 2: never;
/// 3: note the tag).
struct FramePair {
  std::string_view key;
  std::string_view value;
  std::uint8_t arrival_mark = 0;
  /// The key is a range of the page (not a key the decoder made itself).
  bool key_in_page = true;
};

/// The pairs of one frame with the MsgType(35) text the first "35" pair
/// states, its registry definition and what the split could not take.
struct FramePairs {
  std::vector<FramePair> pairs;
  std::optional<std::string> msgtype;
  /// The registry's definition of `msgtype`; null when it holds none.
  const MsgType* definition = nullptr;
  std::vector<msg::Anomaly> anomalies;
};

/// The frame pairs of borrowed pairs: every pair kept in order, tag 35
/// sniffed.
FramePairs frame_pairs(const CodecSettings& codec, std::span<const BorrowedPair> pairs);

/// The registry's message definition a spelling reaches; null when none.
const MsgType* message_definition(const FixRegistry& registry, std::string_view spelling);

}  // namespace tessmar::fix::codec
