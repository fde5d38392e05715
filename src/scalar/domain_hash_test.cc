/*
 * Checks the byte stream that scalars feed to a hash sink, both as exact bytes and as agreement
 * between equal values. The helpers spell out expected streams by hand, and a collecting sink
 * records what a value really feeds, so a mismatch shows in the bytes and not only in a digest.
 * The first test pins the layout of URL, URN, MIME and media type values, which are parsed before
 * they are fed. The second ties hashing to ordering: values that compare equal must feed identical
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/hash_sink.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "media_type/media_type.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

using K = ScalarKind;

std::string bytes_of(const Scalar& value) {
  ByteCollector sink;
  value.hash(sink);
  return sink.bytes();
}

// Writes the low byte first: each shift brings the next byte down and the cast keeps its eight
// bits. u64(1) is therefore 0x01 followed by seven zero bytes, whatever the host's byte order.
std::string u64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// The 0xFF byte cannot occur in UTF-8, so it marks the end of a text without a length. "ab" then
// "c" cannot feed the same bytes as "a" then "bc".
std::string text(std::string_view t) { return std::string(t) + "\xff"; }

// URIs, MIME types and media types feed the walk of their parsed models.
TEST(ScalarHashTest, DomainKindsFeedTheirModels) {
  struct Case {
    K kind;
    std::string stored;
    std::string expected;
  };
  // Each stream opens with one byte that differs by kind, here 0x14, 0x19, 0x16 and 0x17. An
  // absent query or fragment still feeds a zero, as in the file row, so the parts after it cannot
  // be mistaken for it. The single zero byte in the URN row is built by count, because a string
  // literal appended as C text would stop at it.
  const Case cases[] = {
      {K::Url, "https://example.com/a?b=1#c",
       "\x14" + text("https") + text("example.com") + text("/a") + "\x01" + u64(1) + text("b=1") + u64(1) + text("c")},
      {K::Url, "file:///tmp/x", "\x14" + text("file") + text("") + text("/tmp/x") + "\x01" + u64(0) + u64(0)},
      {K::Urn, "urn:isbn:0451450523",
       "\x19" + text("urn") + text("") + text("isbn:0451450523") + std::string(1, '\0') + u64(0) + u64(0)},
      {K::MimeType, "application/json", "\x16" + text("application/json")},
      {K::MediaType, "text/csv;charset=utf-8", "\x17" + text("text/csv") + u64(1) + u64(0) + u64(0)},
      {K::MediaType, "text/csv", "\x17" + text("text/csv") + u64(0) + u64(0)},
      // A text no parser reads (only unchecked builders make one) feeds as text.
      {K::Url, "x://not a url", "\x14" + text("x://not a url")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(Scalar::text_of(c.kind, c.stored)), c.expected) << c.stored;
  }
  // Hashing the parsed model directly leaves out the leading 0x17, which the scalar adds in the
  // rows above.
  const auto media = MediaType::parse("text/csv;charset=windows-1252;encodings=application/gzip");
  ASSERT_TRUE(media.ok()) << media.error().display();
  ByteCollector sink;
  media->hash(sink);
  EXPECT_EQ(sink.bytes(), text("text/csv") + u64(1) + u64(9) + u64(1) + u64(1) + text("application/gzip"));
}

// Each row holds values of different widths, units or layouts that the order
// finds equal: all of them feed the same bytes.
TEST(ScalarHashTest, EqualValuesOfAnyWidthHashAlike) {
  using T = TimeUnit;
  // The rows vary the form and keep the amount: 25 at scale 1 and 250 at scale 2 are both 2.5, and
  // 2 days are 172800000 ms. Zero stays equal at scales 4 and -3.
  const std::vector<std::vector<Scalar>> rows = {
      {Scalar::i8(-7), Scalar::i16(-7), Scalar::i32(-7), Scalar::i64(-7), Scalar::i128(-7)},
      {Scalar::u8(200), Scalar::u16(200), Scalar::u32(200), Scalar::u64(200), Scalar::u128(200), Scalar::i16(200)},
      {Scalar::f16(-2.5), Scalar::f32(-2.5f), Scalar::f64(-2.5)},
      {Scalar::d32({25, 1}), Scalar::d64({250, 2}), Scalar::d128({2500, 3}), Scalar::d256({Int256(25), 1})},
      {Scalar::d32({0, 4}), Scalar::d256({Int256(0), -3})},
      {Scalar::temporal(K::Date32, 2, T::Day), Scalar::temporal(K::Date64, 2 * 86400000LL, T::Millisecond)},
      {Scalar::temporal(K::Time32, 3, T::Second), Scalar::temporal(K::Time64, 3000000000LL, T::Nanosecond)},
      {Scalar::temporal(K::Duration32, 5, T::Millisecond), Scalar::temporal(K::Duration64, 5000, T::Microsecond)},
      {Scalar::text_of(K::Utf8, "ab"), Scalar::text_of(K::LargeAsciiView, "ab"), Scalar::text_of(K::FixedCp1252, "ab", 2)},
      {Scalar::bytes_of(K::Binary, "\x01"), Scalar::bytes_of(K::SizedBinary, "\x01", 4)},
      {Scalar::serie({Scalar::i8(1)}), Scalar::sequence(K::FixedSizeSerie, {Scalar::u64(1)})},
      {*Scalar::map_from_pairs({{Scalar::i8(1), Scalar::f32(1.0f)}}),
       *Scalar::sorted_map_from_pairs({{Scalar::u32(1), Scalar::f64(1.0)}})},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const Scalar& value : rows[r]) {
      EXPECT_EQ(Scalar::compare(value, rows[r][0]), std::strong_ordering::equal) << r << " " << value.type_name();
      // Both checks are needed: a value that compares equal but feeds other bytes would be missed
      // by a hashed lookup.
      EXPECT_EQ(bytes_of(value), bytes_of(rows[r][0])) << r << " " << value.type_name();
    }
  }
}

}  // namespace
}  // namespace tessmar
