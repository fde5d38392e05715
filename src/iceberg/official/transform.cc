/*
 * Computes the partition value of one typed value, and the type such values have. Transform::apply
 * checks accepts first, then hands the value to bucket_hash, truncated or calendar, and those
 * helpers rely on that check when they pick a variant alternative with std::get. A refused type, a
 * zero parameter or a result out of range comes back as a ModelError. The datum functions convert
 * between bytes, values and text, handling decimals here and leaving other types to Literal.
 */
#include "iceberg/official/transform.h"

#include <bit>
#include <cstring>
#include <limits>

#include "datatype/temporal_text.h"
#include "text/text_sink.h"

namespace tessmar::iceberg::official {
namespace {

using PrimitiveKind = IcebergPrimitive::Kind;

constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

std::string transform_type_text(const IcebergPrimitive& type) {
  std::string out;
  StringTextSink sink(out);
  (void)type.display(sink);
  return out;
}

bool is_timestamp_kind(PrimitiveKind kind) {
  return kind == PrimitiveKind::Timestamp || kind == PrimitiveKind::Timestamptz || kind == PrimitiveKind::TimestampNs ||
         kind == PrimitiveKind::TimestamptzNs;
}

bool is_nanos_kind(PrimitiveKind kind) { return kind == PrimitiveKind::TimestampNs || kind == PrimitiveKind::TimestamptzNs; }

// Hashes the eight little-endian bytes of the number. A narrower integer is widened on the way in,
// so an int 34 and a long 34 land in the same bucket.
std::int32_t hash_long(std::int64_t value) {
  char bytes[8];
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) bytes[i] = static_cast<char>(bits & 0xFF);
  return murmur3_32(std::string_view(bytes, 8));
}

// The fewest big-endian two's complement bytes of a number, into `out` (16
// bytes); answers how many.
std::size_t decimal_bytes(__int128 unscaled, char* out) {
  std::size_t n = 16;
  auto bits = static_cast<unsigned __int128>(unscaled);
  for (int i = 15; i >= 0; --i, bits >>= 8) out[i] = static_cast<char>(static_cast<std::uint8_t>(bits & 0xFF));
  // Drop a leading byte while the next one still carries the sign.
  std::size_t start = 0;
  // Stops at one byte, so zero keeps its single 00. For 128 the bytes end in 00 80 and the 00
  // stays, since 80 alone would read as -128; -129 keeps its ff before 7f likewise.
  while (n - start > 1) {
    const auto lead = static_cast<unsigned char>(out[start]);
    const bool next_negative = (static_cast<unsigned char>(out[start + 1]) & 0x80) != 0;
    if ((lead == 0x00 && !next_negative) || (lead == 0xFF && next_negative)) {
      ++start;
    } else {
      break;
    }
  }
  if (start != 0) std::memmove(out, out + start, n - start);
  return n - start;
}

// The remainder is never negative, so the value minus it rounds down: -1 by 10 gives 9, not -1.
// The width must be above zero, which apply ensures.
std::int64_t floor_mod(std::int64_t value, std::int64_t width) {
  const std::int64_t r = value % width;
  return r < 0 ? r + width : r;
}

__int128 floor_mod128(__int128 value, __int128 width) {
  const __int128 r = value % width;
  return r < 0 ? r + width : r;
}

ModelError range_error(const Transform& transform, const Datum& value) {
  return data_invalid(transform.text() + " of " + datum_display(value) + " leaves the range of its result type");
}

// The days and the hours since 1970-01-01T00:00 of a date or timestamp
// literal, rounded toward negative infinity.
std::int64_t days_of(const Literal& value) {
  const PrimitiveKind kind = value.type().kind;
  if (kind == PrimitiveKind::Date) return std::get<std::int32_t>(value.value());
  const std::int64_t count = std::get<std::int64_t>(value.value());
  return temporal::floor_div(count, is_nanos_kind(kind) ? kMicrosPerDay * 1000 : kMicrosPerDay);
}

std::int64_t micros_of(const Literal& value) {
  const std::int64_t count = std::get<std::int64_t>(value.value());
  return is_nanos_kind(value.type().kind) ? temporal::floor_div(count, 1000) : count;
}

// Dereferences the result without a check, so the kind must be one that Literal::of takes with a
// 32-bit value; the callers here pass only Int and Date.
Literal int_literal(std::int32_t v, PrimitiveKind kind) {
  return *Literal::of(IcebergPrimitive::of(kind), v);
}

// Expects a type that accepts lets through for bucket. Once the integer and uuid alternatives are
// ruled out, the literal must hold SmallBytes or std::get throws.
std::int32_t bucket_hash(const Datum& value) {
  if (const auto* decimal = std::get_if<DecimalLiteral>(&value)) {
    char bytes[16];
    return murmur3_32(std::string_view(bytes, decimal_bytes(decimal->unscaled, bytes)));
  }
  const Literal& literal = std::get<Literal>(value);
  const Literal::Value& v = literal.value();
  if (const auto* i = std::get_if<std::int32_t>(&v)) return hash_long(*i);
  if (std::holds_alternative<std::int64_t>(v)) {
    // Timestamps are brought to microseconds so that one instant hashes alike at both precisions:
    // 1510871468000000999 ns hashes as 1510871468000000. Time and long values go in unchanged.
    return hash_long(is_timestamp_kind(literal.type().kind) ? micros_of(literal) : std::get<std::int64_t>(v));
  }
  if (const auto* uuid = std::get_if<unsigned __int128>(&v)) {
    char bytes[16];
    unsigned __int128 bits = *uuid;
    for (int i = 15; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bits & 0xFF));
    return murmur3_32(std::string_view(bytes, 16));
  }
  return murmur3_32(std::get<SmallBytes>(v).as_slice());
}

