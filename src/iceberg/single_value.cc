/*
 * Translates scalars to and from the bytes of Iceberg single values, and orders two encoded
 * values. The column's data type picks the Iceberg type, a `Literal` of that type carries the
 * value to or from bytes, and decoded scalars are checked against the data type where their form
 * may differ from it. Decimal columns branch off first and use their own byte routines in both
 * directions. Failures carry no message: conversions answer none, and comparison answers
 * unordered. Nothing is kept between calls.
 */
#include "iceberg/single_value.h"

#include <cmath>
#include <limits>

#include "bytes/scalar_bytes.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "default/canonicalize.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "uuid/uuid.h"

namespace tessmar::iceberg::types {
namespace {

using Kind = IcebergPrimitive::Kind;
using official::Literal;

// 24 * 60 * 60 * 1,000,000. It is the exclusive upper bound of a time of day, applied both when
// encoding and when decoding.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Columns with these tags are stored as Iceberg strings. A new code tag has to be listed here, or
// `single_value_type` finds no type for it unless the text or binary test accepts it.
bool is_code_tag(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Country:
    case DataTypeTag::Ccy:
    case DataTypeTag::MicCode:
    case DataTypeTag::CfiCode:
    case DataTypeTag::IsinCode:
    case DataTypeTag::Side:
    case DataTypeTag::State:
    case DataTypeTag::TimeInForce:
    case DataTypeTag::CusipCode:
    case DataTypeTag::SedolCode:
    case DataTypeTag::BloombergCode:
    case DataTypeTag::FIGICode:
    case DataTypeTag::Unit: return true;
    default: return false;
  }
}

// Relies on the declaration order of `DataTypeTag`: whatever is declared between the two ends
// counts as text, so reordering the enum changes the answer.
bool is_text_tag(DataTypeTag tag) {
  return tag >= DataTypeTag::Utf8String && tag <= DataTypeTag::SizedAsciiString;
}

// The Iceberg type whose single values stand for values of `dtype`; none for
// the data types without single values.
std::optional<IcebergPrimitive> single_value_type(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  switch (tag) {
    case DataTypeTag::Boolean: return IcebergPrimitive::of(Kind::Boolean);
    case DataTypeTag::Int32: return IcebergPrimitive::of(Kind::Int);
    case DataTypeTag::Int64: return IcebergPrimitive::of(Kind::Long);
    case DataTypeTag::Float32: return IcebergPrimitive::of(Kind::Float);
    case DataTypeTag::Float64: return IcebergPrimitive::of(Kind::Double);
    case DataTypeTag::Date32: return IcebergPrimitive::of(Kind::Date);
    case DataTypeTag::Time64:
      // Only microsecond times have a type here; another unit gives none instead of being
      // rescaled.
      if (dtype.unit() != TimeUnit::Microsecond) return std::nullopt;
      return IcebergPrimitive::of(Kind::Time);
    case DataTypeTag::DateTime64: {
      // The zone decides between the plain and the tz kind, the unit between the microsecond and
      // the nanosecond kind.
      const bool naive = dtype.timezone().is_naive();
      if (dtype.unit() == TimeUnit::Microsecond) return IcebergPrimitive::of(naive ? Kind::Timestamp : Kind::Timestamptz);
      if (dtype.unit() == TimeUnit::Nanosecond) {
        return IcebergPrimitive::of(naive ? Kind::TimestampNs : Kind::TimestamptzNs);
      }
      return std::nullopt;
    }
    case DataTypeTag::Uuid: return IcebergPrimitive::of(Kind::Uuid);
    case DataTypeTag::FixedBinary: return IcebergPrimitive::fixed(dtype.width());
    default:
      if (is_text_tag(tag) || is_code_tag(tag)) return IcebergPrimitive::of(Kind::String);
      if (is_binary_tag(tag)) return IcebergPrimitive::of(Kind::Binary);
      return std::nullopt;
  }
}

// Tags for which `decoded` returns what `scalar_of` built without a further check. Uuid, fixed and
// code columns must stay out: `scalar_of` builds them as plain text or binary scalars, which still
// have to be canonicalized for the column.
bool is_built_canonical(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Boolean:
    case DataTypeTag::Int32:
    case DataTypeTag::Int64:
    case DataTypeTag::Float32:
    case DataTypeTag::Float64:
    case DataTypeTag::Date32:
    case DataTypeTag::Time64:
    case DataTypeTag::DateTime64:
    case DataTypeTag::Utf8String:
    case DataTypeTag::Binary: return true;
    default: return false;
  }
}

