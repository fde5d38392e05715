// Iceberg readers under outside bytes: a schema document that reads writes a
// document that reads to an equal schema (unless it holds a decimal of a
// negative scale, which a type text may state but the writer never spells); a type text that parses prints a
// text that parses to the same type; single-value bytes that decode encode
// to bytes that decode to the same value.
#include <string>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "fuzz/fuzz.h"
#include "iceberg/primitive_type.h"
#include "iceberg/schema_json.h"
#include "iceberg/single_value.h"
#include "iceberg/types.h"
#include "json/document.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(iceberg_schema) {
  const auto document = json::decode_with_limits(fuzz::as_text(data, size), codec::DecodeLimits{});
  if (!document.ok()) return 0;
  const auto root = iceberg::schema::schema_from_json("row", *document);
  if (!root.ok()) return 0;
  const auto written = iceberg::schema::schema_to_json(*root);
  if (!written.ok() && written.error().display().find("spells no negative scale") != std::string::npos) return 0;
  TESSMAR_FUZZ_CHECK(written.ok());
  const auto again = iceberg::schema::schema_from_json("row", *written);
  TESSMAR_FUZZ_CHECK(again.ok());
  TESSMAR_FUZZ_CHECK(Field::equals(*again, *root, true));
  return 0;
}

TESSMAR_FUZZ_TARGET(iceberg_type_text) {
  const auto type = IcebergPrimitive::parse(fuzz::as_text(data, size));
  if (!type.ok()) return 0;
  const auto again = IcebergPrimitive::parse(iceberg::types::primitive_type_text(*type));
  TESSMAR_FUZZ_CHECK(again.ok());
  TESSMAR_FUZZ_CHECK(*again == *type);
  return 0;
}

namespace {

// The data types of the single-value target, chosen by the first byte.
DataType single_value_type(std::uint8_t tag) {
  // Three first bytes choose the decimals, one of each width.
  if (tag == 0xF0) return DataType::decimal_unchecked(DataTypeTag::Decimal32, 9, 2);
  if (tag == 0xF1) return DataType::decimal_unchecked(DataTypeTag::Decimal64, 18, -3);
  if (tag == 0xF2) return DataType::decimal_unchecked(DataTypeTag::Decimal128, 38, 10);
  switch (tag % 16) {
    case 0: return DataType(DataTypeTag::Boolean);
    case 1: return DataType(DataTypeTag::Int32);
    case 2: return DataType(DataTypeTag::Int64);
    case 3: return DataType(DataTypeTag::Float32);
    case 4: return DataType(DataTypeTag::Float64);
    case 5: return DataType(DataTypeTag::Date32);
    case 6: return DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond);
    case 7: return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone());
    case 8: return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc());
    case 9: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone());
    case 10: return DataType(DataTypeTag::Utf8String);
    case 11: return DataType(DataTypeTag::Uuid);
    case 12: return DataType::with_width(DataTypeTag::FixedBinary, 3);
    case 13: return DataType(DataTypeTag::Binary);
    case 14: return DataType(DataTypeTag::LargeUtf8StringView);
    default: return DataType(DataTypeTag::Country);
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(iceberg_single_value) {
  if (size == 0) return 0;
  const DataType dtype = single_value_type(data[0]);
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  const auto value = iceberg::types::value_from_bytes(bytes, dtype);
  if (!value) return 0;
  const auto encoded = iceberg::types::value_to_bytes(*value, dtype);
  TESSMAR_FUZZ_CHECK(encoded.has_value());
  const auto again = iceberg::types::value_from_bytes(encoded->as_slice(), dtype);
  TESSMAR_FUZZ_CHECK(again.has_value());
  TESSMAR_FUZZ_CHECK(Scalar::compare(*again, *value) == 0);
  return 0;
}
