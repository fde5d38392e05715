/*
 * Checks both conversions with one table for each direction. Every outcome, a type or an error, is
 * first turned into text by answer, so accepted and refused inputs sit in the same table and the
 * error wording is pinned along with the mapping. The second test ends with a round trip that
 * loses its time zone and with the scale error.
 */
#include "iceberg/types.h"

#include <gtest/gtest.h>

#include <string>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"

namespace tessmar::iceberg::types {
namespace types_test {

using Kind = IcebergPrimitive::Kind;

// Reads the error only when there is no value, so a failing row prints the unexpected outcome
// instead of dereferencing an empty result.
std::string answer(const Result<DataType>& dtype) { return dtype.ok() ? dtype->display() : dtype.error().display(); }
// Goes through primitive_type_text, so the tables also cover the canonical spelling of the Iceberg
// types.
std::string answer(const Result<IcebergPrimitive>& type) {
  return type.ok() ? primitive_type_text(*type) : type.error().display();
}

// Start of the general refusal, up to the type's own text. Joined with that text and kWidens, it
// must equal the message built in types.cc byte for byte.
const std::string kRefused =
    "invalid iceberg datatype: expected a datatype Iceberg can express (boolean, int, long, float, double, decimal, "
    "date, time, timestamp, timestamptz, timestamp_ns, timestamptz_ns, string, uuid, fixed, binary, unknown, variant), "
    "got ";
const std::string kWidens = "; into_scheme_compat(&Scheme::ICEBERG) widens the ones that widen losslessly";

// The decimal rows sit on both sides of the storage limits: 9 and 10 digits, then 38 and 39. Fixed
// width 0 is the one row that expects an error.
TEST(IcebergTypes, FromIcebergPicksTheNarrowestDecimalAndChecksFixedWidths) {
  // The dtype member holds either the display text of the expected type or the full error message.
  const struct {
    IcebergPrimitive type;
    std::string dtype;
  } cases[] = {
      {IcebergPrimitive::decimal(9, 2), DataType::decimal32(9, 2)->display()},
      {IcebergPrimitive::decimal(10, 2), DataType::decimal64(10, 2)->display()},
      {IcebergPrimitive::decimal(38, 0), DataType::decimal128(38, 0)->display()},
      {IcebergPrimitive::decimal(39, 0), DataType::decimal256(39, 0)->display()},
      {IcebergPrimitive::fixed(16), DataType::with_width(DataTypeTag::FixedBinary, 16).display()},
      {IcebergPrimitive::fixed(0), "invalid bytes datatype: expected a width of at least one byte, got 0"},
      {IcebergPrimitive::of(Kind::Unknown), DataType(DataTypeTag::Null).display()},
      {IcebergPrimitive::of(Kind::Variant), DataType(DataTypeTag::Variant).display()},
      {IcebergPrimitive::of(Kind::Timestamptz),
       DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()).display()},
      {IcebergPrimitive::of(Kind::TimestampNs),
       DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::naive()).display()},
      {IcebergPrimitive::of(Kind::Time), DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond).display()},
  };
  // Streams the Iceberg type so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(answer(datatype_from_primitive(c.type)), c.dtype) << primitive_type_text(c.type);
}

// Takes samples from each group of the mapping, then the near misses that must be refused.
TEST(IcebergTypes, ToIcebergNamesEachExpressibleTypeAndRefusesTheRest) {
  // A zone other than UTC, used in the table and again for the round trip after it.
  const DataType offset = DataType::datetime64_unchecked(TimeUnit::Microsecond, *Timezone::fixed_offset(90));
  // This and nanos_time have tags the conversion knows but units it does not take, so they test
  // the break out of a matched case, not the default branch.
  const DataType millis = DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone::naive());
  const DataType nanos_time = DataType::with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond);
  // Built as decimal256, which has no case in the conversion, so the general refusal is expected
  // and not the one about scale.
  const DataType wide = *DataType::decimal256(40, 2);
  const struct {
    DataType dtype;
    std::string type;
  } cases[] = {
      {DataType(DataTypeTag::Null), "unknown"},
      {DataType(DataTypeTag::Variant), "variant"},
      {*DataType::decimal128(38, 3), "decimal(38, 3)"},
      {*DataType::decimal32(5, 0), "decimal(5, 0)"},
      {DataType::with_width(DataTypeTag::FixedBinary, 16), "fixed[16]"},
      {DataType(DataTypeTag::LargeBinaryView), "binary"},
      {DataType(DataTypeTag::AsciiStringView), "string"},
      {DataType(DataTypeTag::Ccy), "string"},
      {DataType(DataTypeTag::Urn), "string"},
      {DataType(DataTypeTag::Uuid), "uuid"},
      {offset, "timestamptz"},
      {DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()), "timestamptz_ns"},
      {*DataType::decimal128(38, -1),
       "invalid iceberg datatype: expected a decimal scale of 0 or more (Iceberg spells no negative scale), got "
       "decimal(38, -1)"},
      {wide, kRefused + wide.display() + kWidens},
      {millis, kRefused + millis.display() + kWidens},
      {nanos_time, kRefused + nanos_time.display() + kWidens},
      {DataType(DataTypeTag::Int16), kRefused + DataType(DataTypeTag::Int16).display() + kWidens},
      {DataType(DataTypeTag::Cp1252String), kRefused + DataType(DataTypeTag::Cp1252String).display() + kWidens},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(primitive_from_datatype(c.dtype)), c.type) << c.dtype.display();

  // A zone does not come back: any zone is timestamptz, read back in UTC.
  auto back = datatype_from_primitive(*primitive_from_datatype(offset));
  // Stops the test before the next line dereferences a result that holds an error.
  ASSERT_TRUE(back.ok());
  // Compares the types themselves and not their text: the fixed offset went in and UTC comes out.
  EXPECT_EQ(*back, DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()));
  // 128 is one past the largest signed 8-bit value. The byte position is a constant 0, because the
  // function receives a number and no source text.
  EXPECT_EQ(decimal_scale_error(128).display(),
            "invalid iceberg type expression at byte 0: expected a decimal scale that fits 8 bits, got 128");
}

}  // namespace types_test
}  // namespace tessmar::iceberg::types
