// YAML documents of scalars: the writer (flow and block layouts, the text of
// every leaf) and the reader over libyaml's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/byte_sink.h"
#include "codec/decode_limits.h"
#include "codec/indent.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "error/error.h"

namespace tessmar {

class Scalar;

namespace yaml {

/// Where a block collection sits on its line.
enum class BlockPosition : std::uint8_t {
  /// The document's top value, at column 0.
  Root,
  /// After a key and its colon: the collection starts on the next line.
  MappingValue,
  /// After "- " or "? ": its first line continues the indicator's line.
  AfterIndicator,
};

/// The most collections one inside another a document may hold, written or read.
inline constexpr std::size_t kDepthLimit = 128;

/// Appends one document ending with one line feed, after the depth check
/// (limit 128, format "yaml"; the buffer is unchanged when it fails): the
/// flow layout for the compact indent, else the block layout with a step of
/// 2 (not given, 0 and a tab) or the count clamped into 1 to 16. A failure
/// leaves the bytes written before it.
Status encode_to_vec(const Scalar& value, std::string& out, const codec::Indent& indent);

// The writers below exist for a `std::string`, appended to, and an
// `iobase::ByteWriter` (a charset writer among them), written whole; the
// bytes do not depend on the sink.

/// Writes a value on one line: "[a, b]", "{k: v}", "? key : v" for a key
/// that is not a simple scalar; below the top value every text holding a
/// flow indicator is double-quoted.
Status write_flow(const Scalar& value, std::string& out);
Status write_flow(const Scalar& value, iobase::ByteWriter& out);
/// Writes a value in the block layout: one element a line at `column`,
/// items after "- " two columns in, values under a key `step` columns in,
/// keys that are not simple scalars after "? ". No final line feed.
Status write_block(const Scalar& value, std::string& out, std::size_t column, BlockPosition position, std::size_t step);
Status write_block(const Scalar& value, iobase::ByteWriter& out, std::size_t column, BlockPosition position,
                   std::size_t step);
/// Writes one leaf (or "[]" and "{}" for an empty collection): texts plain
/// when they read back as themselves, else double-quoted; dates plain,
/// times quoted, decimals quoted, bytes as "!!binary" and quoted Base64.
/// `flow` marks a value inside a flow collection.
Status write_value(const Scalar& value, std::string& out, bool flow);
Status write_value(const Scalar& value, iobase::ByteWriter& out, bool flow);
/// Writes a text plainly when `is_plain_scalar` accepts it (and, in a flow
/// collection, it holds no flow indicator), else by `write_quoted`.
Status write_text(std::string_view text, std::string& out, bool flow);
Status write_text(std::string_view text, iobase::ByteWriter& out, bool flow);
/// Writes a text between double quotes: the JSON escapes, and \u00XX for
/// U+007F and U+0080 to U+009F, which readers refuse raw, and \u2028 and
/// \u2029. A sink failure here is `Codec` of format "yaml" with its text.
Status write_quoted(std::string_view text, std::string& out);
Status write_quoted(std::string_view text, iobase::ByteWriter& out);
/// ".nan", ".inf", "-.inf", or the shortest digits with a point or an exponent.
Status write_float(double value, std::string& out);
Status write_float(double value, iobase::ByteWriter& out);
/// A time of day by the text rule, or its count; a zone is refused.
Status write_time_of_day(std::int64_t count, TimeUnit unit, Timezone zone, std::string& out);
Status write_time_of_day(std::int64_t count, TimeUnit unit, Timezone zone, iobase::ByteWriter& out);
/// A duration's ISO text by the text rule, or its count; a zone is refused.
Status write_duration(std::int64_t count, TimeUnit unit, Timezone zone, std::string& out);
Status write_duration(std::int64_t count, TimeUnit unit, Timezone zone, iobase::ByteWriter& out);

/// Whether a text may stand plain: the cheap refusals (empty, white space at
/// either end, a leading indicator, "@" or "`", a tab, line break, "#" or
/// ":" anywhere, a reserved word in any ASCII case, a control character),
/// then `reads_back_as_text`.
bool is_plain_scalar(std::string_view text);
/// Whether the reader takes the text as one document holding exactly that text.
bool reads_back_as_text(std::string_view text);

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
