/*
 * Pins down how scalars turn into single-value bytes and back, and how two encoded values are
 * ordered. Tables of labelled cases cover each direction, and an absent result is as much an
 * expectation there as a value. A further test chains the encoder and the decoder, and the last
 * one holds the ordering of raw bytes against the ordering of the decoded scalars. Small helpers
 * build byte strings and print optional bytes as hex, so expected results can be written as short
 * text. The tests share no state and may run in any order.
 */
#include "iceberg/single_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bytes/hex.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal_value.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::types {
namespace {

// Absence prints as "none", which no hex string can equal, while a present but empty encoding
// prints as "". The two outcomes therefore stay apart in a plain text comparison.
std::string hex_of(const std::optional<SmallBytes>& bytes) {
  return bytes ? bytes::to_lower_hex(bytes->as_slice()) : "none";
}

// Takes ints so that a byte such as 0xff can be listed without a narrowing error. Zero bytes are
// kept, whereas a string built from a C literal would stop at the first one.
std::string raw(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

DataType tag(DataTypeTag t) { return DataType(t); }
DataType micros_utc() { return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()); }

TEST(IcebergSingleValue, EncodesByTheDataType) {
  // Microseconds in a day, 86,400 s times 1,000,000: one past the last time of day, which is day -
  // 1.
  const std::int64_t day = 86'400'000'000;
  struct Case {
    const char* label;
    Scalar value;
    DataType dtype;
    const char* hex;
  };
  // Fixed-width numbers are little-endian: 1 as an int gives 01000000, and 1.5f (0x3fc00000) gives
  // 0000c03f. The target type decides, not the scalar's kind: an i8 fits an int column, but 2^31
  // is one past its range and an integer never becomes a boolean or a double. Times of day stop at
  // day - 1, and time and timestamp types encode in microseconds but not in the other units tried
  // here. A uuid is big-endian, so the value 1 ends in 01.
  const Case cases[] = {
      {"bool", Scalar::boolean(true), tag(DataTypeTag::Boolean), "01"},
      {"int from i8", Scalar::i8(1), tag(DataTypeTag::Int32), "01000000"},
      {"int out of range", Scalar::i64(1LL << 31), tag(DataTypeTag::Int32), "none"},
      {"long -1", Scalar::i64(-1), tag(DataTypeTag::Int64), "ffffffffffffffff"},
      {"long from u64 too big", Scalar::u64(1ULL << 63), tag(DataTypeTag::Int64), "none"},
      {"long from a date", Scalar::temporal(ScalarKind::Date32, 3, TimeUnit::Day), tag(DataTypeTag::Int64),
       "0300000000000000"},
      {"bool from int", Scalar::i32(1), tag(DataTypeTag::Boolean), "none"},
      {"date -1", Scalar::temporal(ScalarKind::Date32, -1, TimeUnit::Day), tag(DataTypeTag::Date32), "ffffffff"},
      {"time last micro", Scalar::temporal(ScalarKind::Time64, day - 1, TimeUnit::Microsecond),
       DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond), "ff5fd71d14000000"},
      {"time of a whole day", Scalar::temporal(ScalarKind::Time64, day, TimeUnit::Microsecond),
       DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond), "none"},
      {"time in nanoseconds", Scalar::i64(1), DataType::with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond), "none"},
      {"timestamptz", Scalar::i64(1), micros_utc(), "0100000000000000"},
      {"timestamp in ms", Scalar::i64(1), DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone()), "none"},
      {"float from f64", Scalar::f64(1.5), tag(DataTypeTag::Float32), "0000c03f"},
      {"float NaN", Scalar::f32(std::nanf("")), tag(DataTypeTag::Float32), "none"},
      {"double NaN", Scalar::f64(std::nan("")), tag(DataTypeTag::Float64), "none"},
      {"double from f32", Scalar::f32(0.5f), tag(DataTypeTag::Float64), "000000000000e03f"},
      {"double from int", Scalar::i64(1), tag(DataTypeTag::Float64), "none"},
      {"string", Scalar::utf8("hé"), tag(DataTypeTag::LargeUtf8StringView), "68c3a9"},
      {"string from bytes", Scalar::bytes_of(ScalarKind::Binary, "a"), tag(DataTypeTag::Utf8String), "none"},
      {"binary", Scalar::bytes_of(ScalarKind::Binary, raw({0, 255})), tag(DataTypeTag::LargeBinary), "00ff"},
      {"fixed of its width", Scalar::bytes_of(ScalarKind::Binary, "abcd"), DataType::with_width(DataTypeTag::FixedBinary, 4),
       "61626364"},
      {"fixed of 3 bytes", Scalar::bytes_of(ScalarKind::Binary, "abc"), DataType::with_width(DataTypeTag::FixedBinary, 4),
       "none"},
      {"uuid from text", Scalar::utf8("00112233-4455-6677-8899-aabbccddeeff"), tag(DataTypeTag::Uuid),
       "00112233445566778899aabbccddeeff"},
      {"uuid", Scalar::uuid(static_cast<unsigned __int128>(1)), tag(DataTypeTag::Uuid),
       "00000000000000000000000000000001"},
      {"uint32 column", Scalar::u32(1), tag(DataTypeTag::UInt32), "none"},
      {"decimal column", Scalar::i64(1), *DataType::decimal128(10, 2), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_of(value_to_bytes(c.value, c.dtype)), c.hex) << c.label;
}

