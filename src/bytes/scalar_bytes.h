// Readings of a scalar as an integer, a temporal count, a byte string or a
// byte length: the steps every value column builder shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error/record_result.h"

namespace tessmar {
class Scalar;
enum class TimeUnit : std::uint8_t;
}  // namespace tessmar

namespace tessmar::bytes {

/// The value of any of the ten integer kinds as a signed 128-bit integer; a
/// u128 past 2^127 - 1 and every other kind are `InvalidValue` at "$",
/// expected "signed integer", actual the type name.
RecordResult<__int128> scalar_to_i128(const Scalar& value);

/// The value of any of the ten integer kinds that is not negative; a negative
/// value and every other kind are `InvalidValue` at "$", expected "unsigned
/// integer", actual the type name.
RecordResult<unsigned __int128> scalar_to_u128(const Scalar& value);

/// The integer view of a scalar: an integer of any width whose value fits
/// 64 signed bits, the stored count of a date, time, instant or duration in
/// its own unit, the nanoseconds component of an interval; none for every
/// other kind and for wide integers past the 64-bit range.
std::optional<std::int64_t> scalar_integer(const Scalar& value);

/// A count in `target`: a counted temporal scalar brought to that unit
/// exactly (else "a temporal representable in {unit}"), an interval refused
/// the same way, an integer taken as the count itself (fitting 64 bits, else
/// "int64" and the value). The zone of a datetime64 is not read.
RecordResult<std::int64_t> temporal_count_in_unit(TimeUnit target, const Scalar& value);

/// One step of collecting the payloads of a byte column: the bytes of the
/// six byte-string kinds (borrowed), an absent payload for the null scalar,
/// else `InvalidValue` at "$", expected "bytes", actual the type name
/// (geometries included), which ends the run.
RecordResult<std::optional<std::string_view>> collect_byte_payloads(const Scalar& value);

/// The bytes the scalar adds to the value buffer of a byte or text column:
/// the declared width of the fixed string kinds, a text's length in its
/// kind's charset, byte strings and WKB by their length, the display length
/// of version, url, urn and media types, a time zone's name, a MIME type's
/// essence, a code's text; 0 for null and every other kind. An estimate for
/// sizing the buffer once; it never changes what is written.
std::uint64_t stored_byte_len(const Scalar& value);

}  // namespace tessmar::bytes
