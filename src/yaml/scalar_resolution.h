// What a YAML scalar event becomes: the reading its core tag selects, text for
// quoted and block scalars, and the plain-scalar rules (YAML 1.1 booleans and
// null spellings, integers with sign, base prefixes and underscores, floats
// with the .inf and .nan spellings). Pure functions of the scalar; the reader
// calls them once per scalar and the writer asks them whether a text written
// plainly reads back as itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/decoded_node.h"
#include "error/error.h"

namespace tessmar::yaml {

/// How a scalar was written.
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

/// The tag a scalar carries: none, a core tag ("tag:yaml.org,2002:" and its
/// suffix), or any other tag ("!" included).
struct ScalarTag {
  enum class Kind : std::uint8_t { None, Core, NonCore };
  Kind kind = Kind::None;
  /// The core tag's suffix ("int", "str", ...); empty otherwise.
  std::string_view suffix;

  static ScalarTag none() { return {}; }
  static ScalarTag core(std::string_view suffix) { return {Kind::Core, suffix}; }
  static ScalarTag non_core() { return {Kind::NonCore, {}}; }
  /// The class of a full tag as the event parser reports it (null: none).
  static ScalarTag of_full_tag(const char* tag);
};

/// The prefix every core schema tag starts with.
inline constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

/// The node a scalar becomes: a core tag's reading, the text of a non-plain
/// scalar, "<<" plain and untagged as the merge key, else the plain rules on
/// the trimmed text. Failures are the codec error of format "yaml" at `offset`.
Result<codec::DecodedNode> resolve_scalar(std::string_view text, ScalarStyle style, ScalarTag tag,
                                          std::uint64_t offset);

/// "true", "yes", "on" / "false", "no", "off" in any ASCII letter case; none otherwise.
std::optional<bool> parse_bool(std::string_view text);

/// An integer node (u64, u128, i64 or i128 by sign and magnitude), none when
/// the text is not an integer, or "invalid YAML integer" for a malformed
/// prefixed integer and the range errors, at `offset`.
Result<std::optional<codec::DecodedNode>> parse_int(std::string_view text, std::uint64_t offset);

/// A `double` node, none when the text is not a float, or "YAML float is
/// outside the finite f64 range" at `offset` for an overflow.
Result<std::optional<codec::DecodedNode>> parse_float(std::string_view text, std::uint64_t offset);

/// Whether an untagged plain scalar of exactly this text resolves to a text
/// equal to it byte for byte (not null, a boolean, a number, the merge key,
/// a trimmed text, or a failure). Says nothing of the scanner's rules (the
/// indicators, ": " and " #"): those are the writer's own tests.
bool plain_resolves_to_same_text(std::string_view text);

}  // namespace tessmar::yaml
