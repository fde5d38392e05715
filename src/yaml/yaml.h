// YAML documents of scalars: the writer (inline flow form, block layout of
// nested values, whole documents) and the reader over libyaml's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/byte_sink.h"
#include "codec/decode_limits.h"
#include "error/error.h"

namespace tessmar {

class Scalar;

namespace yaml {

/// Where a block value sits on its line.
enum class BlockContext : std::uint8_t {
  /// The root of a document.
  Top,
  /// After a key and its colon.
  MappingValue,
  /// After "- " or "? " on the same line.
  SequenceItem,
};

/// The most collections one inside another a document may hold, written or read.
inline constexpr std::size_t kDepthLimit = 128;

/// Whether a text reads back as the same text when written plainly, in block
/// and flow context alike: not empty, no leading indicator or white space, no
/// trailing white space or colon, no line break, tab, control or flow
/// indicator, no ": " or " #", not a keyword of the null or boolean forms,
/// and not a number, date or other form that starts like one.
bool is_plain_scalar(std::string_view text);

/// Writes a text between double quotes with YAML escapes (controls, DEL, the
/// C1 controls, U+2028, U+2029 and U+FEFF escaped; other bytes as they are).
Status write_double_quoted(codec::ByteSink& sink, std::string_view text);

/// Writes a value in the inline form: "null", "true", "false", numbers,
/// texts plain or double-quoted, "!!binary" with Base64 for bytes, "[]" and
/// "{}" for empty collections, flow forms for nested values, variants
/// decoded. Intervals, which have no text form, are refused.
Status write_value(codec::ByteSink& sink, const Scalar& value);

/// Lays out a value in block style: series, maps and structs one entry a
/// line, nesting by `indent` + 2 spaces; every other value, and every empty
/// collection, in the inline form. Variants are decoded and laid out alike.
Status write_block(codec::ByteSink& sink, const Scalar& value, std::size_t indent, BlockContext context);

/// Appends a value as one YAML document ending with a line feed: with no
/// indent, flow style on one line; with an indent, block style nesting by
/// that many spaces (0 counts as 2, at most 16). Refuses nesting deeper than
/// `kDepthLimit` with the codec error of format "yaml".
Status encode_to_vec(const Scalar& value, std::string& out, std::optional<std::uint8_t> indent);

/// Reads every document of a YAML stream under the limits (input length
/// checked first; each document under `max_depth` and `max_nodes` alone).
/// Failures are the codec error of format "yaml" at the byte where the
/// fault was found.
Result<std::vector<Scalar>> decode_documents(std::string_view text, const codec::DecodeLimits& limits = {});

/// Reads exactly one YAML document: "expected one YAML document" at 0 for a
/// stream without one; a second document is converted too and then refused
/// with "expected one YAML document but found trailing data" at its start.
Result<Scalar> decode_with_limits(std::string_view text, const codec::DecodeLimits& limits = {});

}  // namespace yaml
}  // namespace tessmar