// The first `width` code points of valid UTF-8 text.
std::string_view code_point_prefix(std::string_view text, std::uint32_t width) {
  // Steps over the continuation bytes (10xxxxxx) after each lead byte, so a character is not cut
  // in half. Width 2 on c3 a9 74 c3 a9 keeps three bytes; shorter text is kept whole.
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < width && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

ModelResult<Datum> truncated(const Transform& transform, const Datum& value) {
  const std::uint32_t width = transform.parameter();
  if (const auto* decimal = std::get_if<DecimalLiteral>(&value)) {
    __int128 out = 0;
    if (__builtin_sub_overflow(decimal->unscaled, floor_mod128(decimal->unscaled, width), &out)) {
      return range_error(transform, value);
    }
    return Datum(DecimalLiteral{decimal->type, out});
  }
  const Literal& literal = std::get<Literal>(value);
  const Literal::Value& v = literal.value();
  if (const auto* i = std::get_if<std::int32_t>(&v)) {
    // Worked in 64 bits, since the width can exceed the int range and the result can fall below
    // it. Only the lower bound needs a test, because the remainder is never negative.
    const std::int64_t out = *i - floor_mod(*i, width);
    if (out < std::numeric_limits<std::int32_t>::min()) return range_error(transform, value);
    return Datum(*Literal::of(literal.type(), static_cast<std::int32_t>(out)));
  }
  if (const auto* l = std::get_if<std::int64_t>(&v)) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(*l, floor_mod(*l, width), &out)) return range_error(transform, value);
    return Datum(*Literal::of(literal.type(), out));
  }
  const std::string_view bytes = std::get<SmallBytes>(v).as_slice();
  const std::string_view kept =
      literal.type().kind == PrimitiveKind::String ? code_point_prefix(bytes, width) : bytes.substr(0, width);
  return Datum(*Literal::of(literal.type(), SmallBytes(kept)));
}

ModelResult<Literal> calendar(const Transform& transform, const Literal& value) {
  std::int64_t out = 0;
  switch (transform.kind()) {
    case Transform::Kind::Year: out = temporal::civil_from_days(days_of(value)).year - 1970; break;
    case Transform::Kind::Month: {
      const temporal::CivilDate date = temporal::civil_from_days(days_of(value));
      // Months run from 1 to 12, hence the final minus one: December 1969 is -12 + 12 - 1 = -1.
      out = (date.year - 1970) * 12 + static_cast<std::int64_t>(date.month) - 1;
      break;
    }
    case Transform::Kind::Day: out = days_of(value); break;
    default: out = temporal::floor_div(micros_of(value), kMicrosPerHour); break;
  }
  // Hours can overflow an int: the largest microsecond timestamp is about 2.56 billion hours,
  // above the limit of about 2.15 billion.
  if (out < std::numeric_limits<std::int32_t>::min() || out > std::numeric_limits<std::int32_t>::max()) {
    return range_error(transform, Datum(value));
  }
  const PrimitiveKind kind = transform.kind() == Transform::Kind::Day ? PrimitiveKind::Date : PrimitiveKind::Int;
  return int_literal(static_cast<std::int32_t>(out), kind);
}

}  // namespace

