/*
 * Pins down how Scalar values compare, hash and lose entries, using small builder helpers and one
 * corpus of mixed values. Comparison and hashing are tested as a pair, by collecting the raw bytes
 * a value feeds to a hash sink and expecting equal values to feed equal bytes. The corpus test
 * runs compare over every pair and checks triples, to show a total order that the bytes follow.
 * The byte tests fix the layout itself, so a change that hits both sides alike still shows. The
 * last tests cover duplicate keys, removal and shared holders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datatype/hash_sink.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {
namespace scalar_order_test {

using K = ScalarKind;
using std::strong_ordering;

// Returns the bytes fed to the sink rather than a digest, so two results match only if the values
// fed the same bytes; no digest collision can hide a difference.
std::string hash_bytes(const Scalar& value) {
  ByteCollector sink;
  value.hash(sink);
  return sink.bytes();
}

// The loop variable is unsigned on purpose: a signed byte such as 0xf8 would shift to a negative
// index, while here it gives 15 and 8, the digits "f8".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Dereferences the result unchecked, so callers must pass pairs without a repeated name; the map
// helper below has the same rule for keys.
Scalar record(std::vector<std::pair<SmallString, Scalar>> pairs) { return *Scalar::struct_from_pairs(std::move(pairs)); }
Scalar map(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
Scalar dt(std::int64_t count, TimeUnit unit, Timezone zone = Timezone()) {
  return Scalar::temporal(K::DateTime64, count, unit, zone);
}

TEST(ScalarOrderTest, Extremes) {
  // Sits so close to the 256-bit limit that scaling it up by 10^30, to meet a decimal of scale 30,
  // cannot fit. The two rows that use it need an answer reached without that multiplication.
  const Int256 near_max = *Int256::checked_sub(Int256::max(), Int256(5));
  struct Case {
    Scalar a;
    Scalar b;
    strong_ordering want;
  };
  // A NaN with the sign bit set. The rows below expect it to equal a positive half-precision NaN
  // and to sort above infinity, so neither sign nor width counts.
  const double nan_negative = -std::numeric_limits<double>::quiet_NaN();
  // Different families sort by rank before value, so integer 1 is below float 0.5, and 1e300 is
  // below decimal -1. Within a family the value decides across widths: decimal {100, 2} is 1.00
  // and equals {1, 0}. Date, time and datetime classes are also settled before the count, hence a
  // huge Date64 is below a zero Time32. Datetimes of 5 s and 5000 ms are equal until one has a UTC
  // zone. Text compares by unsigned bytes, which puts 0xc3 above "z".
  const Case cases[] = {
      {Scalar::i8(-1), Scalar::u64(0), strong_ordering::less},
      {Scalar::i64(-5), Scalar::i128(-5), strong_ordering::equal},
      {Scalar::u128(~Scalar::UInt128{0}), Scalar::i128(~(Scalar::Int128{1} << 127)), strong_ordering::greater},
      {Scalar::i8(-128), Scalar::i16(-127), strong_ordering::less},
      {Scalar::i128(Scalar::Int128{1} << 127), Scalar::i8(-128), strong_ordering::less},
      {Scalar::i8(1), Scalar::f64(0.5), strong_ordering::less},
      {Scalar::f64(1e300), Scalar::d32({-1, 0}), strong_ordering::less},
      {Scalar::d256({Int256::max(), 0}), Scalar::utf8(""), strong_ordering::less},
      {Scalar::f32(1.5f), Scalar::f64(1.5), strong_ordering::equal},
      {Scalar::f16(1.0), Scalar::f64(1.0), strong_ordering::equal},
      {Scalar::f64(-0.0), Scalar::f64(0.0), strong_ordering::less},
      {Scalar::f64(nan_negative), Scalar::f16_bits(0x7E00), strong_ordering::equal},
      {Scalar::f64(nan_negative), Scalar::f64(INFINITY), strong_ordering::greater},
      {Scalar::d32({10, 1}), Scalar::d128({1, 0}), strong_ordering::equal},
      {Scalar::d64({100, 2}), Scalar::d32({1, 0}), strong_ordering::equal},
      {Scalar::d64({0, 5}), Scalar::d256({Int256(0), -3}), strong_ordering::equal},
      {Scalar::d256({Int256(1), -2}), Scalar::d32({100, 0}), strong_ordering::equal},
      {Scalar::d256({near_max, 0}), Scalar::d32({1, 30}), strong_ordering::greater},
      {Scalar::d256({*near_max.checked_neg(), 0}), Scalar::d32({-1, 30}), strong_ordering::less},
      {Scalar::d32({-15, 1}), Scalar::d32({-2, 0}), strong_ordering::greater},
      {Scalar::temporal(K::Date32, 1, TimeUnit::Day), Scalar::temporal(K::Date64, 86400000, TimeUnit::Millisecond),
       strong_ordering::equal},
      {Scalar::temporal(K::Date64, 1LL << 60, TimeUnit::Millisecond), Scalar::temporal(K::Time32, 0, TimeUnit::Second),
       strong_ordering::less},
      {dt(5, TimeUnit::Second), dt(5000, TimeUnit::Millisecond, Timezone::utc()), strong_ordering::less},
      {dt(5, TimeUnit::Second), dt(5000, TimeUnit::Millisecond), strong_ordering::equal},
      {Scalar::utf8("abc"), Scalar::text_of(K::Ascii, "abc"), strong_ordering::equal},
      {Scalar::utf8("abc"), Scalar::text_of(K::FixedUtf8, "abc", 9), strong_ordering::equal},
      {Scalar::utf8("ab"), Scalar::utf8("abc"), strong_ordering::less},
      {Scalar::utf8("b"), Scalar::utf8("abc"), strong_ordering::greater},
      {Scalar::utf8("\xc3\xa9"), Scalar::utf8("z"), strong_ordering::greater},
      {Scalar::bytes_of(K::Binary, "abc"), Scalar::utf8("zzzz"), strong_ordering::greater},
      {Scalar::text_of(K::Country, "ZZ"), Scalar::text_of(K::Ccy, "AAA"), strong_ordering::less},
      {Scalar::side(1), Scalar::side(2), strong_ordering::less},
      {Scalar::text_of(K::Figi, "A"), Scalar::text_of(K::Bloomberg, "Z"), strong_ordering::greater},
      {Scalar::version(1, 2, 3), Scalar::version(1, 10, 0), strong_ordering::less},
      {map({{Scalar::utf8("a"), Scalar::i8(1)}}), *Scalar::sorted_map_from_pairs({{Scalar::utf8("a"), Scalar::i64(1)}}),
       strong_ordering::equal},
      {Scalar::serie({Scalar::i8(1)}), Scalar::sequence(K::LargeSerie, {Scalar::u64(1)}), strong_ordering::equal},
      {Scalar::bytes_of(K::Geometry, "\x01\x02"), Scalar::bytes_of(K::Geography, "\x01\x02"), strong_ordering::equal},
      {record({{"a", Scalar::i8(1)}}), record({{"a", Scalar::i8(1)}, {"b", Scalar::i8(0)}}), strong_ordering::less},
      {record({{"b", Scalar::i8(0)}}), record({{"a", Scalar::i8(5)}}), strong_ordering::greater},
      {Scalar(), Scalar(), strong_ordering::equal},
      {Scalar(), Scalar::boolean(false), strong_ordering::less},
      {Scalar::boolean(false), Scalar::boolean(true), strong_ordering::less},
      {Scalar::interval(1, 0, 0, TimeUnit::YearMonth), Scalar::interval(1, 0, 0, TimeUnit::DayTime), strong_ordering::less},
      {Scalar::timezone(Timezone::naive()), Scalar::timezone(Timezone::utc()), strong_ordering::less},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Scalar::compare(c.a, c.b), c.want) << "row " << row;
    // Swapping the operands must flip the answer; comparing 0 with the wanted ordering turns less
    // into greater and leaves equal alone.
    EXPECT_EQ(Scalar::compare(c.b, c.a), 0 <=> c.want) << "row " << row;
    // Equal rows must also hash alike, whatever their widths or kinds. Unequal rows are not
    // checked for differing hashes here; the corpus test does that.
    if (c.want == 0) {
      EXPECT_EQ(hash_bytes(c.a), hash_bytes(c.b)) << "row " << row;
    }
    ++row;
  }
}

TEST(ScalarOrderTest, DecimalsSortLikePythonDecimals) {
  // (coefficient, scale) in mixed widths; the expected order is that of
  // sorted(Decimal(c).scaleb(-s)) in Python, ties kept in input order.
  const std::pair<std::int64_t, int> raw[] = {{15, 1},  {150, 2},  {-15, 1},   {1, 30}, {-1, 30}, {0, 5},  {100, -2},
                                              {10001, 4}, {1, 0}, {99999, 5}, {-100, -2}, {0, 0},  {-7, -3}, {2, 1}};
  // Keeps the input position beside the value, since 1.5 and 1.50 compare equal and could not be
  // told apart after the sort.
  std::vector<std::pair<Scalar, std::size_t>> values;
  for (std::size_t i = 0; i < std::size(raw); ++i) {
    const auto [c, scale] = raw[i];
    const auto s8 = static_cast<std::int8_t>(scale);
    // The position modulo 3 picks the width, so neighbours differ in type: 15 at scale 1 becomes a
    // d64 and its equal, 150 at scale 2, a d128.
    Scalar v = i % 3 == 0   ? Scalar::d64({c, s8})
               : i % 3 == 1 ? Scalar::d128({c, s8})
                            : Scalar::d256({Int256(c), s8});
    values.emplace_back(std::move(v), i);
  }
  // 12345678901234567890 at scale 10, past the 64-bit range.
  values[11].first = Scalar::d128({static_cast<Scalar::Int128>(12345678901234567890ull), 10});
  // The sort has to be stable: entries 0 and 1 tie at 1.5, and the expected list names them in
  // input order.
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& x, const auto& y) { return Scalar::compare(x.first, y.first) < 0; });
  // Input positions from smallest to largest: 10 is -10000, 12 is -7000, 2 is -1.5, 4 is -1e-30,
  // then zero at 5 and 1e-30 at 3. Position 11 comes last because its value was replaced above by
  // 1234567890.123456789, which exceeds the 10000 at 6.
  const std::size_t want[] = {10, 12, 2, 4, 5, 3, 13, 9, 8, 7, 0, 1, 6, 11};
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(values[i].second, want[i]) << i;
}

// About 150 values across every family, with near-equal pairs in each.
std::vector<Scalar> corpus() {
  std::vector<Scalar> out;
  out.push_back(Scalar());
  out.push_back(Scalar::boolean(false));
  out.push_back(Scalar::boolean(true));
  // The values straddle the signed and unsigned 8-bit limits, and each goes in at several widths
  // to create equal pairs. For example, 1 gets four entries and -129 only the two wide ones.
  for (std::int64_t v : {-129, -128, -1, 0, 1, 127, 128, 255, 256}) {
    out.push_back(Scalar::i64(v));
    out.push_back(Scalar::i128(v));
    // The range guards here and on the next line keep the casts exact. Without them -1 would enter
    // as 65535 and 128 as -128, which are different numbers and not equal twins.
    if (v >= 0) out.push_back(Scalar::u16(static_cast<std::uint16_t>(v)));
    if (v >= -128 && v <= 127) out.push_back(Scalar::i8(static_cast<std::int8_t>(v)));
  }
  // The largest unsigned and the smallest signed 128-bit values; neither fits the other's type, so
  // a comparison by plain cast would go wrong.
  out.push_back(Scalar::u128(~Scalar::UInt128{0}));
  out.push_back(Scalar::i128(Scalar::Int128{1} << 127));
  // The finite values fit half precision exactly, 65504 being its largest, so the three widths
  // hold the same number. The list type is spelled out because INFINITY and NAN are floats, and a
  // list mixing them with doubles has no deducible type.
  for (double v : std::initializer_list<double>{-INFINITY, -1.5, -0.0, 0.0, 1.0, 1.5, 65504.0, INFINITY, NAN}) {
    out.push_back(Scalar::f64(v));
    out.push_back(Scalar::f32(static_cast<float>(v)));
    out.push_back(Scalar::f16(v));
  }
  // Contains equal values at different scales: zero at 0 and 5, one as {1, 0} and {10, 1}, and 1.5
  // as {15, 1} and {150, 2}.
  for (auto [c, s] : std::initializer_list<std::pair<int, int>>{{0, 0}, {0, 5}, {1, 0}, {10, 1}, {100, -2}, {15, 1}, {150, 2}, {-15, 1}, {1, 30}}) {
    out.push_back(Scalar::d32({c, static_cast<std::int8_t>(s)}));
    out.push_back(Scalar::d256({Int256(c), static_cast<std::int8_t>(s)}));
  }
  out.push_back(Scalar::d256({Int256::max(), 0}));
  // The lowest coefficient with the lowest scale an int8 holds, a magnitude far beyond 256 bits
  // once written out.
  out.push_back(Scalar::d256({Int256::min(), -128}));
  // The same content enters as text and as binary. The leading hash byte, 5 for text and 6 for
  // binary, has to keep "a" the string apart from "a" the bytes.
  for (const char* t : {"", "a", "ab", "abc", "b", "\xc3\xa9", "xxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
    out.push_back(Scalar::utf8(t));
    out.push_back(Scalar::text_of(K::SizedAscii, t, 40));
    out.push_back(Scalar::bytes_of(K::Binary, t));
    out.push_back(Scalar::bytes_of(K::FixedBinary, t, 40));
  }
  // Crosses the kinds with units regardless of whether they usually go together, so unit
  // conversion and the separate year-month counting are both exercised.
  for (TimeUnit u : {TimeUnit::Day, TimeUnit::Second, TimeUnit::Millisecond, TimeUnit::Nanosecond, TimeUnit::YearMonth}) {
    out.push_back(Scalar::temporal(K::Date32, 1, u));
    out.push_back(Scalar::temporal(K::Time64, 86400, u));
    out.push_back(Scalar::temporal(K::Duration64, -1, u));
    out.push_back(dt(1000, u, Timezone::utc()));
    out.push_back(dt(1000, u));
  }
  // Equal to the Date32 of one day pushed in the loop above, but held in milliseconds.
  out.push_back(Scalar::temporal(K::Date64, 86400000, TimeUnit::Millisecond));
  out.push_back(Scalar::interval(0, 0, 0, TimeUnit::DayTime));
  out.push_back(Scalar::interval(-1, 5, 7, TimeUnit::MonthDayNano));
  for (std::uint8_t code : {0, 1, 2}) out.push_back(Scalar::side(code));
  // The same two letters under two code kinds; the kind must separate them in both the order and
  // the hash.
  out.push_back(Scalar::text_of(K::Country, "US"));
  out.push_back(Scalar::text_of(K::Ccy, "US"));
  out.push_back(Scalar::text_of(K::Unit, "kg"));
  out.push_back(Scalar::uuid(0));
  out.push_back(Scalar::uuid(~Scalar::UInt128{0}));
  out.push_back(Scalar::version(1, 2, 3));
  out.push_back(Scalar::version(1, 10, 0));
  out.push_back(Scalar::timezone(Timezone::utc()));
  out.push_back(Scalar::timezone(*Timezone::parse("+05:30")));
  out.push_back(Scalar::text_of(K::Url, "https://a"));
  out.push_back(Scalar::text_of(K::Urn, "urn:a"));
  out.push_back(Scalar::text_of(K::MimeType, "text/plain"));
  out.push_back(Scalar::bytes_of(K::Geometry, "\x01\x01"));
  out.push_back(Scalar::bytes_of(K::Geography, "\x01"));
  out.push_back(Scalar::serie({}));
  out.push_back(Scalar::serie({Scalar::i8(1), Scalar::utf8("x")}));
  // Equal to the sequence before it although the sequence kind, the integer width and the text
  // kind all differ.
  out.push_back(Scalar::sequence(K::SerieView, {Scalar::i64(1), Scalar::text_of(K::Ascii, "x")}));
  out.push_back(Scalar::serie({Scalar::i8(1)}));
  out.push_back(map({}));
  // These three maps vary entry order, map kind and integer width. The corpus test only asks that
  // compare and the hash give the same verdict on them.
  out.push_back(map({{Scalar::utf8("a"), Scalar::i8(1)}, {Scalar::utf8("b"), Scalar()}}));
  out.push_back(map({{Scalar::utf8("b"), Scalar()}, {Scalar::utf8("a"), Scalar::i8(1)}}));
  out.push_back(*Scalar::sorted_map_from_pairs({{Scalar::utf8("a"), Scalar::u8(1)}, {Scalar::utf8("b"), Scalar()}}));
  out.push_back(record({}));
  out.push_back(record({{"a", Scalar::i8(1)}, {"b", Scalar::utf8("x")}}));
  // Equal to the record before it: fields are held in name order, so the order they were given in
  // has no effect.
  out.push_back(record({{"b", Scalar::text_of(K::Ascii, "x")}, {"a", Scalar::u32(1)}}));
  out.push_back(Scalar::variant("\x11\x00\x00", std::string(1, '\0')));
  out.push_back(Scalar::variant("\x11\x00\x00", "\x0c\x01"));
  return out;
}

TEST(ScalarOrderTest, CorpusIsATotalOrderThatHashingAgreesWith) {
  const std::vector<Scalar> values = corpus();
  // A floor on the size, so that trimming the corpus cannot quietly weaken the test. At 140 values
  // the loops below already visit 2,744,000 triples.
  ASSERT_GE(values.size(), 140u);
  const std::size_t n = values.size();
  // The fill value is required because strong_ordering has no default constructor; the first loop
  // overwrites every cell.
  std::vector<std::vector<strong_ordering>> order(n, std::vector<strong_ordering>(n, strong_ordering::equal));
  std::vector<std::string> hashes;
  for (const Scalar& v : values) hashes.push_back(hash_bytes(v));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Storing the answers keeps the number of compare calls quadratic; the triple loop further
      // down then reads only the table.
      order[i][j] = Scalar::compare(values[i], values[j]);
      if (i == j) {
        EXPECT_EQ(order[i][j], strong_ordering::equal) << i;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      ASSERT_EQ(order[i][j], 0 <=> order[j][i]) << i << " " << j;
      // Holds in both directions: equal values feed equal bytes, and unequal values must feed
      // different ones, which is more than a hash table would need.
      ASSERT_EQ(order[i][j] == 0, hashes[i] == hashes[j]) << values[i].type_name() << " " << values[j].type_name() << " " << i << " " << j;
      for (std::size_t k = 0; k < n; ++k) {
        // Checking transitivity with "at most" is enough for the strict case too. If i were below
        // j, j at most k, yet i equal to k, the triple j, k, i would fail.
        if (order[i][j] <= 0 && order[j][k] <= 0) {
          ASSERT_TRUE(order[i][k] <= 0) << i << " " << j << " " << k;
        }
      }
    }
  }
}

TEST(ScalarHashTest, ByteCases) {
  const std::string zero16(16, '\0');
  // Integer layout: rank 2, a sign byte that is 1 for negatives, then the magnitude as 16
  // little-endian bytes. Every signed width of -1 must give these 18 bytes.
  const std::string one = "\x02\x01\x01" + std::string(15, '\0');
  EXPECT_EQ(hash_bytes(Scalar::i8(-1)), one);
  EXPECT_EQ(hash_bytes(Scalar::i64(-1)), one);
  EXPECT_EQ(hash_bytes(Scalar::i128(-1)), one);
  // 200 has its top bit set in 8 bits, so widening it as signed would give -56 and a different
  // hash.
  EXPECT_EQ(hash_bytes(Scalar::u8(200)), hash_bytes(Scalar::i32(200)));
  EXPECT_EQ(hash_bytes(Scalar::u64(0)), "\x02" + std::string(17, '\0'));
  // The magnitude of the lowest value is 2^127, which a signed 128-bit integer cannot hold; it
  // shows as the final byte 80.
  EXPECT_EQ(hex(hash_bytes(Scalar::i128(Scalar::Int128{1} << 127))), "0201" + std::string(30, '0') + "80");
  EXPECT_EQ(hex(hash_bytes(Scalar::u128(~Scalar::UInt128{0}))), "0200" + std::string(32, 'f'));
  EXPECT_EQ(hash_bytes(Scalar::f32(1.5f)), hash_bytes(Scalar::f16(1.5)));
  EXPECT_EQ(hash_bytes(Scalar::f64(1.5)), hash_bytes(Scalar::f16(1.5)));
  EXPECT_NE(hash_bytes(Scalar::f64(-0.0)), hash_bytes(Scalar::f64(0.0)));
  const std::string nan = hex(hash_bytes(Scalar::f64(NAN)));
  // Rank 3, then the little-endian bytes of one fixed quiet NaN. The next two lines feed negative
  // NaNs with other payloads and widths and expect the same bytes.
  EXPECT_EQ(nan, "03000000000000f87f");
  EXPECT_EQ(hex(hash_bytes(Scalar::f32(-std::numeric_limits<float>::signaling_NaN()))), nan);
  EXPECT_EQ(hex(hash_bytes(Scalar::f16_bits(0xFE01))), nan);
  EXPECT_EQ(hash_bytes(Scalar::i8(1))[0], 2);
  EXPECT_EQ(hash_bytes(Scalar::f64(1))[0], 3);
  EXPECT_EQ(hash_bytes(Scalar::d32({1, 0}))[0], 4);
  // Decimals: rank, u64 4, four coefficient words, the scale byte.
  const std::string d15 = hash_bytes(Scalar::d32({15, 1}));
  EXPECT_EQ(hex(d15), "04" "0400000000000000" "0f00000000000000" + std::string(48, '0') + "01");
  // Trailing zeros are stripped before hashing: 150 at scale 2 becomes 15 at scale 1. Likewise 100
  // at scale 0 below becomes 1 at scale -2, whose byte is fe.
  EXPECT_EQ(hash_bytes(Scalar::d64({150, 2})), d15);
  EXPECT_EQ(hash_bytes(Scalar::d256({Int256(15), 1})), d15);
  EXPECT_EQ(hex(hash_bytes(Scalar::d32({100, 0}))), "04" "0400000000000000" "0100000000000000" + std::string(48, '0') + "fe");
  EXPECT_EQ(hash_bytes(Scalar::d32({0, 5})), hash_bytes(Scalar::d32({0, 0})));
  // Stripping the zero of 10 would need scale -129, which does not fit the scale byte, so the
  // scale stays at -128, or 0x80.
  EXPECT_EQ(hash_bytes(Scalar::d256({Int256(10), -128})).back(), '\x80');
  // Temporal: class byte, 16 value bytes, the zone identifier.
  const std::string day = hash_bytes(Scalar::temporal(K::Date32, 1, TimeUnit::Day));
  EXPECT_EQ(day, hash_bytes(Scalar::temporal(K::Date64, 86400000, TimeUnit::Millisecond)));
  // The value is in nanoseconds, little-endian: one day is 86,400,000,000,000, or 0x4e94914f0000.
  // That common unit is what makes the day and millisecond dates agree.
  EXPECT_EQ(hex(day), "0700" "00004f91944e0000" "0000000000000000" "01000000");
  EXPECT_NE(hash_bytes(dt(1, TimeUnit::Second)), hash_bytes(dt(1, TimeUnit::Second, Timezone::utc())));
  // For a year-month count the second byte is 01 instead of 00, and the 7 is fed as it stands, not
  // turned into nanoseconds.
  EXPECT_EQ(hex(hash_bytes(Scalar::temporal(K::Duration32, 7, TimeUnit::YearMonth))).substr(0, 6), "0a0107");
  // The three interval fields appear as little-endian words of 4, 4 and 8 bytes, with -1 as
  // ffffffff.
  EXPECT_EQ(hex(hash_bytes(Scalar::interval(1, -1, 2, TimeUnit::DayTime))),
            "10" "0700000000000000" "01000000" "ffffffff" "0200000000000000" "0600000000000000");
  // Relies on the text kinds being contiguous in the enum from Utf8 to SizedCp1252. The expected
  // literal is split because a, b and c are hex digits and would otherwise join the escape before
  // them.
  for (std::size_t t = static_cast<std::size_t>(K::Utf8); t <= static_cast<std::size_t>(K::SizedCp1252); ++t) {
    EXPECT_EQ(hash_bytes(Scalar::text_of(static_cast<K>(t), "abc", 3)), "\x05" "abc\xff");
  }
  EXPECT_EQ(hash_bytes(Scalar::text_of(K::Country, "US")), "\x12\x71US\xff");
  EXPECT_EQ(hash_bytes(Scalar::side(1)), "\x12\x75" "BUY\xff");
  // Bytes are preceded by an 8-byte length, where text ends in 0xff, a byte that valid UTF-8
  // cannot contain but binary data can.
  EXPECT_EQ(hash_bytes(Scalar::bytes_of(K::Binary, "")), "\x06" + std::string(8, '\0'));
  EXPECT_EQ(hash_bytes(Scalar()), std::string(1, '\0'));
  EXPECT_EQ(hash_bytes(Scalar::boolean(true)), "\x01\x01");
  // UUID bytes are fed most significant first, unlike the integers above.
  EXPECT_EQ(hex(hash_bytes(Scalar::uuid((Scalar::UInt128{0x0102} << 112) | 0xff))), "11" "0102" + std::string(26, '0') + "ff");
  // The patch number takes two little-endian bytes, so 0x0304 appears as 0403 after one byte each
  // for major and minor.
  EXPECT_EQ(hex(hash_bytes(Scalar::version(1, 2, 0x0304))), "1301020403");
  EXPECT_EQ(hash_bytes(record({{"b", Scalar::i8(1)}, {"a", Scalar()}})), hash_bytes(record({{"a", Scalar()}, {"b", Scalar::i64(1)}})));
  EXPECT_EQ(hex(hash_bytes(Scalar::serie({Scalar()}))), "0b" "0000000000000000" "0100000000000000" "00");
  EXPECT_EQ(hex(hash_bytes(Scalar::timezone(Timezone::utc()))), "1502000000");
}

TEST(ScalarHashTest, ZonesRegisteredInThisRunAreFedByName) {
  const Timezone zone = *Timezone::parse("Test/Registered_Zone");
  ASSERT_TRUE(zone.is_registered());
  // The zone word is 0 and the name follows, so the hash rests on the name and not on an id. The
  // explicit length 5 is needed because the literal contains zero bytes.
  EXPECT_EQ(hash_bytes(Scalar::timezone(zone)), std::string("\x15\0\0\0\0", 5) + "Test/Registered_Zone\xff");
  const std::string instant = hash_bytes(dt(1, TimeUnit::Second, zone));
  // The tail is 25 bytes: 4 for the zero word, 20 for the name and 1 for the terminator.
  EXPECT_EQ(instant.substr(instant.size() - 25), std::string("\0\0\0\0", 4) + "Test/Registered_Zone\xff");
}

TEST(ScalarMapTest, DuplicateFoundAtTheSameIndexAboveSixteenKeys) {
  ScalarPairs pairs;
  for (int i = 0; i < 17; ++i) pairs.emplace_back(Scalar::i64(i), Scalar());
  // Key 16 now repeats key 3, and key 9 repeats key 5 through other integer types. The error must
  // name 9, the earliest repeat in input order, although the message calls the index a byte.
  pairs[16].first = Scalar::u8(3);
  pairs[9].first = Scalar::i128(5);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Scalar::map_from_pairs(pairs).error().display(), "invalid value data at byte 9: mapping contains a duplicate key");
  }
  pairs[9].first = Scalar::i64(9);
  EXPECT_EQ(Scalar::map_from_pairs(pairs).error().display(), "invalid value data at byte 16: mapping contains a duplicate key");
  pairs[16].first = Scalar::i64(16);
  ASSERT_TRUE(Scalar::map_from_pairs(pairs).ok());
  // Sixteen keys go pairwise and agree.
  pairs.resize(16);
  // Repeats key 0 at the last position, so the smaller-size path has to report index 15 in the
  // same form.
  pairs[15].first = Scalar::u16(0);
  EXPECT_EQ(Scalar::map_from_pairs(pairs).error().display(), "invalid value data at byte 15: mapping contains a duplicate key");
  EXPECT_TRUE(Scalar::map_from_pairs({{Scalar::utf8("a"), Scalar()}}).ok());
}

TEST(ScalarRemoveTest, MapKeys) {
  const Scalar ab = map({{Scalar::utf8("a"), Scalar::i8(1)}, {Scalar::utf8("b"), Scalar::i8(2)}});
  EXPECT_EQ(*Scalar::map_remove(ab, "b"), map({{Scalar::utf8("a"), Scalar::i8(1)}}));
  EXPECT_EQ(*Scalar::map_remove(ab, "z"), ab);
  const Scalar sorted = *Scalar::sorted_map_from_pairs({{Scalar::utf8("a"), Scalar::i8(1)}, {Scalar::utf8("b"), Scalar::i8(2)}});
  const Scalar removed = *Scalar::map_remove(sorted, "a");
  // Removing from a sorted map yields a plain map, so callers must not count on the sorted kind
  // surviving.
  EXPECT_EQ(removed.kind(), K::Map);
  EXPECT_EQ(removed.entries()->size(), 1u);
  // Taking out the last entry must lead back to the shared empty holder, not to a new empty list.
  EXPECT_EQ(Scalar::map_remove(removed, "b")->entries(), Scalar::map_from_pairs({})->entries());
  const Scalar numbers = map({{Scalar::i64(1), Scalar()}, {Scalar::i64(2), Scalar()}});
  // The name matches keys that hold text; the integer key 1 is not converted, so both entries
  // stay.
  EXPECT_EQ(Scalar::map_remove(numbers, "1")->entries()->size(), 2u);
  const Scalar eur = map({{Scalar::utf8("EUR"), Scalar()}, {Scalar::text_of(K::Ccy, "EUR"), Scalar()}, {Scalar::utf8("x"), Scalar()}});
  // The string and the currency code are distinct keys when the map is built, yet one removal by
  // text drops both and leaves only "x".
  EXPECT_EQ(Scalar::map_remove(eur, "EUR")->entries()->size(), 1u);
  EXPECT_EQ(Scalar::map_remove(Scalar::i64(1), "a").error().display(),
            "invalid record value at $: expected a mapping to remove a key from, got i64");
  EXPECT_EQ(ab.entries()->size(), 2u);
}

TEST(ScalarRemoveTest, RecordFields) {
  const Scalar a = record({{"a", Scalar::i8(1)}});
  const Scalar same = *Scalar::struct_remove(a, "x");
  // Compares the holders: removing an absent name hands back the same fields without a copy.
  EXPECT_EQ(same.fields(), a.fields());
  const Scalar empty = *Scalar::struct_remove(a, "a");
  EXPECT_EQ(empty.fields(), record({}).fields());
  // Removal builds a new value, so the record it was called on still has its field.
  EXPECT_EQ(a.fields()->size(), 1u);
  const Scalar ab = record({{"b", Scalar::i8(2)}, {"a", Scalar::i8(1)}});
  EXPECT_EQ(*Scalar::struct_remove(ab, "b"), a);
  EXPECT_EQ(Scalar::struct_remove(map({}), "a").error().display(),
            "invalid record value at $: expected a record to remove a field from, got map");
}

}  // namespace scalar_order_test
}  // namespace
}  // namespace tessmar