// Besides the exact width, a long or a double also accepts 4 bytes, which are read as the narrower
// type and widened. The reverse does not hold: 8 bytes are no int32, even when the value would
// fit.
TEST(IcebergSingleValue, DecodesOnlyTheLengthsThatFit) {
  struct Case {
    const char* label;
    std::string bytes;
    DataType dtype;
    std::optional<Scalar> expected;
  };
  // Widening keeps the sign, so four 0xff bytes are -1 as an int64. The four bytes 01000000 read
  // as a float are its smallest denormal, hence the expected double. Decimal bytes are big-endian:
  // 058c is 1420, or 14.20 at scale 2, and ff80 is -128. 0186a0 is 100000, six digits where the
  // precision allows five, and 17 bytes are more than a 128-bit value holds.
  const Case cases[] = {
      {"int64 from 4 bytes", raw({1, 0, 0, 0}), tag(DataTypeTag::Int64), Scalar::i64(1)},
      {"int64 from 4 negative", raw({0xff, 0xff, 0xff, 0xff}), tag(DataTypeTag::Int64), Scalar::i64(-1)},
      {"int32 from 3", raw({1, 0, 0}), tag(DataTypeTag::Int32), std::nullopt},
      {"int32 from 8", raw({1, 0, 0, 0, 0, 0, 0, 0}), tag(DataTypeTag::Int32), std::nullopt},
      {"float64 from 4", raw({1, 0, 0, 0}), tag(DataTypeTag::Float64),
       Scalar::f64(static_cast<double>(std::numeric_limits<float>::denorm_min()))},
      {"float64 NaN", raw({0, 0, 0, 0, 0, 0, 0xf8, 0x7f}), tag(DataTypeTag::Float64), std::nullopt},
      {"bool 2", raw({2}), tag(DataTypeTag::Boolean), std::nullopt},
      {"bool", raw({0}), tag(DataTypeTag::Boolean), Scalar::boolean(false)},
      {"invalid utf8", raw({0xff}), tag(DataTypeTag::Utf8String), std::nullopt},
      {"uuid of 15", std::string(15, 'a'), tag(DataTypeTag::Uuid), std::nullopt},
      {"uuid of 17", std::string(17, 'a'), tag(DataTypeTag::Uuid), std::nullopt},
      {"fixed of 3", "abc", DataType::with_width(DataTypeTag::FixedBinary, 4), std::nullopt},
      // Decimals: the unscaled value, big-endian, in as few bytes as hold it.
      {"decimal", raw({1}), *DataType::decimal32(5, 0), Scalar::d32(Decimal32{1, 0})},
      {"decimal of two bytes", raw({0x05, 0x8c}), *DataType::decimal32(9, 2), Scalar::d32(Decimal32{1420, 2})},
      {"negative decimal", raw({0xff, 0x80}), *DataType::decimal64(18, 2), Scalar::d64(Decimal64{-128, 2})},
      {"decimal past its precision", raw({0x01, 0x86, 0xa0}), *DataType::decimal32(5, 0), std::nullopt},
      {"decimal of 17 bytes", std::string(17, '\x01'), *DataType::decimal128(38, 0), std::nullopt},
      {"time of the last micro", raw({0xff, 0x5f, 0xd7, 0x1d, 0x14, 0, 0, 0}),
       DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond),
       Scalar::temporal(ScalarKind::Time64, 86'400'000'000 - 1, TimeUnit::Microsecond)},
      {"time of a whole day", raw({0, 0x60, 0xd7, 0x1d, 0x14, 0, 0, 0}),
       DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond), std::nullopt},
      {"time before midnight", raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Scalar> got = value_from_bytes(c.bytes, c.dtype);
    // Presence is compared first and ends the test on a mismatch, since the comparison below
    // dereferences both sides.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(got->debug(), c.expected->debug()) << c.label;
    }
  }
}