// Turns a refusal by `Literal::of` into none, the one failure signal `literal_of` gives.
std::optional<Literal> made(IcebergPrimitive type, Literal::Value value) {
  auto literal = Literal::of(type, std::move(value));
  if (!literal.ok()) return std::nullopt;
  return std::move(*literal);
}

// The range is tested before the cast, so 2147483648 gives none instead of wrapping to
// -2147483648. An absent input stays absent.
std::optional<std::int32_t> narrow32(std::optional<std::int64_t> v) {
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

// The kind is tested first, so an integer scalar is not taken for a float. NaN is refused, while
// infinities pass.
std::optional<double> float_of(const Scalar& value) {
  const ScalarKind kind = value.kind();
  if (kind != ScalarKind::F16 && kind != ScalarKind::F32 && kind != ScalarKind::F64) return std::nullopt;
  const std::optional<double> v = value.as_f64();
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

// Takes a native uuid as it is, and otherwise parses the scalar's text or, failing that, its
// bytes. A payload alone is not enough: the kind must also be text or bytes, so a code scalar is
// turned away.
std::optional<unsigned __int128> uuid_of(const Scalar& value) {
  if (auto number = value.as_uuid()) return number;
  std::optional<std::string_view> payload = value.as_text();
  if (!payload) payload = value.byte_payload();
  if (!payload || !(Scalar::is_text_kind(value.kind()) || Scalar::is_bytes_kind(value.kind()))) return std::nullopt;
  auto parsed = Uuid::parse(*payload);
  if (!parsed.ok()) return std::nullopt;
  return parsed->value();
}

// The byte conversions and `compare_encoded` ask this before `single_value_type`, because decimals
// do not travel through a `Literal`.
bool is_decimal_column(DataTypeTag tag) {
  return tag == DataTypeTag::Decimal32 || tag == DataTypeTag::Decimal64 || tag == DataTypeTag::Decimal128;
}

// A decimal's single value: its unscaled value in two's complement,
// big-endian, in the fewest bytes that hold it. The value must carry the
// column's scale.
std::optional<SmallBytes> decimal_bytes(const Scalar& value, const DataType& dtype) {
  // The three widths are widened to 128 bits so that one routine can write them all.
  __int128 coefficient = 0;
  int scale = 0;
  if (const auto d = value.as_d32()) {
    coefficient = d->coefficient;
    scale = d->scale;
  } else if (const auto d = value.as_d64()) {
    coefficient = d->coefficient;
    scale = d->scale;
  } else if (const auto d = value.as_d128()) {
    coefficient = d->coefficient;
    scale = d->scale;
  } else {
    return std::nullopt;
  }
  // The bytes do not record a scale; the decoder takes it from the column. A coefficient of 15 at
  // scale 1 is 1.5, but read back from a column of scale 2 it would be 0.15.
  if (scale != dtype.scale()) return std::nullopt;
  unsigned char big_endian[16];
  // Sign extension has already filled the upper bytes, so a negative value starts with a run of FF
  // and a non-negative one with a run of 00.
  const auto bits = static_cast<unsigned __int128>(coefficient);
  for (int i = 0; i < 16; ++i) big_endian[15 - i] = static_cast<unsigned char>(bits >> (8 * i));
  int start = 0;
  // A leading byte goes only while the next byte's top bit still shows the same sign. So 127 is
  // 7F, 128 needs 00 80, -128 is 80 and -129 needs FF 7F. Stopping at 15 keeps one byte, so zero
  // is written as 00.
  while (start < 15 && ((big_endian[start] == 0x00 && (big_endian[start + 1] & 0x80) == 0) ||
                        (big_endian[start] == 0xFF && (big_endian[start + 1] & 0x80) != 0))) {
    ++start;
  }
  return SmallBytes(std::string_view(reinterpret_cast<const char*>(big_endian + start), static_cast<std::size_t>(16 - start)));
}

// The decimal of the column's width and scale the bytes hold, through the
// column's value check (its precision); none for more than 16 bytes.
std::optional<Scalar> decimal_of_bytes(std::string_view bytes, const DataType& dtype) {
  // The sign is read from the first byte, so there has to be one, and a 17th byte would push the
  // top byte out of the 128 bits.
  if (bytes.empty() || bytes.size() > 16) return std::nullopt;
  // Seeding with ones for a negative value extends the sign as bytes shift in: FF 7F gives -129
  // and 80 gives -128. Input longer than needed is accepted too, so 00 05 reads as 5.
  unsigned __int128 bits = (static_cast<unsigned char>(bytes[0]) & 0x80) != 0 ? ~static_cast<unsigned __int128>(0) : 0;
  for (const char byte : bytes) bits = (bits << 8) | static_cast<unsigned char>(byte);
  const auto coefficient = static_cast<__int128>(bits);
  const auto scale = static_cast<std::int8_t>(dtype.scale());
  std::optional<Scalar> value;
  switch (dtype.tag()) {
    case DataTypeTag::Decimal32:
      // Checked before narrowing; a coefficient too large for the column's width leaves `value`
      // empty, and the function answers none.
      if (coefficient >= std::numeric_limits<std::int32_t>::min() && coefficient <= std::numeric_limits<std::int32_t>::max()) {
        value = Scalar::d32(Decimal32{static_cast<std::int32_t>(coefficient), scale});
      }
      break;
    case DataTypeTag::Decimal64:
      if (coefficient >= std::numeric_limits<std::int64_t>::min() && coefficient <= std::numeric_limits<std::int64_t>::max()) {
        value = Scalar::d64(Decimal64{static_cast<std::int64_t>(coefficient), scale});
      }
      break;
    default: value = Scalar::d128(Decimal128{coefficient, scale}); break;
  }
  if (!value) return std::nullopt;
  auto canonical = defaults::canonicalize_value(dtype, std::move(*value));
  if (!canonical.ok()) return std::nullopt;
  return std::move(*canonical);
}

}  // namespace

std::optional<std::int64_t> scalar_as_i64(const Scalar& value) { return bytes::scalar_integer(value); }

Literal fixed_literal(std::string_view bytes) { return Literal::fixed(bytes); }

// The target type comes from `dtype`, not from the scalar, and each case then accepts only scalars
// that fit it. None covers a data type without single values as well as a value that does not suit
// the column.
std::optional<Literal> literal_of(const Scalar& value, const DataType& dtype) {
  const std::optional<IcebergPrimitive> type = single_value_type(dtype);
  if (!type) return std::nullopt;
  switch (type->kind) {
    case Kind::Boolean: {
      // Guards the unchecked dereference of `as_bool` on the next line.
      if (value.kind() != ScalarKind::Boolean) return std::nullopt;
      return made(*type, *value.as_bool());
    }
    case Kind::Int:
    case Kind::Date: {
      // Both kinds are stored in 32 bits, so a wider integer scalar is accepted as long as its
      // value fits.
      const std::optional<std::int32_t> v = narrow32(bytes::scalar_integer(value));
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::Time: {
      const std::optional<std::int64_t> v = bytes::scalar_integer(value);
      // The range is half open: 0 and 86,399,999,999 pass, 86,400,000,000 does not.
      if (!v || *v < 0 || *v >= kMicrosPerDay) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::Long:
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs: {
      // The count goes in as the scalar gives it, and nothing here adapts it to `dtype`, so the
      // scalar must already count in the column's unit.
      const std::optional<std::int64_t> v = bytes::scalar_integer(value);
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::Float: {
      const std::optional<double> v = float_of(value);
      if (!v) return std::nullopt;
      // A double such as 0.1 is rounded to a float, so its bytes read back as about 0.100000001.
      const float narrowed = static_cast<float>(*v);
      return made(*type, narrowed);
    }
    case Kind::Double: {
      const std::optional<double> v = float_of(value);
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::String: {
      // Code kinds are accepted beside text because code columns map to the string type as well.
      if (!Scalar::is_text_kind(value.kind()) && !Scalar::is_code_kind(value.kind())) return std::nullopt;
      const std::optional<std::string_view> text = value.as_text();
      if (!text) return std::nullopt;
      return made(*type, SmallBytes(*text));
    }
    case Kind::Binary:
    case Kind::Fixed: {
      const std::optional<std::string_view> payload = value.byte_payload();
      if (!payload) return std::nullopt;
      // For a fixed column `*type` also carries the width, so `Literal::of` receives it along with
      // the payload.
      return made(*type, SmallBytes(*payload));
    }
    case Kind::Uuid: {
      const std::optional<unsigned __int128> v = uuid_of(value);
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    default: return std::nullopt;
  }
}

std::optional<SmallBytes> value_to_bytes(const Scalar& value, const DataType& dtype) {
  // Has to precede `literal_of`, which has no decimal case.
  if (is_decimal_column(dtype.tag())) return decimal_bytes(value, dtype);
  const std::optional<Literal> literal = literal_of(value, dtype);
  if (!literal) return std::nullopt;
  return literal->to_bytes();
}

namespace {

// The scalar of a decoded literal, not yet checked against the data type;
// none for a NaN.
std::optional<Scalar> scalar_of(const Literal& literal, const DataType& dtype) {
  // The `std::get` calls below depend on the literal holding the alternative that belongs to its
  // kind; a mismatch would throw.
  const Literal::Value& v = literal.value();
  switch (literal.type().kind) {
    case Kind::Boolean: return Scalar::boolean(std::get<bool>(v));
    case Kind::Int: return Scalar::i32(std::get<std::int32_t>(v));
    case Kind::Long: return Scalar::i64(std::get<std::int64_t>(v));
    case Kind::Float:
      // Mirrors `float_of`, which refuses NaN on the way in.
      if (std::isnan(std::get<float>(v))) return std::nullopt;
      return Scalar::f32(std::get<float>(v));
    case Kind::Double:
      if (std::isnan(std::get<double>(v))) return std::nullopt;
      return Scalar::f64(std::get<double>(v));
    case Kind::Date: return Scalar::temporal(ScalarKind::Date32, std::get<std::int32_t>(v), TimeUnit::Day);
    case Kind::Time: {
      // A time of day: the encoder refuses anything outside one day, so the
      // decoder does too.
      const std::int64_t micros = std::get<std::int64_t>(v);
      if (micros < 0 || micros >= kMicrosPerDay) return std::nullopt;
      return Scalar::temporal(ScalarKind::Time64, micros, TimeUnit::Microsecond);
    }
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs:
      // The bytes hold only a count, so the unit and the zone have to come from the column.
      return Scalar::temporal(ScalarKind::DateTime64, std::get<std::int64_t>(v), dtype.unit(), dtype.timezone());
    case Kind::String: return Scalar::utf8(std::get<SmallBytes>(v).as_slice());
    case Kind::Binary:
    // Fixed values also come out as binary scalars; `decoded` then canonicalizes them for the
    // fixed column.
    case Kind::Fixed: return Scalar::bytes_of(ScalarKind::Binary, std::get<SmallBytes>(v).as_slice());
    // Built from the printed form of the uuid, which `canonicalize_value` then turns into the
    // column's own form.
    case Kind::Uuid: return Scalar::utf8(literal.display());
    default: return std::nullopt;
  }
}

}  // namespace

namespace {

// The scalar of `dtype` that the bytes encode as a value of `type`.
std::optional<Scalar> decoded(std::string_view bytes, const DataType& dtype, const IcebergPrimitive& type) {
  const auto literal = Literal::from_bytes(type, bytes);
  if (!literal.ok()) return std::nullopt;
  std::optional<Scalar> scalar = scalar_of(*literal, dtype);
  // Numbers, temporals of the data type's own unit and zone, and plain
  // strings and bytes are built canonical already; the check would answer
  // them unchanged.
  if (!scalar || is_built_canonical(dtype.tag())) return scalar;
  auto canonical = defaults::canonicalize_value(dtype, std::move(*scalar));
  if (!canonical.ok()) return std::nullopt;
  return std::move(*canonical);
}

}  // namespace

// Reverses `value_to_bytes` and needs the same `dtype` that encoded the bytes, since scale, unit
// and zone are not in them.
std::optional<Scalar> value_from_bytes(std::string_view bytes, const DataType& dtype) {
  if (is_decimal_column(dtype.tag())) return decimal_of_bytes(bytes, dtype);
  const std::optional<IcebergPrimitive> type = single_value_type(dtype);
  if (!type) return std::nullopt;
  return decoded(bytes, dtype, *type);
}

namespace {

// The caller must make sure that at least `sizeof(Int)` bytes are there. The bytes 01 02 00 00
// give 1 + 2 * 256 = 513, and four FF bytes give -1 as a 32-bit integer. Going through `unsigned
// char` keeps bytes from 80 up from spreading their sign over the higher bits.
template <class Int>
Int little_endian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(Int); ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return static_cast<Int>(v);
}

// The order of two bounds of the plain integer and text types read straight
// from their bytes: what decoding both into scalars and comparing those
// answers, without building them. None for every other type or length.
std::optional<std::partial_ordering> direct_order(std::string_view a, std::string_view b, DataTypeTag tag) {
  // Two answers here look alike but differ: none sends `compare_encoded` on to full decoding,
  // while unordered is final.
  switch (tag) {
    case DataTypeTag::Int32:
    case DataTypeTag::Date32:
      if (a.size() != 4 || b.size() != 4) return std::nullopt;
      // The numbers have to be rebuilt first. In little-endian order 256 is 00 01 00 00 and 1 is
      // 01 00 00 00, so comparing raw bytes would put 256 before 1.
      return little_endian<std::int32_t>(a) <=> little_endian<std::int32_t>(b);
    case DataTypeTag::Int64:
      if (a.size() != 8 || b.size() != 8) return std::nullopt;
      return little_endian<std::int64_t>(a) <=> little_endian<std::int64_t>(b);
    case DataTypeTag::Utf8String:
      // Text that is not valid UTF-8 gets a final unordered, even when both sides hold identical
      // bytes.
      if (!unicode::is_valid_utf8(a) || !unicode::is_valid_utf8(b)) return std::partial_ordering::unordered;
      return SmallBytes::cmp(a, b);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Tries the direct reading first, then decimals, then general decoding. Unordered means that a
// side did not decode, the type has no single values, or the values themselves have no order. It
// is neither less, equal nor greater, so a caller testing only `< 0` or `== 0` gets false and
// should handle it separately.
std::partial_ordering compare_encoded(std::string_view first, std::string_view second, const DataType& dtype) {
  if (const std::optional<std::partial_ordering> order = direct_order(first, second, dtype.tag())) return *order;
  if (is_decimal_column(dtype.tag())) {
    // Decimals vary in length, so their bytes cannot be compared directly: 128 is 00 80 and 127 is
    // 7F, yet 00 sorts before 7F.
    const std::optional<Scalar> a = decimal_of_bytes(first, dtype);
    // The second value is decoded only if the first one was, so testing `b` alone covers both.
    const std::optional<Scalar> b = a ? decimal_of_bytes(second, dtype) : std::nullopt;
    if (!b) return std::partial_ordering::unordered;
    return Scalar::compare(*a, *b);
  }
  // Looked up once and used for both sides, so they are decoded as the same Iceberg type.
  const std::optional<IcebergPrimitive> type = single_value_type(dtype);
  if (!type) return std::partial_ordering::unordered;
  const std::optional<Scalar> a = decoded(first, dtype, *type);
  if (!a) return std::partial_ordering::unordered;
  const std::optional<Scalar> b = decoded(second, dtype, *type);
  if (!b) return std::partial_ordering::unordered;
  return Scalar::compare(*a, *b);
}

}  // namespace tessmar::iceberg::types
