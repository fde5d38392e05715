// Building one typed message from one decoded frame: its pairs placed into
// pending fields, numeric groups read by their counters, the line's captures
// added where the frame is silent, the fields settled into one content row
// in header, body and trailer order, then the typed holders and the identity
// settle. The answer is a whole message or one error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "fix/codec/settings.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"
#include "version/version.h"

namespace tessmar::fix::build {

/// One fact a line's row header captured under a dictionary field.
struct LineCapture {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  Scalar value;
  std::uint32_t tag = 0;
};

/// What a line said about its capture.
struct LineContext {
  std::optional<Uuid128> source_identity;
  /// The line's clock, nanoseconds UTC.
  std::optional<std::int64_t> line_clock;
  std::vector<LineCapture> captures;
  std::optional<std::string> direction;
  std::optional<std::string> originator;
  std::optional<std::string> conversation;
  std::optional<Version> version;
};

/// A decoded frame; borrowed for the build but for its anomalies.
struct DecodedFrame {
  std::vector<codec::FramePair> pairs;
  std::optional<std::string> sniffed_type;
  const MsgType* definition = nullptr;
  LineContext line;
  std::vector<msg::Anomaly> anomalies;
  /// XmlData(213) values that hold an embedded document.
  std::vector<std::string_view> embedded;

  /// The frame of split pairs (tag 35 sniffed, its definition looked up).
  static DecodedFrame of_pairs(codec::FramePairs pairs);
};

/// The message a decoded frame states, or the one error that stopped it.
Result<FixMsg> build_message(const codec::CodecSettings& codec, DecodedFrame& frame);

/// The message of tag=value bytes cut at the separator.
Result<FixMsg> build_message_of_bytes(const codec::CodecSettings& codec, std::string_view bytes,
                                      char separator = '\x01');

/// The FIX version a frame's pairs state: ApplVerID(1128), else a
/// BeginString(8) "FIX." followed by a version.
std::optional<Version> frame_version(std::span<const codec::FramePair> pairs);

/// The error of a system field the registry lacks: expected a FIX crate
/// field at the tag, got nothing.
Error absent_crate_field_error(std::uint32_t tag);

/// The invalid record at "$.{field}" with the reason.
Error invalid_field_record(const tessmar::Field& field, std::string_view reason);

/// The most occurrences or slots an index in a key may address.
inline constexpr std::uint64_t kMaxKeyIndex = 65535;

}  // namespace tessmar::fix::build
