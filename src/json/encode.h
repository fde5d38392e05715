// JSON documents of native values: the one writer of JSON for scalars of
// every kind, over a growable buffer or a byte writer, and the entry points
// that check nesting before they write. The leaf texts the YAML and TOML
// writers share with it live here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/indent.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "error/error.h"

namespace tessmar {

class Scalar;

namespace iobase {
class ByteWriter;
}

namespace json {

/// The most containers around a leaf a document may hold.
inline constexpr std::size_t kEncodeDepthLimit = 128;

/// Refuses a value whose containers nest past `limit` levels, counted from
/// `depth` (each element, map key and map value, and record field value is
/// one level below its container; a variant's content is not looked at):
/// `Codec` of `format` at position 0, "nesting depth limit exceeded while encoding".
Status check_encoding_depth(const Scalar& value, std::uint64_t depth, std::uint64_t limit, StaticText format);

// Every writer below exists for two sinks: a `std::string`, appended to,
// and an `iobase::ByteWriter` (a charset writer among them), written whole.
// The bytes do not depend on the sink.

/// Writes one JSON value and nothing after it: numbers for integers and
/// floats (shortest round-trip digits; a non-finite float is refused),
/// strings for decimals, texts, codes, UUIDs, versions, URIs, zones, media
/// types, dates, times, instants and durations (their ISO texts, or the raw
/// count when the value has no text), Base64 strings for bytes and
/// geometries, arrays for sequences and intervals, objects for maps with
/// text keys and for records, a variant as its decoded value. Compact unless
/// the indent breaks lines (a count, 0 included, or a tab; at most 16 spaces
/// a level). A refusal is `Codec` of format "json" at 0 with the writer's
/// message; a sink failure is the sink's error; what was written before
/// either stays in the sink.
Status write_value(const Scalar& value, std::string& out, const codec::Indent& indent = {});
Status write_value(const Scalar& value, iobase::ByteWriter& out, const codec::Indent& indent = {});

/// Writes a 64-bit float: "0.0", "-0.0", the shortest digits that read back
/// exactly, without an exponent from 1e-5 to below 1e16; a non-finite value
/// is refused with "JSON cannot represent a non-finite float".
Status write_float(std::string& out, double value);
Status write_float(iobase::ByteWriter& out, double value);
/// Writes a time of day as a string (the count when it has no text); a zone
/// other than the naive one is refused.
Status write_time_of_day(std::string& out, std::int64_t count, TimeUnit unit, Timezone zone);
Status write_time_of_day(iobase::ByteWriter& out, std::int64_t count, TimeUnit unit, Timezone zone);
/// Writes a duration as its ISO text (the count when it has no text); a
/// zone other than the naive one is refused.
Status write_duration(std::string& out, std::int64_t count, TimeUnit unit, Timezone zone);
Status write_duration(iobase::ByteWriter& out, std::int64_t count, TimeUnit unit, Timezone zone);

/// `write_value` into a sink, for callers that ran the depth check;
/// compact unless told (the handle writes and record media).
Status encode_into(std::string& out, const Scalar& value, const codec::Indent& indent = codec::Indent::compact());
Status encode_into(iobase::ByteWriter& out, const Scalar& value,
                   const codec::Indent& indent = codec::Indent::compact());

/// Appends a finite, non-zero double as the shortest digits that read back
/// exactly: positional from 10^`lowest` to below 1e16 with at least one digit
/// after the point, else in exponent form ("1.5e-7", "1e16", or "1e+16" with
/// `signed_exponent`). The one digit generator of the value texts.
void write_shortest_digits(double value, int lowest, bool signed_exponent, std::string& out);

/// The document text of a finite double, as JSON, YAML and TOML write it.
struct FloatText {
  char bytes[40];
  std::uint8_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};
FloatText float_text(double finite);

/// The depth check at the limit, then the value written; a writer refusal is
/// `Codec` of format "json" at position 0 with the writer's message.
Status encode_to_vec(const Scalar& value, std::string& out, const codec::Indent& indent = {});

/// As `encode_to_vec`, for callers that ran the depth check themselves.
Status encode_to_vec_unchecked(std::string& out, const Scalar& value, const codec::Indent& indent = {});

/// The JSON text of a value; bytes that are not UTF-8 are refused with
/// "encoded JSON is not valid UTF-8".
Result<std::string> encode_to_string(const Scalar& value, const codec::Indent& indent = {});

/// The compact JSON of a value under the depth check.
Result<std::string> to_vec_limited(const Scalar& value);

// The leaf texts every value writer shares.

/// The refusal of a time of day or a duration that carries a zone.
inline constexpr std::string_view kZonedTimeOfDay =
    "time-of-day cannot carry a timezone; use DateTime64 for a zoned instant";
inline constexpr std::string_view kZonedDuration = "duration cannot carry a timezone";
inline constexpr std::string_view kBadIntervalLayout = "invalid interval layout";

/// The date text of a date32 in days or a date64 of whole days in
/// milliseconds (a day count within 32 bits); nothing when the writers write
/// the count instead (another unit, a year outside 0 to 9999).
std::optional<std::string> date_text(const Scalar& value);
/// The text of a datetime64: naive, or zoned with its designator.
std::optional<std::string> datetime_text(const Scalar& value);
/// The text a leaf of a text kind, a code kind, uuid, version, url, urn,
/// timezone, mimetype or mediatype writes: borrowed from the value, or built
/// into `scratch`; nothing for every other kind.
std::optional<std::string_view> leaf_text(const Scalar& value, std::string& scratch);
/// The bytes of a byte kind or a geometry's well-known binary, in Base64.
std::optional<std::string> base64_text(const Scalar& value);

}  // namespace json
}  // namespace tessmar
