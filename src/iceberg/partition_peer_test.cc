// Partition values against pyiceberg's transforms of the same values
// (iceberg_peer.py transforms): bucket, truncate and the calendar
// transforms over every source type they take, before and after 1970.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/hex.h"
#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "iceberg/partition_values.h"
#include "iceberg/peer_testing.h"
#include "iceberg/primitive_type.h"
#include "iceberg/types.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "uuid/uuid.h"

namespace tessmar::iceberg {
namespace {

using peer_testing::decoded;
using peer_testing::encoded;
using peer_testing::peer;

// The number of a text of decimal digits, with an optional "-".
__int128 integer_of(std::string_view digits) {
  // The sign is set aside first and applied at the end, so "-12" builds 1, then 12, and returns
  // -12. An empty text or a lone "-" gives 0. The caller must pass digits only, and a 38-digit
  // coefficient still fits the signed 128-bit result.
  const bool negative = !digits.empty() && digits.front() == '-';
  __int128 out = 0;
  for (char c : digits.substr(negative ? 1 : 0)) out = out * 10 + (c - '0');
  return negative ? -out : out;
}

// The reverse of `integer_of`. The magnitude is negated as an unsigned number, because the most
// negative 128-bit value has no positive counterpart in the signed type.
std::string digits_of(__int128 value) {
  const bool negative = value < 0;
  auto magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string out;
  // The body runs once even for 0, which therefore prints as "0" rather than as an empty text.
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + out : out;
}

// Reads two hex digits per byte, so "0aff" gives the bytes 0x0A and 0xFF. An odd last digit is
// dropped by the loop bound.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The source scalar a peer line's value stands for.
Scalar source_value(const IcebergPrimitive& type, const DataType& dtype, const Scalar& json) {
  using Kind = IcebergPrimitive::Kind;
  // Int and the temporal kinds arrive as JSON integers that are counts in the type's unit.
  // Decimals arrive as text holding the unscaled coefficient, since 38 digits overflow 64 bits,
  // and the scale comes from the type. Kinds without a case of their own use the decoded JSON
  // scalar as it stands.
  switch (type.kind) {
    case Kind::Int: return Scalar::i32(static_cast<std::int32_t>(*json.as_i64()));
    case Kind::Date: return Scalar::temporal(ScalarKind::Date32, *json.as_i64(), TimeUnit::Day);
    case Kind::Time: return Scalar::temporal(ScalarKind::Time64, *json.as_i64(), TimeUnit::Microsecond);
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs:
      return Scalar::temporal(ScalarKind::DateTime64, *json.as_i64(), dtype.unit(), dtype.timezone());
    case Kind::Decimal: return Scalar::d128(Decimal128{integer_of(*json.as_text()), type.scale});
    case Kind::Uuid: return Scalar::uuid(Uuid::parse(*json.as_text())->value());
    case Kind::Binary: return Scalar::bytes_of(ScalarKind::Binary, from_hex(*json.as_text()));
    case Kind::Fixed: return Scalar::bytes_of(ScalarKind::FixedBinary, from_hex(*json.as_text()), type.length);
    default: return json;
  }
}

// Our partition value in the peer's spelling: counts, unscaled decimals, hex bytes.
std::string peer_spelling(const Scalar& value) {
  // Only the count of a temporal value is kept, so its unit and timezone take no part in the
  // comparison. Each decimal width is probed in turn because the result may be narrower than the
  // 128-bit source scalar.
  if (auto temporal = value.as_temporal()) return encoded(Scalar::i64(temporal->first));
  if (auto d = value.as_d32()) return encoded(Scalar::utf8(digits_of(d->coefficient)));
  if (auto d = value.as_d64()) return encoded(Scalar::utf8(digits_of(d->coefficient)));
  if (auto d = value.as_d128()) return encoded(Scalar::utf8(digits_of(d->coefficient)));
  if (Scalar::is_bytes_kind(value.kind())) return encoded(Scalar::utf8(bytes::to_lower_hex(*value.byte_payload())));
  return encoded(value);
}

// A peer line has four tab-separated cells: transform, source type, source value and expected
// partition value, the last two as JSON. Each line goes through the same plan and value calls that
// production code uses, and a failure prints the line that caused it.
TEST(IcebergPartitionPeer, PartitionValuesEqualPyicebergTransforms) {
  const std::vector<std::string> lines = peer("transforms");
  // Without a minimum, an empty or truncated peer output would let the loop pass with little or
  // nothing compared.
  ASSERT_GE(lines.size(), 80u);
  for (const std::string& line : lines) {
    std::vector<std::string> parts;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) parts.push_back(cell);
    ASSERT_EQ(parts.size(), 4u) << line;
    auto transform = PartitionTransform::parse(parts[0]);
    auto type = IcebergPrimitive::parse(parts[1]);
    ASSERT_TRUE(transform.ok() && type.ok()) << line;
    auto dtype = types::datatype_from_primitive(*type);
    ASSERT_TRUE(dtype.ok()) << line;
    auto plan = partition::PartitionColumnPlan::of(*transform, *dtype);
    ASSERT_TRUE(plan.ok()) << line << ": " << plan.error().display();
    auto value = partition::partition_value(*plan, source_value(*type, *dtype, decoded(parts[2])));
    ASSERT_TRUE(value.ok()) << line << ": " << value.error().display();
    EXPECT_EQ(value->kind() == ScalarKind::Null, false) << line;
    // The expected cell is decoded and encoded again, so both sides come from the same JSON
    // encoder and spacing in the peer's text cannot cause a mismatch.
    EXPECT_EQ(peer_spelling(*value), encoded(decoded(parts[3]))) << line;
  }
}

}  // namespace
}  // namespace tessmar::iceberg
