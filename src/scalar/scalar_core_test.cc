/*
 * Checks how a scalar value identifies itself, stores its payload and answers typed accessors. A
 * helper builds one value per kind; the first test compares selected kinds with fixed identifiers
 * and ranks, then walks the whole kind range with it. The second test places text and bytes on
 * both sides of the inline storage limits and follows them through copies and moves. The last one
 * pins which accessors answer for which kind, what a payload counts as its length, and how doubles
 * round to half precision. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/datatype_id.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

using K = ScalarKind;

// One value of the kind, built with the kind's own constructor.
Scalar sample(ScalarKind kind) {
  const auto t = static_cast<int>(kind);
  if (Scalar::is_integer_kind(kind)) {
    switch (kind) {
      case K::I8: return Scalar::i8(1);
      case K::I16: return Scalar::i16(1);
      case K::I32: return Scalar::i32(1);
      case K::I64: return Scalar::i64(1);
      case K::U8: return Scalar::u8(1);
      case K::U16: return Scalar::u16(1);
      case K::U32: return Scalar::u32(1);
      case K::U64: return Scalar::u64(1);
      case K::I128: return Scalar::i128(1);
      // Stands for U128, the one integer kind without a case. A new integer kind without its own
      // case would also land here and then fail the kind check in the loop over all kinds.
      default: return Scalar::u128(1);
    }
  }
  switch (kind) {
    case K::Null: return Scalar();
    case K::Boolean: return Scalar::boolean(true);
    case K::F16: return Scalar::f16(1.0);
    case K::F32: return Scalar::f32(1.0f);
    case K::F64: return Scalar::f64(1.0);
    case K::D32: return Scalar::d32({1, 0});
    case K::D64: return Scalar::d64({1, 0});
    case K::D128: return Scalar::d128({1, 0});
    case K::D256: return Scalar::d256({Int256(1), 0});
    case K::Interval: return Scalar::interval(1, 2, 3, TimeUnit::MonthDayNano);
    case K::Side: return Scalar::side(1);
    case K::Uuid: return Scalar::uuid(42);
    case K::Version: return Scalar::version(1, 2, 3);
    case K::Timezone: return Scalar::timezone(Timezone::utc());
    case K::Map: return *Scalar::map_from_pairs({});
    case K::SortedMap: return *Scalar::sorted_map_from_pairs({});
    case K::Struct: return *Scalar::struct_from_pairs({});
    // The explicit lengths keep the NUL bytes. Built from the bare literals, the first string
    // would stop after one byte and the second would be empty.
    case K::Variant: return Scalar::variant(std::string("\x11\x00\x00", 3), std::string("\x00", 1));
    default: break;
  }
  // The range test depends on the date, time, date-time and duration kinds being adjacent in the
  // enum, from Date32 to Duration64.
  if (kind >= K::Date32 && kind <= K::Duration64) return Scalar::temporal(kind, 1, TimeUnit::Second);
  if (Scalar::is_sequence_kind(kind)) return Scalar::sequence(kind, {});
  if (Scalar::is_bytes_kind(kind) || kind == K::Geometry || kind == K::Geography) {
    return Scalar::bytes_of(kind, "ab", 2);
  }
  // The remaining kinds hold text. Their kind numbers have two digits, so the text exactly fills
  // the width of 4: Utf8 is number 27 and gives "ab27".
  return Scalar::text_of(kind, "ab" + std::to_string(t), 4);
}

TEST(ScalarKindTest, TableOfKinds) {
  // Checked at compile time, so a member that changes the size of a scalar stops the build rather
  // than failing a run.
  static_assert(sizeof(Scalar) == 40);
  struct Row {
    K kind;
    std::string_view name;
    std::uint8_t id;
    // Shared within a family, not unique: i128 and u128 both have 2, and the text kinds listed
    // here have 5.
    std::uint8_t rank;
  };
  // Spot rows where tag, identifier and name orders part ways.
  const Row rows[] = {
      {K::Null, "null", 0x00, 0},         {K::Boolean, "boolean", 0x09, 1},
      {K::I128, "i128", 0x15, 2},         {K::U128, "u128", 0x1d, 2},
      {K::F16, "f16", 0x21, 3},           {K::D256, "d256", 0x2c, 4},
      {K::Date32, "date32", 0x32, 7},     {K::Time64, "time64", 0x35, 8},
      {K::DateTime64, "datetime64", 0x31, 9}, {K::Duration32, "duration32", 0x36, 10},
      {K::Interval, "interval", 0x38, 16},  {K::Utf8, "string", 0x51, 5},
      {K::SizedUtf8, "sized_utf8", 0x56, 5}, {K::SizedCp1252, "sized_cp1252", 0x62, 5},
      {K::Country, "country", 0x71, 18},  {K::Side, "side", 0x75, 18},
      {K::Bloomberg, "bloomberg", 0x7b, 18}, {K::Uuid, "uuid", 0x81, 17},
      {K::Version, "version", 0x63, 19},  {K::Url, "url", 0x64, 20},
      {K::Urn, "urn", 0x65, 25},          {K::Timezone, "timezone", 0x66, 21},
      {K::MimeType, "mimetype", 0x67, 22}, {K::MediaType, "mediatype", 0x68, 23},
      {K::Binary, "bytes", 0x41, 6},      {K::SizedBinary, "sized_binary", 0x46, 6},
      {K::Geometry, "geometry", 0xb1, 14}, {K::Geography, "geography", 0xb2, 14},
      {K::Serie, "serie", 0x91, 11},      {K::SerieView, "serie_view", 0x93, 11},
      {K::LargeSerie, "large_serie", 0x92, 11}, {K::Map, "map", 0x97, 12},
      {K::SortedMap, "sorted_map", 0x98, 12}, {K::Struct, "struct", 0x96, 13},
      {K::Variant, "variant", 0x9c, 26},  {K::Figi, "figi", 0x7c, 18},
      {K::Unit, "unit", 0x7d, 18},
  };
  for (const Row& row : rows) {
    const Scalar value = sample(row.kind);
    EXPECT_EQ(value.kind(), row.kind) << row.name;
    EXPECT_EQ(value.type_name(), row.name);
    EXPECT_EQ(value.datatype_id().value(), row.id) << row.name;
    EXPECT_EQ(value.value_rank(), row.rank) << row.name;
  }
  // Every kind builds as itself, and the text and byte kinds other than
  // "string" and "bytes" are named by their data type keyword.
  for (std::size_t t = 0; t < kScalarKindCount; ++t) {
    // The cast requires kinds to be numbered from 0 without gaps up to kScalarKindCount.
    const auto kind = static_cast<K>(t);
    const Scalar value = sample(kind);
    EXPECT_EQ(value.kind(), kind) << t;
    // Tested in both directions: Null must have identifier 0, and no other kind may.
    EXPECT_EQ(value.datatype_id().value() == 0, kind == K::Null) << t;
    EXPECT_FALSE(value.datatype_id().name().empty()) << t;
    // The ranks have two gaps, 15 and 24, which no kind may occupy.
    EXPECT_NE(value.value_rank(), 15);
    EXPECT_NE(value.value_rank(), 24);
    if ((Scalar::is_text_kind(kind) && kind != K::Utf8) || (Scalar::is_bytes_kind(kind) && kind != K::Binary)) {
      EXPECT_EQ(value.type_name(), value.datatype_id().name());
    }
    const Scalar copy = value;  // NOLINT: the copy is the point
    EXPECT_EQ(Scalar::compare(copy, value), std::strong_ordering::equal) << value.type_name();
  }
}

TEST(ScalarKindTest, TextsAndBytesAcrossTheInlineLimits) {
  // Text stays inline up to 23 bytes. The longer string ends in a different letter, so losing or
  // misreading its last byte shows.
  const std::string t23(23, 'x');
  const std::string t24 = std::string(23, 'x') + "y";
  for (const std::string& text : {t23, t24}) {
    for (K kind : {K::Utf8, K::FixedAscii, K::LargeCp1252View}) {
      const Scalar value = Scalar::text_of(kind, text, 30);
      EXPECT_EQ(value.is_inline(), text.size() <= 23);
      EXPECT_EQ(*value.as_text(), text);
      EXPECT_EQ(*value.as_bytes(), text);
      EXPECT_EQ(*value.as_text_bytes(), text);
      EXPECT_EQ(value.payload_len(), text.size());
      // The width passed in is kept by the fixed kind alone; the other two kinds here accept the
      // 30 and report 0.
      EXPECT_EQ(value.width(), kind == K::FixedAscii ? 30u : 0u);
      const Scalar copy = value;
      EXPECT_EQ(*copy.as_text(), text);
      if (!value.is_inline()) {
        // Beyond the inline limit a copy shares the buffer, so both data pointers must match.
        // Inline text is left out because each scalar holds its own bytes.
        EXPECT_EQ(copy.as_text()->data(), value.as_text()->data());
      }
      EXPECT_EQ(Scalar::static_text_of(kind, text, 30), value);
    }
    // The 23 and 24 letters come back unchanged, so text_of does not check the form of an
    // identifier. Such a code reads as text but not as bytes, while as_text_bytes answers for it
    // too.
    const Scalar code = Scalar::text_of(K::Isin, text);
    EXPECT_EQ(*code.as_text(), text);
    EXPECT_FALSE(code.as_bytes());
    EXPECT_EQ(*code.as_text_bytes(), text);
  }
  // Bytes stay inline up to 30, seven more than text. Content made of NULs shows that the length
  // is carried and not found by searching for a terminator.
  const std::string b30(30, '\0');
  const std::string b31 = std::string(30, '\0') + "\xff";
  for (const std::string& bytes : {b30, b31}) {
    for (K kind : {K::Binary, K::FixedBinary, K::LargeBinaryView}) {
      Scalar value = Scalar::bytes_of(kind, bytes, 31);
      EXPECT_EQ(value.is_inline(), bytes.size() <= 30);
      EXPECT_EQ(*value.as_bytes(), bytes);
      EXPECT_EQ(*value.as_text_bytes(), bytes);
      EXPECT_FALSE(value.as_text());
      EXPECT_EQ(value.payload_len(), bytes.size());
      const Scalar copy = value;
      if (!value.is_inline()) {
        EXPECT_EQ(copy.as_bytes()->data(), value.as_bytes()->data());
      }
      // The copy was taken before the move and must still read correctly afterwards, whether it
      // shares a buffer or holds its bytes inline. The moved-from value is not read again.
      const Scalar moved = std::move(value);
      EXPECT_EQ(*moved.as_bytes(), bytes);
      EXPECT_EQ(*copy.as_bytes(), bytes);
    }
    EXPECT_EQ(*Scalar::bytes_of(K::Geography, bytes).as_wkb(), bytes);
  }
}

TEST(ScalarKindTest, AccessorsByKind) {
  const Scalar buy = Scalar::side(1);
  EXPECT_EQ(*buy.as_text(), "BUY");
  EXPECT_FALSE(buy.as_bytes());
  EXPECT_EQ(*buy.as_text_bytes(), "BUY");
  EXPECT_FALSE(Scalar::uuid(1).as_text());
  EXPECT_FALSE(Scalar::text_of(K::Url, "https://x").as_text());
  EXPECT_FALSE(Scalar::text_of(K::MimeType, "text/plain").as_text());
  EXPECT_EQ(Scalar().payload_len(), 0u);
  EXPECT_EQ(Scalar::boolean(true).payload_len(), 16u);
  EXPECT_EQ(Scalar::uuid(7).payload_len(), 16u);
  EXPECT_EQ(Scalar::utf8("abc").payload_len(), 3u);
  EXPECT_EQ(Scalar::map_from_pairs({})->payload_len(), 16u);
  // 19 is the 16 that an empty map also reports, plus 1 byte for the name "a" and 2 for "xy".
  EXPECT_EQ(Scalar::struct_from_pairs({{"a", Scalar::utf8("xy")}})->payload_len(), 19u);
  EXPECT_EQ(*Scalar::i128(-5).as_signed(), -5);
  // A negative value has no unsigned reading. integer_text in the debug code tries as_signed first
  // and dereferences as_unsigned otherwise, so every integer must answer at least one of them.
  EXPECT_FALSE(Scalar::i128(-5).as_unsigned());
  EXPECT_EQ(*Scalar::u128(~Scalar::UInt128{0}).as_unsigned(), ~Scalar::UInt128{0});
  // The largest u64 does not fit, so the accessor comes back empty instead of wrapping to -1.
  EXPECT_FALSE(Scalar::u64(UINT64_MAX).as_i64());
  EXPECT_EQ(Scalar::d256({Int256::min(), -128}).as_d256()->coefficient, Int256::min());
  EXPECT_EQ(Scalar::d32({-7, 3}).as_d32()->scale, 3);
  EXPECT_EQ(Scalar::temporal(K::DateTime64, 5, TimeUnit::Millisecond, Timezone::utc()).as_timezone()->id(),
            Timezone::kUtcId);
  // A date drops the zone it is given and reads back as naive, unlike the date-time above.
  EXPECT_TRUE(Scalar::temporal(K::Date32, 5, TimeUnit::Day, Timezone::utc()).as_timezone()->is_naive());
  // f16 rounds once from the double: 1 + 2^-11 + 2^-40 lies just above the
  // halfway point and goes up, where rounding through float would tie to even.
  // Bits as numpy.float16 gives them, double-rounding traps among them.
  const std::pair<double, std::uint16_t> rounds[] = {
      {1.0 + 0x1p-11 + 0x1p-40, 0x3C01}, {1.0 + 0x1p-11, 0x3C00}, {65520.0, 0x7C00}, {65519.99, 0x7BFF},
      {0x1p-25, 0x0000}, {0x1p-25 + 0x1p-60, 0x0001}, {0x1p-24 * 1.5, 0x0002}, {-0.0, 0x8000},
      {0.1, 0x2E66}, {1e-8, 0x0000}, {2049.0000001, 0x6801}, {2050.9999999999, 0x6801},
  };
  // 65520 is halfway between the largest finite half, 65504, and 65536, so the tie goes to
  // infinity, 0x7C00. 2050.9999999999 lies just below the halfway point 2051 and goes down to
  // 2050, 0x6801; a float would first make it 2051, and the tie would then give 2052.
  for (const auto& [value, bits] : rounds) {
    EXPECT_EQ(*Scalar::f16(value).as_f16_bits(), bits) << value;
  }
  EXPECT_EQ(*Scalar::f16_bits(0x3C01).as_f64(), 1.0 + 0x1p-10);
}

}  // namespace
}  // namespace tessmar
