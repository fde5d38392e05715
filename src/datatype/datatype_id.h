// Variant tags, one-byte identifiers and kinds of data types: one table holds
// every tag's identifier, keyword, variant name and order rank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.h"

namespace tessmar {

class Field;

/// The variant of a data type, in its fixed order (0 to 82).
enum class DataTypeTag : std::uint8_t {
  Null, Boolean, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64,
  Float16, Float32, Float64, DateTime64, Date32, Date64, Time32, Time64, Duration32, Duration64,
  Interval, Binary, LargeBinary, BinaryView, LargeBinaryView, FixedBinary, SizedBinary,
  Utf8String, LargeUtf8String, Utf8StringView, LargeUtf8StringView, FixedUtf8String,
  SizedUtf8String, AsciiString, LargeAsciiString, AsciiStringView, LargeAsciiStringView,
  FixedAsciiString, SizedAsciiString, Cp1252String, LargeCp1252String, Cp1252StringView,
  LargeCp1252StringView, FixedCp1252String, SizedCp1252String, Country, Ccy, MicCode, CfiCode,
  IsinCode, Side, State, TimeInForce, Uuid, Version, Url, Urn, Serie, SerieView, FixedSizeSerie,
  LargeSerie, LargeSerieView, Struct, Union, Dictionary, Decimal32, Decimal64, Decimal128,
  Decimal256, Map, SortedMap, RunEndEncoded, Variant, Geometry, Geography, Timezone, MimeType,
  MediaType, CusipCode, SedolCode, BloombergCode, FIGICode, Unit,
};

/// Number of data type variants.
inline constexpr std::size_t kDataTypeVariantCount = 83;

/// The variant name of a tag as diagnostics print it ("Utf8StringView").
std::string_view variant_name(DataTypeTag tag);
/// The rank of a tag in the total order of data types: the six binary variants
/// share one rank, the eighteen strings another; every other variant has its own.
std::uint8_t sort_rank(DataTypeTag tag);

/// Tag ranges of the byte and string families.
constexpr bool is_binary_tag(DataTypeTag t) {
  return t >= DataTypeTag::Binary && t <= DataTypeTag::SizedBinary;
}
constexpr bool is_string_tag(DataTypeTag t) {
  return t >= DataTypeTag::Utf8String && t <= DataTypeTag::SizedCp1252String;
}
/// The five serie layouts.
constexpr bool is_serie_tag(DataTypeTag t) {
  return t >= DataTypeTag::Serie && t <= DataTypeTag::LargeSerieView;
}
constexpr bool is_decimal_tag(DataTypeTag t) {
  return t >= DataTypeTag::Decimal32 && t <= DataTypeTag::Decimal256;
}
/// The variants whose one parameter is a time unit: times, durations, interval.
constexpr bool is_unit_tag(DataTypeTag t) {
  return t >= DataTypeTag::Time32 && t <= DataTypeTag::Interval;
}
/// The layout code of a binary tag (0 to 5); the string code of a string tag (0 to 17).
constexpr std::uint32_t binary_layout_code(DataTypeTag t) {
  return static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(DataTypeTag::Binary);
}
constexpr std::uint32_t string_code(DataTypeTag t) {
  return static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(DataTypeTag::Utf8String);
}
/// Whether a binary tag or string tag carries a width (the fixed and sized layouts).
constexpr bool has_width(DataTypeTag t) {
  if (is_binary_tag(t)) return binary_layout_code(t) >= 4;
  if (is_string_tag(t)) return string_code(t) % 6 >= 4;
  return false;
}

/// The twelve coarse kinds of identifiers.
class DataTypeKind {
 public:
  enum Value : std::uint8_t {
    Null, Boolean, Integer, Floating, Decimal, Temporal, Text, Code, Bytes, Nested, Geospatial, Uuid,
  };
  constexpr DataTypeKind(Value v) : value_(v) {}  // NOLINT
  constexpr Value value() const { return value_; }
  constexpr operator Value() const { return value_; }  // NOLINT

  /// The canonical name ("integer").
  std::string_view name() const;
  /// The kind whose name equals the untrimmed text, ignoring ASCII case.
  static Result<DataTypeKind> parse(std::string_view text);

 private:
  Value value_;
};

/// The one-byte identifier of a data type variant (plus int128 and uint128,
/// which name integer values that no data type carries).
class DataTypeId {
 public:
  static constexpr std::uint8_t kInt128 = 0x15;
  static constexpr std::uint8_t kUInt128 = 0x1D;

  /// The identifier of a variant.
  static DataTypeId of(DataTypeTag tag);
  /// The identifier of a byte, when that byte is one of the 85 assigned.
  static std::optional<DataTypeId> from_byte(std::uint8_t byte);
  /// The identifier whose keyword (or one of the serie aliases "list", ...)
  /// equals the untrimmed text, ignoring ASCII case.
  static Result<DataTypeId> parse(std::string_view text);

  constexpr std::uint8_t value() const { return value_; }
  /// The canonical keyword ("large_utf8_view").
  std::string_view name() const;
  /// The kind, by the range the identifier lies in.
  DataTypeKind kind() const;
  /// The variant of this identifier; none for int128 and uint128.
  std::optional<DataTypeTag> tag() const;
  /// Whether a data type of this identifier cannot be built from the keyword alone.
  bool needs_parameters() const;
  /// The nullable field named "value" of the parameterless data type of this
  /// identifier, or null when it has none. Built once, on first use.
  const Field* value_field() const;

  friend constexpr bool operator==(DataTypeId a, DataTypeId b) { return a.value_ == b.value_; }

 private:
  constexpr explicit DataTypeId(std::uint8_t v) : value_(v) {}
  std::uint8_t value_;
};

}  // namespace tessmar
