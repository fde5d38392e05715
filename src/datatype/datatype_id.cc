#include "datatype/datatype_id.h"

#include <array>
#include <string>

#include "ascii/ascii.h"

namespace tessmar {
namespace {

struct IdRow {
  DataTypeId id;
  std::string_view keyword;
  std::string_view variant;
};

constexpr IdRow kIds[] = {
    {DataTypeId::Null, "null", "Null"},
    {DataTypeId::Boolean, "boolean", "Boolean"},
    {DataTypeId::Int8, "int8", "Int8"},
    {DataTypeId::Int16, "int16", "Int16"},
    {DataTypeId::Int32, "int32", "Int32"},
    {DataTypeId::Int64, "int64", "Int64"},
    {DataTypeId::Int128, "int128", "Int128"},
    {DataTypeId::UInt8, "uint8", "UInt8"},
    {DataTypeId::UInt16, "uint16", "UInt16"},
    {DataTypeId::UInt32, "uint32", "UInt32"},
    {DataTypeId::UInt64, "uint64", "UInt64"},
    {DataTypeId::UInt128, "uint128", "UInt128"},
    {DataTypeId::Float16, "float16", "Float16"},
    {DataTypeId::Float32, "float32", "Float32"},
    {DataTypeId::Float64, "float64", "Float64"},
    {DataTypeId::Decimal32, "decimal32", "Decimal32"},
    {DataTypeId::Decimal64, "decimal64", "Decimal64"},
    {DataTypeId::Decimal128, "decimal128", "Decimal128"},
    {DataTypeId::Decimal256, "decimal256", "Decimal256"},
    {DataTypeId::DateTime64, "datetime64", "DateTime64"},
    {DataTypeId::Date32, "date32", "Date32"},
    {DataTypeId::Date64, "date64", "Date64"},
    {DataTypeId::Time32, "time32", "Time32"},
    {DataTypeId::Time64, "time64", "Time64"},
    {DataTypeId::Duration32, "duration32", "Duration32"},
    {DataTypeId::Duration64, "duration64", "Duration64"},
    {DataTypeId::Interval, "interval", "Interval"},
    {DataTypeId::Binary, "binary", "Binary"},
    {DataTypeId::LargeBinary, "large_binary", "LargeBinary"},
    {DataTypeId::BinaryView, "binary_view", "BinaryView"},
    {DataTypeId::LargeBinaryView, "large_binary_view", "LargeBinaryView"},
    {DataTypeId::FixedBinary, "fixed_binary", "FixedBinary"},
    {DataTypeId::SizedBinary, "sized_binary", "SizedBinary"},
    {DataTypeId::Utf8String, "utf8", "Utf8String"},
    {DataTypeId::LargeUtf8String, "large_utf8", "LargeUtf8String"},
    {DataTypeId::Utf8StringView, "utf8_view", "Utf8StringView"},
    {DataTypeId::LargeUtf8StringView, "large_utf8_view", "LargeUtf8StringView"},
    {DataTypeId::FixedUtf8String, "fixed_utf8", "FixedUtf8String"},
    {DataTypeId::SizedUtf8String, "sized_utf8", "SizedUtf8String"},
    {DataTypeId::AsciiString, "ascii", "AsciiString"},
    {DataTypeId::LargeAsciiString, "large_ascii", "LargeAsciiString"},
    {DataTypeId::AsciiStringView, "ascii_view", "AsciiStringView"},
    {DataTypeId::LargeAsciiStringView, "large_ascii_view", "LargeAsciiStringView"},
    {DataTypeId::FixedAsciiString, "fixed_ascii", "FixedAsciiString"},
    {DataTypeId::SizedAsciiString, "sized_ascii", "SizedAsciiString"},
    {DataTypeId::Cp1252String, "cp1252", "Cp1252String"},
    {DataTypeId::LargeCp1252String, "large_cp1252", "LargeCp1252String"},
    {DataTypeId::Cp1252StringView, "cp1252_view", "Cp1252StringView"},
    {DataTypeId::LargeCp1252StringView, "large_cp1252_view", "LargeCp1252StringView"},
    {DataTypeId::FixedCp1252String, "fixed_cp1252", "FixedCp1252String"},
    {DataTypeId::SizedCp1252String, "sized_cp1252", "SizedCp1252String"},
    {DataTypeId::Version, "version", "Version"},
    {DataTypeId::Url, "url", "Url"},
    {DataTypeId::Urn, "urn", "Urn"},
    {DataTypeId::Timezone, "timezone", "Timezone"},
    {DataTypeId::MimeType, "mimetype", "MimeType"},
    {DataTypeId::MediaType, "mediatype", "MediaType"},
    {DataTypeId::Country, "country", "Country"},
    {DataTypeId::Ccy, "ccy", "Ccy"},
    {DataTypeId::MicCode, "mic", "MicCode"},
    {DataTypeId::CfiCode, "cfi", "CfiCode"},
    {DataTypeId::Side, "side", "Side"},
    {DataTypeId::State, "state", "State"},
    {DataTypeId::TimeInForce, "timeinforce", "TimeInForce"},
    {DataTypeId::IsinCode, "isin", "IsinCode"},
    {DataTypeId::CusipCode, "cusip", "CusipCode"},
    {DataTypeId::SedolCode, "sedol", "SedolCode"},
    {DataTypeId::BloombergCode, "bloomberg", "BloombergCode"},
    {DataTypeId::FIGICode, "figi", "FIGICode"},
    {DataTypeId::Unit, "unit", "Unit"},
    {DataTypeId::Uuid, "uuid", "Uuid"},
    {DataTypeId::Serie, "serie", "Serie"},
    {DataTypeId::LargeSerie, "large_serie", "LargeSerie"},
    {DataTypeId::SerieView, "serie_view", "SerieView"},
    {DataTypeId::LargeSerieView, "large_serie_view", "LargeSerieView"},
    {DataTypeId::FixedSizeSerie, "fixed_size_serie", "FixedSizeSerie"},
    {DataTypeId::Struct, "struct", "Struct"},
    {DataTypeId::Map, "map", "Map"},
    {DataTypeId::SortedMap, "sorted_map", "SortedMap"},
    {DataTypeId::Union, "union", "Union"},
    {DataTypeId::Dictionary, "dictionary", "Dictionary"},
    {DataTypeId::RunEndEncoded, "run_end_encoded", "RunEndEncoded"},
    {DataTypeId::Variant, "variant", "Variant"},
    {DataTypeId::Geometry, "geometry", "Geometry"},
    {DataTypeId::Geography, "geography", "Geography"},
};
static_assert(std::size(kIds) == kDataTypeIdCount);

constexpr std::array<DataTypeId, kDataTypeIdCount> kIdList = [] {
  std::array<DataTypeId, kDataTypeIdCount> out{};
  for (std::size_t i = 0; i < kDataTypeIdCount; ++i) out[i] = kIds[i].id;
  return out;
}();

struct AliasRow {
  std::string_view alias;
  DataTypeId id;
};

constexpr AliasRow kAliases[] = {
    {"list", DataTypeId::Serie},
    {"large_list", DataTypeId::LargeSerie},
    {"list_view", DataTypeId::SerieView},
    {"large_list_view", DataTypeId::LargeSerieView},
    {"fixed_size_list", DataTypeId::FixedSizeSerie},
};

constexpr std::string_view kKindNames[] = {
    "null", "boolean", "integer", "floating", "decimal", "temporal",
    "text", "code", "bytes", "nested", "geospatial", "uuid",
};

constexpr std::array<DataTypeKind, 12> kKindList = [] {
  std::array<DataTypeKind, 12> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<DataTypeKind>(i);
  return out;
}();

const IdRow* find_row(DataTypeId id) {
  for (const IdRow& row : kIds) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const DataTypeId> all_datatype_ids() { return kIdList; }

std::string_view datatype_id_name(DataTypeId id) {
  const IdRow* row = find_row(id);
  return row ? row->keyword : std::string_view("unknown");
}

std::string_view datatype_id_variant(DataTypeId id) {
  const IdRow* row = find_row(id);
  return row ? row->variant : std::string_view("Unknown");
}

bool is_datatype_id(std::uint8_t byte) { return find_row(static_cast<DataTypeId>(byte)) != nullptr; }

Result<DataTypeId> parse_datatype_id(std::string_view text) {
  for (const IdRow& row : kIds) {
    if (ascii::equals_ignore_case(text, row.keyword)) return row.id;
  }
  for (const AliasRow& row : kAliases) {
    if (ascii::equals_ignore_case(text, row.alias)) return row.id;
  }
  return Error(err::UnknownDataType{std::string(text)});
}

std::span<const DataTypeKind> all_datatype_kinds() { return kKindList; }

std::string_view datatype_kind_name(DataTypeKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

Result<DataTypeKind> parse_datatype_kind(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i) {
    if (ascii::equals_ignore_case(text, kKindNames[i])) return static_cast<DataTypeKind>(i);
  }
  std::string list;
  for (std::string_view name : kKindNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return Error(err::Parse{"datatype kind", 0, "expected one of " + list + ", got " + std::string(text)});
}

DataTypeKind datatype_id_kind(DataTypeId id) {
  const auto b = static_cast<std::uint8_t>(id);
  if (b <= 0x07) return DataTypeKind::Null;
  if (b <= 0x0F) return DataTypeKind::Boolean;
  if (b <= 0x1F) return DataTypeKind::Integer;
  if (b <= 0x27) return DataTypeKind::Floating;
  if (b <= 0x2F) return DataTypeKind::Decimal;
  if (b <= 0x3F) return DataTypeKind::Temporal;
  if (b <= 0x4F) return DataTypeKind::Bytes;
  if (b <= 0x6F) return DataTypeKind::Text;
  if (b <= 0x7F) return DataTypeKind::Code;
  if (b <= 0x8F) return DataTypeKind::Uuid;
  if (b <= 0xAF) return DataTypeKind::Nested;
  return DataTypeKind::Geospatial;
}

}  // namespace tessmar
