// The one-line text of a value, one fixed form per kind.
#include <charconv>
#include <cmath>
#include <string>

#include "bytes/hex.h"
#include "datatype/temporal_text.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "uuid/uuid.h"
#include "variant/variant.h"
#include "version/version.h"

namespace tessmar {
namespace {
namespace text_forms {

// The shortest digits that read back as the same double, laid out
// positionally from 1e-4 to below 1e16 with at least one fraction digit, in
// exponent form elsewhere with no forced fraction.
std::string float_text(double value) {
  // NaN and the infinities are settled before the digit writer runs. A NaN loses its sign here.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Both zeros compare equal to 0, so the sign bit is what tells "-0.0" from "0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string out;
  json::write_shortest_digits(value, -4, false, out);
  return out;
}

std::string hex_text(std::string_view bytes) { return bytes::to_lower_hex(bytes); }

// Requires a temporal kind, since the count and unit are dereferenced unchecked. An empty result
// means the value has no text, for example a date outside the supported days.
std::optional<std::string> temporal_text(const Scalar& value) {
  const auto [count, unit] = *value.as_temporal();
  switch (value.kind()) {
    case ScalarKind::Date32: return temporal::format_date(static_cast<std::int32_t>(count));
    case ScalarKind::Date64: {
      // Whole days, rounded towards negative infinity.
      std::int64_t days = count / 86'400'000;
      // Division truncates towards zero, so a negative remainder needs one more day taken off. For
      // -1 ms the quotient is 0 and the day becomes -1; for -86,400,000 ms the remainder is 0 and
      // the day stays -1.
      if (count % 86'400'000 < 0) --days;
      // Must come before the cast below, which would otherwise wrap a distant date into a wrong
      // but plausible one.
      if (days < INT32_MIN || days > INT32_MAX) return std::nullopt;
      return temporal::format_date(static_cast<std::int32_t>(days));
    }
    case ScalarKind::Time32:
    case ScalarKind::Time64: return temporal::format_time_of_day(count, unit);
    case ScalarKind::DateTime64: {
      const Timezone zone = value.as_timezone().value_or(Timezone::naive());
      if (zone.is_naive()) return temporal::format_timestamp(count, unit);
      return temporal::format_zoned_timestamp(count, unit, zone);
    }
    // Reached by the two duration kinds, given the kinds text_form sends here. A new temporal kind
    // without its own case would be printed as a duration.
    default: return temporal::format_duration(count, unit);
  }
}

// Passes an empty result through instead of turning it into empty text.
std::optional<SmallString> owned(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return SmallString(*text);
}

std::string variant_text(const Scalar& value) {
  const auto [metadata, bytes] = *value.as_variant();
  auto decoded = Variant::decode_bytes(metadata, bytes);
  if (decoded.ok()) {
    // The buffer is local to the attempt, so output left by a failed encoding is dropped and the
    // fallback is used.
    std::string out;
    if (json::encode_to_vec(*decoded, out).ok()) return out;
  }
  // Counts the value bytes without the metadata, so a two-byte value gives "variant(2 bytes)".
  return "variant(" + std::to_string(bytes.size()) + " bytes)";
}

}  // namespace text_forms
}  // namespace

// Returns nothing for kinds without a one-line form and for temporal values that cannot be
// formatted. Whole families are handled by the tests at the top, and the switch takes the rest, so
// a kind added to a family needs no case below.
std::optional<SmallString> Scalar::text_form(bool null_is_absent, const Scalar& value) {
  namespace tf = text_forms;
  const ScalarKind kind = value.kind();
  // The string kinds share the text they hold.
  if (is_text_kind(kind)) return value.text_cell();
  if (is_integer_kind(kind)) return SmallString(display_view(value)->text());
  if (is_bytes_kind(kind)) return SmallString(tf::hex_text(*value.as_bytes()));
  if (is_code_kind(kind)) return SmallString(*value.as_text());
  if (is_sequence_kind(kind)) return std::nullopt;
  switch (kind) {
    case ScalarKind::Null:
      // The caller chooses whether a null reads as missing or as the word "null".
      if (null_is_absent) return std::nullopt;
      return SmallString::from_static("null");
    case ScalarKind::Boolean: return SmallString::from_static(*value.as_bool() ? "true" : "false");
    case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64:
      // Narrow floats are printed as doubles, so the digits are those of the widened value: a
      // 32-bit 0.1 gives 0.10000000149011612.
      return SmallString(tf::float_text(*value.as_f64()));
    case ScalarKind::D32: return SmallString(Decimal::to_text(*value.as_d32()));
    case ScalarKind::D64: return SmallString(Decimal::to_text(*value.as_d64()));
    case ScalarKind::D128: return SmallString(Decimal::to_text(*value.as_d128()));
    case ScalarKind::D256: return SmallString(Decimal::to_text(*value.as_d256()));
    case ScalarKind::Date32: case ScalarKind::Date64: case ScalarKind::Time32: case ScalarKind::Time64:
    case ScalarKind::DateTime64: case ScalarKind::Duration32: case ScalarKind::Duration64:
      return tf::owned(tf::temporal_text(value));
    case ScalarKind::Uuid: return SmallString(Uuid::from_value(*value.as_uuid()).to_text());
    case ScalarKind::Version: {
      const auto v = *value.as_version();
      return SmallString(Version{v.major, v.minor, v.patch}.display());
    }
    case ScalarKind::Url: case ScalarKind::Urn: case ScalarKind::MimeType: case ScalarKind::MediaType:
      return SmallString(*value.as_domain_text());
    case ScalarKind::Timezone: return SmallString(value.as_timezone()->name());
    case ScalarKind::Geometry: case ScalarKind::Geography: return SmallString(tf::hex_text(*value.as_wkb()));
    case ScalarKind::Variant: return SmallString(tf::variant_text(value));
    default: return std::nullopt;  // interval, maps, struct
  }
}

}  // namespace tessmar