TEST(IcebergSingleValue, WhatEncodesDecodesToTheSameValue) {
  // Values at the edges of their encodings: both integer limits, negative zero, the date
  // 0001-01-01 (719162 days before 1970-01-01), an instant before the epoch, and a uuid with its
  // top bit set. The empty string encodes to zero bytes, which must still count as a value and not
  // as none.
  const std::vector<std::pair<Scalar, DataType>> values = {
      {Scalar::boolean(true), tag(DataTypeTag::Boolean)},
      {Scalar::i32(std::numeric_limits<std::int32_t>::min()), tag(DataTypeTag::Int32)},
      {Scalar::i64(std::numeric_limits<std::int64_t>::max()), tag(DataTypeTag::Int64)},
      {Scalar::f64(-0.0), tag(DataTypeTag::Float64)},
      {Scalar::temporal(ScalarKind::Date32, -719162, TimeUnit::Day), tag(DataTypeTag::Date32)},
      {Scalar::temporal(ScalarKind::DateTime64, -5, TimeUnit::Microsecond, Timezone::utc()), micros_utc()},
      {Scalar::utf8(""), tag(DataTypeTag::Utf8String)},
      {Scalar::bytes_of(ScalarKind::Binary, std::string(40, 'z')), tag(DataTypeTag::Binary)},
      {Scalar::uuid((static_cast<unsigned __int128>(0xfedcba9876543210ULL) << 64) | 7), tag(DataTypeTag::Uuid)},
  };
  for (const auto& [value, dtype] : values) {
    const std::optional<SmallBytes> bytes = value_to_bytes(value, dtype);
    ASSERT_TRUE(bytes) << value.debug();
    const std::optional<Scalar> back = value_from_bytes(bytes->as_slice(), dtype);
    ASSERT_TRUE(back) << value.debug();
    // Checked with Scalar::compare rather than by the bytes, so what must survive the round trip
    // is the value.
    EXPECT_EQ(Scalar::compare(*back, value), std::strong_ordering::equal) << value.debug() << " " << back->debug();
  }
}

TEST(IcebergSingleValue, CompareEncoded) {
  const DataType int32 = tag(DataTypeTag::Int32);
  EXPECT_EQ(compare_encoded(raw({1, 0, 0, 0}), raw({2, 0, 0, 0}), int32), std::partial_ordering::less);
  // ffffffff is -1 and sorts before 2, although a plain byte comparison would put it after.
  EXPECT_EQ(compare_encoded(raw({0xff, 0xff, 0xff, 0xff}), raw({2, 0, 0, 0}), int32), std::partial_ordering::less);
  EXPECT_EQ(compare_encoded(raw({2, 0, 0, 0}), raw({2, 0, 0, 0}), int32), std::partial_ordering::equivalent);
  // Three bytes decode to no int32, so there is no order to give, not even by length.
  EXPECT_EQ(compare_encoded(raw({1, 0, 0, 0}), raw({2, 0, 0}), int32), std::partial_ordering::unordered);
}

