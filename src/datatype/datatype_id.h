// The one-byte identifiers of data types and the kinds that group them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// The identifier of a data type variant; "int128" and "uint128" name values only.
enum class DataTypeId : std::uint8_t {
  Null = 0x00,
  Boolean = 0x09,
  Int8 = 0x11,
  Int16 = 0x12,
  Int32 = 0x13,
  Int64 = 0x14,
  Int128 = 0x15,
  UInt8 = 0x19,
  UInt16 = 0x1A,
  UInt32 = 0x1B,
  UInt64 = 0x1C,
  UInt128 = 0x1D,
  Float16 = 0x21,
  Float32 = 0x22,
  Float64 = 0x23,
  Decimal32 = 0x29,
  Decimal64 = 0x2A,
  Decimal128 = 0x2B,
  Decimal256 = 0x2C,
  DateTime64 = 0x31,
  Date32 = 0x32,
  Date64 = 0x33,
  Time32 = 0x34,
  Time64 = 0x35,
  Duration32 = 0x36,
  Duration64 = 0x37,
  Interval = 0x38,
  Binary = 0x41,
  LargeBinary = 0x42,
  BinaryView = 0x43,
  LargeBinaryView = 0x44,
  FixedBinary = 0x45,
  SizedBinary = 0x46,
  Utf8String = 0x51,
  LargeUtf8String = 0x52,
  Utf8StringView = 0x53,
  LargeUtf8StringView = 0x54,
  FixedUtf8String = 0x55,
  SizedUtf8String = 0x56,
  AsciiString = 0x57,
  LargeAsciiString = 0x58,
  AsciiStringView = 0x59,
  LargeAsciiStringView = 0x5A,
  FixedAsciiString = 0x5B,
  SizedAsciiString = 0x5C,
  Cp1252String = 0x5D,
  LargeCp1252String = 0x5E,
  Cp1252StringView = 0x5F,
  LargeCp1252StringView = 0x60,
  FixedCp1252String = 0x61,
  SizedCp1252String = 0x62,
  Version = 0x63,
  Url = 0x64,
  Urn = 0x65,
  Timezone = 0x66,
  MimeType = 0x67,
  MediaType = 0x68,
  Country = 0x71,
  Ccy = 0x72,
  MicCode = 0x73,
  CfiCode = 0x74,
  Side = 0x75,
  State = 0x76,
  TimeInForce = 0x77,
  IsinCode = 0x78,
  CusipCode = 0x79,
  SedolCode = 0x7A,
  BloombergCode = 0x7B,
  FIGICode = 0x7C,
  Unit = 0x7D,
  Uuid = 0x81,
  Serie = 0x91,
  LargeSerie = 0x92,
  SerieView = 0x93,
  LargeSerieView = 0x94,
  FixedSizeSerie = 0x95,
  Struct = 0x96,
  Map = 0x97,
  SortedMap = 0x98,
  Union = 0x99,
  Dictionary = 0x9A,
  RunEndEncoded = 0x9B,
  Variant = 0x9C,
  Geometry = 0xB1,
  Geography = 0xB2,
};

/// Number of identifiers.
inline constexpr std::size_t kDataTypeIdCount = 85;

/// Every identifier in ascending order of its byte.
std::span<const DataTypeId> all_datatype_ids();

/// The canonical keyword ("int8", "large_utf8_view", "run_end_encoded").
std::string_view datatype_id_name(DataTypeId id);
/// The variant name of diagnostic output ("Int8", "LargeUtf8StringView").
std::string_view datatype_id_variant(DataTypeId id);
/// The identifier a keyword or one of the serie aliases spells, ASCII case
/// ignored and nothing trimmed; else `UnknownDataType` with the text as given.
Result<DataTypeId> parse_datatype_id(std::string_view text);
/// Whether a byte is one of the 85 identifiers.
bool is_datatype_id(std::uint8_t byte);

/// The twelve kinds of data types.
enum class DataTypeKind : std::uint8_t {
  Null = 0,
  Boolean = 1,
  Integer = 2,
  Floating = 3,
  Decimal = 4,
  Temporal = 5,
  Text = 6,
  Code = 7,
  Bytes = 8,
  Nested = 9,
  Geospatial = 10,
  Uuid = 11,
};

/// Every kind in kind order.
std::span<const DataTypeKind> all_datatype_kinds();
/// The canonical name ("null", ..., "uuid").
std::string_view datatype_kind_name(DataTypeKind kind);
/// The kind a name spells, ASCII case ignored, nothing trimmed; else `Parse`
/// with target "datatype kind".
Result<DataTypeKind> parse_datatype_kind(std::string_view text);
/// The kind of an identifier, by the range its byte lies in.
DataTypeKind datatype_id_kind(DataTypeId id);

/// Whether an identifier names one of the integer types (its high bits 0001).
constexpr bool is_integer_id(DataTypeId id) { return (static_cast<std::uint8_t>(id) >> 4) == 0x1; }

}  // namespace tessmar