// Mixes whole four-byte blocks, then the one to three bytes left over, then the length. The
// arithmetic is unsigned so that it wraps; only the answer becomes signed.
std::int32_t murmur3_32(std::string_view bytes) {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::uint32_t h = 0;
  std::size_t at = 0;
  for (; at + 4 <= n; at += 4) {
    // Assembled byte by byte as little-endian, so the hash does not depend on the host's byte
    // order or on alignment.
    std::uint32_t k = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                      static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
    k *= c1;
    k = std::rotl(k, 15);
    k *= c2;
    h ^= k;
    h = std::rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  std::uint32_t k = 0;
  // The index now marks the first byte after the last full block. Longer tails fall through to
  // case 1, so its mixing runs once for a tail of any length.
  switch (n & 3) {
    case 3: k ^= static_cast<std::uint32_t>(data[at + 2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<std::uint32_t>(data[at + 1]) << 8; [[fallthrough]];
    case 1:
      k ^= data[at];
      k *= c1;
      k = std::rotl(k, 15);
      k *= c2;
      h ^= k;
      break;
    default: break;
  }
  // Without the length, a single zero byte would leave h at 0 just like empty input.
  h ^= static_cast<std::uint32_t>(n);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return static_cast<std::int32_t>(h);
}

ModelResult<Datum> datum_from_bytes(const IcebergPrimitive& type, std::string_view bytes) {
  if (type.kind != PrimitiveKind::Decimal) {
    TM_ASSIGN_OR_RETURN(Literal literal, Literal::from_bytes(type, bytes));
    return Datum(std::move(literal));
  }
  // Empty input has no first byte to take the sign from, and a seventeenth byte would push the top
  // one out.
  if (bytes.empty() || bytes.size() > 16) {
    return data_invalid("expected 1 to 16 bytes for a value of type " + transform_type_text(type) + ", got " +
                        std::to_string(bytes.size()) + " bytes");
  }
  // Sign-extend from the first byte, then shift in the rest.
  unsigned __int128 bits = (static_cast<unsigned char>(bytes[0]) & 0x80) != 0 ? ~static_cast<unsigned __int128>(0) : 0;
  // ff 7f starts from all ones and ends as -129. Longer forms than needed are accepted, so 00 01
  // reads as 1, but datum_to_bytes writes it back as 01.
  for (char b : bytes) bits = (bits << 8) | static_cast<unsigned char>(b);
  return Datum(DecimalLiteral{type, static_cast<__int128>(bits)});
}

SmallBytes datum_to_bytes(const Datum& value) {
  if (const auto* decimal = std::get_if<DecimalLiteral>(&value)) {
    char bytes[16];
    return SmallBytes(std::string_view(bytes, decimal_bytes(decimal->unscaled, bytes)));
  }
  return std::get<Literal>(value).to_bytes();
}

// For a decimal the reference points into the datum, so it must not outlive it.
const IcebergPrimitive& datum_type(const Datum& value) {
  if (const auto* decimal = std::get_if<DecimalLiteral>(&value)) return decimal->type;
  return std::get<Literal>(value).type();
}

std::string datum_display(const Datum& value) {
  const auto* decimal = std::get_if<DecimalLiteral>(&value);
  if (decimal == nullptr) return std::get<Literal>(value).display();
  const bool negative = decimal->unscaled < 0;
  // Negated as unsigned, because the lowest 128-bit number has no positive signed counterpart.
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(decimal->unscaled)
               : static_cast<unsigned __int128>(decimal->unscaled);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  const int scale = decimal->type.scale;
  if (scale > 0) {
    // Pads so that at least one digit stands before the point: -5 at scale 2 goes from 5 to 005,
    // then 0.05, and gets its sign last.
    if (digits.size() <= static_cast<std::size_t>(scale)) digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
  }
  return negative ? "-" + digits : digits;
}

std::string Transform::text() const {
  switch (kind_) {
    case Kind::Identity: return "identity";
    case Kind::Bucket: return "bucket[" + std::to_string(parameter_) + "]";
    case Kind::Truncate: return "truncate[" + std::to_string(parameter_) + "]";
    case Kind::Year: return "year";
    case Kind::Month: return "month";
    case Kind::Day: return "day";
    case Kind::Hour: return "hour";
    case Kind::Void: return "void";
    case Kind::Unknown: return "unknown";
  }
  return "unknown";
}

// The gate for result_type and apply. Bucket names the kinds it refuses, so a newly added kind
// would be accepted by it, while truncate and the calendar kinds name those they take. Void and
// unknown take everything, variants included.
bool Transform::accepts(const IcebergPrimitive& source) const {
  const PrimitiveKind kind = source.kind;
  switch (kind_) {
    case Kind::Identity: return kind != PrimitiveKind::Variant;
    case Kind::Bucket:
      return kind != PrimitiveKind::Boolean && kind != PrimitiveKind::Float && kind != PrimitiveKind::Double &&
             kind != PrimitiveKind::Unknown && kind != PrimitiveKind::Variant;
    case Kind::Truncate:
      return kind == PrimitiveKind::Int || kind == PrimitiveKind::Long || kind == PrimitiveKind::Decimal || kind == PrimitiveKind::String ||
             kind == PrimitiveKind::Binary;
    case Kind::Year:
    case Kind::Month:
    case Kind::Day: return kind == PrimitiveKind::Date || is_timestamp_kind(kind);
    case Kind::Hour: return is_timestamp_kind(kind);
    case Kind::Void:
    case Kind::Unknown: return true;
  }
  return false;
}

// Has to agree with the types apply produces. The default covers bucket, year, month and hour; a
// new transform kind would also fall there and be typed int.
ModelResult<IcebergPrimitive> Transform::result_type(const IcebergPrimitive& source) const {
  if (!accepts(source)) return data_invalid("transform " + text() + " cannot be applied to type " + transform_type_text(source));
  switch (kind_) {
    case Kind::Identity:
    case Kind::Truncate:
    case Kind::Void: return source;
    case Kind::Day: return IcebergPrimitive::of(PrimitiveKind::Date);
    case Kind::Unknown: return IcebergPrimitive::of(PrimitiveKind::String);
    default: return IcebergPrimitive::of(PrimitiveKind::Int);
  }
}

// An error, an empty optional and a datum are three different answers: refused, void's absent
// value, and a partition value.
ModelResult<std::optional<Datum>> Transform::apply(const Datum& value) const {
  const IcebergPrimitive& type = datum_type(value);
  if (!accepts(type)) return data_invalid("transform " + text() + " cannot be applied to type " + transform_type_text(type));
  switch (kind_) {
    case Kind::Identity: return std::optional<Datum>(value);
    case Kind::Void: return std::optional<Datum>();
    case Kind::Unknown:
      return ModelError(ModelErrorKind::FeatureUnsupported, "transform unknown has no partition values");
    case Kind::Bucket: {
      if (parameter_ == 0) return data_invalid("expected a positive bucket count, got bucket[0]");
      // Clearing the sign bit keeps the bucket from being negative: -500754589 becomes 1646729059,
      // which is bucket 3 of 16. The masked hash is below 2^31, so the remainder fits an int
      // whatever the count.
      const auto hash = static_cast<std::uint32_t>(bucket_hash(value)) & 0x7FFFFFFFu;
      // Built in place: the literal becomes the answer's datum with one move.
      return int_literal(static_cast<std::int32_t>(hash % parameter_), PrimitiveKind::Int);
    }
    case Kind::Truncate: {
      if (parameter_ == 0) return data_invalid("expected a positive truncate width, got truncate[0]");
      TM_ASSIGN_OR_RETURN(Datum out, truncated(*this, value));
      return std::optional<Datum>(std::move(out));
    }
    default: {
      ModelResult<Literal> out = calendar(*this, std::get<Literal>(value));
      if (!out.ok()) return std::move(out).error();
      return std::move(*out);
    }
  }
}

}  // namespace tessmar::iceberg::official