TEST(IcebergSingleValue, IntegerLiterals) {
  // Held in 128 bits so that i64_min - 1 below is a real value one under the range and not a
  // signed overflow.
  const __int128 i64_min = std::numeric_limits<std::int64_t>::min();
  // An unsigned or 128-bit integer passes only if it fits: 2^63 - 1 does and 2^63 does not.
  // Temporal scalars give their raw count with no unit conversion, and an interval gives its last
  // part, here 3. Floats, decimals and booleans give none even when they hold a one.
  const std::pair<Scalar, std::optional<std::int64_t>> cases[] = {
      {Scalar::u64(1ULL << 63), std::nullopt},
      {Scalar::u64((1ULL << 63) - 1), std::numeric_limits<std::int64_t>::max()},
      {Scalar::i128(i64_min), std::numeric_limits<std::int64_t>::min()},
      {Scalar::i128(i64_min - 1), std::nullopt},
      {Scalar::u32(4'000'000'000U), 4'000'000'000LL},
      {Scalar::temporal(ScalarKind::Date32, -1, TimeUnit::Day), -1},
      {Scalar::temporal(ScalarKind::Time32, 5, TimeUnit::Millisecond), 5},
      {Scalar::interval(1, 2, 3, TimeUnit::Nanosecond), 3},
      {Scalar::f64(1.0), std::nullopt},
      {Scalar::d32(Decimal32{1, 0}), std::nullopt},
      {Scalar::boolean(true), std::nullopt},
      {Scalar(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(scalar_as_i64(value), expected) << value.debug();
  const official::Literal empty = fixed_literal("");
  // An empty input is a fixed type of width 0, not a failure: the width comes from the bytes
  // themselves.
  EXPECT_EQ(empty.type(), IcebergPrimitive::fixed(0));
  EXPECT_TRUE(empty.to_bytes().empty());
  EXPECT_EQ(fixed_literal("ab").to_bytes().as_slice(), "ab");
}

// Integer and text bounds are ordered from their bytes: the same answer as
// decoding both into scalars and comparing those, every length and fault.
TEST(IcebergSingleValue, BoundsOrderFromTheirBytesAsTheirScalarsDo) {
  // A fixed seed gives the same values on each run, so a failure can be reproduced.
  std::mt19937_64 random(11);
  // Includes invalid UTF-8 ("\xff", "z\x80"), which must come out unordered as text, and a
  // one-byte string holding zero. These strings also serve as wrong lengths for the integer types.
  const std::vector<std::string> texts = {"", "a", "ab", "b", "\xc3\xa9", "\xff", "z\x80", std::string(1, '\0')};
  // The loop variable hides the helper function of the same name, so the data type is constructed
  // directly.
  for (const DataTypeTag tag : {DataTypeTag::Int32, DataTypeTag::Date32, DataTypeTag::Int64, DataTypeTag::Utf8String}) {
    const DataType dtype(tag);
    std::vector<std::string> values = texts;
    for (int i = 0; i < 40; ++i) {
      // The random shift varies the magnitude; unshifted 64-bit numbers would nearly all be huge.
      const std::uint64_t bits = random() >> (random() % 64);
      // Even rounds keep 4 bytes and odd rounds 8, so each integer type meets its own width and
      // the other one.
      values.emplace_back(reinterpret_cast<const char*>(&bits), 4 + 4 * (i % 2));
    }
    // Every ordered pair is tried, a value with itself included: 8 texts and 40 random strings
    // give 48 x 48 = 2304 pairs per type.
    for (const std::string& a : values) {
      for (const std::string& b : values) {
        const std::optional<Scalar> x = value_from_bytes(a, dtype);
        const std::optional<Scalar> y = value_from_bytes(b, dtype);
        const std::partial_ordering expected =
            x && y ? std::partial_ordering(Scalar::compare(*x, *y)) : std::partial_ordering::unordered;
        // Prints the sizes and not the contents, as the bytes are often unprintable.
        EXPECT_EQ(compare_encoded(a, b, dtype), expected) << dtype.debug() << " " << a.size() << " " << b.size();
      }
    }
  }
}

}  // namespace
}  // namespace tessmar::iceberg::types
