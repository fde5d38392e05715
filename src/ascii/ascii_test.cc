/*
 * Runs inputs at the edges of the text check, the packing functions and the layout check, and
 * compares the kept text, the integer or the exact error wording. The tests share two small
 * builders of data types and otherwise keep no common state. Tables hold one expected string for
 * both outcomes, so a changed message breaks a test just as a changed rule does. Literals with an
 * embedded NUL carry the s suffix, because a string built from a plain literal would end at that
 * NUL.
 */
#include "ascii/ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ascii/packed.h"
#include "string/string_enum.h"

namespace tessmar::ascii {
namespace {

using namespace std::string_literals;

struct CheckCase {
  // Owns the input, so the view returned for it stays valid while the loop compares it.
  std::string bytes;
  std::optional<std::uint64_t> max;
  std::string result;  // the text, or the error's display text
};

TEST(AsciiTextTest, StripsPaddingAndReportsTheFirstFault) {
  // Twenty bytes with the high byte at index 9, after nine letters. The escape ends before the j
  // because j is not a hexadecimal digit.
  const std::string twenty = "abcdefghi\xC3jklmnopqrs";
  // The rows fix the order of the faults: a NUL left after stripping comes first, then a high
  // byte, then the length. Padding goes before the length is measured, so four NUL bytes pass a
  // bound of 2 as empty text.
  const CheckCase cases[] = {
      {"", std::nullopt, ""},
      {"", 0, ""},
      {"\0\0\0\0"s, 2, ""},
      {"AB\0\0"s, 2, "AB"},
      {"A\0B"s, std::nullopt, "invalid record value at $: expected ASCII text, got a NUL byte at 1"},
      {"\0abc"s, 5, "invalid record value at $: expected ASCII text of at most 5 bytes, got a NUL byte at 0"},
      // A NUL inside the text wins over an earlier non-ASCII byte.
      {"\xC3\0x"s, std::nullopt, "invalid record value at $: expected ASCII text, got a NUL byte at 1"},
      // A non-ASCII byte wins over the length.
      {"abcd\xC3xxxxxxxx", 9,
       "invalid record value at $: expected ASCII text of at most 9 bytes, got a non-ASCII byte 0xC3 at 4"},
      {"abc", 0, "invalid record value at $: expected ASCII text of at most 0 bytes, got 3 bytes"},
      {"ABCDEFGHIJKLM", 12, "invalid record value at $: expected ASCII text of at most 12 bytes, got 13 bytes"},
      {"\x7F\x01\x1F", 3, "\x7F\x01\x1F"},
      {twenty, std::nullopt, "invalid record value at $: expected ASCII text, got a non-ASCII byte 0xC3 at 9"},
      {"\xff", std::nullopt, "invalid record value at $: expected ASCII text, got a non-ASCII byte 0xFF at 0"},
  };
  for (const auto& c : cases) {
    auto r = check_ascii_text(c.bytes, c.max);
    if (r.ok()) {
      EXPECT_EQ(std::string(*r), c.result);
      // Stripping only shortens the view from its end, so the start must be the input's own
      // address. A returned copy would fail here even with equal text.
      EXPECT_EQ(r->data(), c.bytes.data()) << "the text is a view of the input";
    } else {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidRecord);
      EXPECT_EQ(r.error().display(), c.result);
    }
  }
}

DataType plain(DataTypeTag tag) { return DataType(tag); }
DataType fixed_ascii(std::uint32_t w) { return DataType::with_width(DataTypeTag::FixedAsciiString, w); }

TEST(AsciiTextTest, FirstNonAsciiByteAtEveryPlaceOfBlocksAndWords) {
  // 150 is not a multiple of 8, so the positions tried include a tail of six bytes after the last
  // full word. This local string hides the builder of the same name within the test.
  const std::string plain(150, 'a');
  EXPECT_EQ(first_non_ascii(plain), std::string_view::npos);
  for (std::size_t at = 0; at < plain.size(); ++at) {
    std::string text = plain;
    text[at] = '\x80';
    // On the last pass this overwrites the 0x80 just placed at index 149, and the expected index
    // is still 149.
    text.back() = '\xFF';  // a later high byte never hides the first one
    EXPECT_EQ(first_non_ascii(text), at);
  }
}

TEST(PackedAsciiTest, WidthsByDataType) {
  EXPECT_EQ(*packed_width(plain(DataTypeTag::Country)), 2u);
  EXPECT_EQ(*packed_width(plain(DataTypeTag::State)), 10u);
  EXPECT_EQ(*packed_width(plain(DataTypeTag::FIGICode)), 12u);
  EXPECT_EQ(*packed_width(fixed_ascii(16)), 16u);
  const std::string expectation =
      "invalid ascii datatype: expected a fixed US-ASCII string of at most 16 bytes, or a registered code, got ";
  // The first type is one byte over the limit and the second is short enough but of the wrong
  // charset. The other three have no packed width either, and the message must show which type was
  // given.
  for (const DataType& t : {fixed_ascii(17), DataType::with_width(DataTypeTag::FixedUtf8String, 4),
                            plain(DataTypeTag::BloombergCode), plain(DataTypeTag::Unit),
                            plain(DataTypeTag::Utf8String)}) {
    auto r = packed_width(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), expectation + t.display());
  }
}

TEST(PackedAsciiTest, PacksBigEndianPaddedToTheWidth) {
  // U, S and D are 0x55, 0x53 and 0x44, so the code is 0x555344, which is 5591876.
  EXPECT_EQ(*pack_value(plain(DataTypeTag::Ccy), "USD"), Packed(5591876));
  EXPECT_EQ(*pack_value(plain(DataTypeTag::Country), "US"), Packed(21843));
  EXPECT_EQ(*pack_value(fixed_ascii(4), "AB"), Packed(0x41420000));
  // The given NUL is stripped and the padding then puts it back, so this text packs to the same
  // code as "US" alone.
  EXPECT_EQ(*pack_value(plain(DataTypeTag::Ccy), "US\0"s), Packed(0x555300));
  // Sixteen bytes fill the integer: the first eight letters land in the upper half and the last
  // eight in the lower.
  const Packed top = *pack_value(fixed_ascii(16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(static_cast<std::uint64_t>(top >> 64), 0x4142434445464748ULL);
  EXPECT_EQ(static_cast<std::uint64_t>(top), 0x494A4B4C4D4E4F50ULL);
  auto too_long = pack_value(plain(DataTypeTag::Ccy), "USDX");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().display(),
            "invalid record value at $: expected ASCII text of at most 3 bytes, got 4 bytes");
}

TEST(PackedAsciiTest, UnpacksAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(*value_from_packed(plain(DataTypeTag::Ccy), 0x555344), "USD");
  // The two low zero bytes are padding up to the width of 4 and are dropped from the text.
  EXPECT_EQ(*value_from_packed(plain(DataTypeTag::MicCode), 0x55530000), "US");
  EXPECT_EQ(*value_from_packed(plain(DataTypeTag::Side), 0), "");
  // Bit 24 is the lowest one outside three bytes, so this is the smallest integer that is too wide
  // for the type.
  auto wide = value_from_packed(plain(DataTypeTag::Ccy), Packed(1) << 24);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().display(),
            "invalid record value at $: expected ASCII text of at most 3 bytes, got the integer 16777216, "
            "which is wider than the width");
  // The bytes are A, NUL, B, NUL. The last is dropped as padding, but the one at index 1 lies
  // inside the text and is refused.
  auto nul = value_from_packed(plain(DataTypeTag::MicCode), 0x41004200);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().display(),
            "invalid record value at $: expected ASCII text of at most 4 bytes, got a NUL byte at 1");
  // At 16 bytes no integer is too wide, so this one is refused for its 0xFF bytes instead. It is
  // also the largest value the decimal writer can meet.
  const Packed all_ones = ~Packed(0);
  auto full = value_from_packed(fixed_ascii(16), all_ones);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(packed_decimal(all_ones), "340282366920938463463374607431768211455");
  // Packing and unpacking must give back the same text, from one byte up to the full width, where
  // no padding is left.
  for (const std::string text : {"A", "ABCDEFGHIJKLMNOP", "~~"}) {
    EXPECT_EQ(*value_from_packed(fixed_ascii(16), *pack_value(fixed_ascii(16), text)), text);
  }
}

TEST(PackedAsciiTest, SignedIntegersUnpackAsTheirBytes) {
  EXPECT_EQ(*value_from_signed_packed(plain(DataTypeTag::Ccy), 0x555344), "USD");
  const struct {
    DataType datatype;
    __int128 code;
    std::string message;
  } refusals[] = {
      {plain(DataTypeTag::Ccy), -1, "got the integer -1, which is wider than the width"},
      {fixed_ascii(15), -(__int128(1) << 100),
       "got the integer -1267650600228229401496703205376, which is wider than the width"},
      {fixed_ascii(15), static_cast<__int128>(Packed(1) << 127),  // the most negative value
       "got the integer -170141183460469231731687303715884105728, which is wider than the width"},
      // At 16 bytes the sign byte is the text's first byte.
      {fixed_ascii(16), -1, "got a non-ASCII byte 0xFF at 0"},
  };
  // The rows go from -1 to the lowest 128-bit value, whose magnitude does not fit the signed type
  // and so shows that the sign is removed in unsigned arithmetic.
  for (const auto& r : refusals) {
    auto unpacked = value_from_signed_packed(r.datatype, r.code);
    ASSERT_FALSE(unpacked.ok());
    // Compares only the ending, which leaves out the part of the message that states the width.
    EXPECT_TRUE(unpacked.error().display().ends_with(r.message)) << unpacked.error().display();
  }
}

TEST(PackedAsciiTest, MembersPairInNameOrderOrFailWhole) {
  // EURO is given first, yet DOLLAR must come out first, because the pairs follow the order of the
  // names and not the order of insertion.
  auto e = *StringEnum::make("ccy", {{"EURO", "EUR"}, {"DOLLAR", "USD"}});
  // The iterator keeps a pointer to this slot, so the slot must live as long as the iterator is
  // used.
  std::optional<Error> error;
  auto it = packed_members(e, plain(DataTypeTag::Ccy), &error);
  std::pair<std::string_view, Packed> pair;
  ASSERT_TRUE(it.next(&pair));
  EXPECT_EQ(pair.first, "DOLLAR");
  EXPECT_EQ(pair.second, Packed(5591876));
  ASSERT_TRUE(it.next(&pair));
  EXPECT_EQ(pair.first, "EURO");
  EXPECT_FALSE(it.next(&pair));
  EXPECT_FALSE(error);

  // The value of B is two bytes long and fits the width, so its charset alone makes it fail. C is
  // valid but must not be reached.
  auto bad = *StringEnum::make("x", {{"A", "AB"}, {"B", "\xC3\xA9"}, {"C", "CD"}});
  auto it2 = packed_members(bad, fixed_ascii(2), &error);
  ASSERT_TRUE(it2.next(&pair));
  EXPECT_FALSE(it2.next(&pair));
  // A second call after the failure must also return false, not go on with C.
  EXPECT_FALSE(it2.next(&pair));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(),
            "invalid record value at $: expected ASCII text of at most 2 bytes, got a non-ASCII byte 0xC3 at 0");
}

// Leaves by number: 0 utf8, 4 fixed_utf8, 5 sized_utf8, 6 ascii, 10 fixed_ascii,
// 11 sized_ascii, 17 sized_cp1252.
TEST(LayoutValueTest, FitsTextToTheLeafAndItsByteCount) {
  const struct {
    std::uint8_t layout;
    // Counts bytes in the charset of the layout, not in the UTF-8 given. The five bytes C3 A9 E2
    // 82 AC are two characters of one byte each in windows-1252, so layout 17 takes them at width
    // 2 and refuses them at width 1.
    std::uint32_t width;
    std::string text;
    std::string result;  // the text kept, or the error's display text
  } cases[] = {
      {10, 0, "abc", "invalid string datatype: expected a width of at least one byte, got 0"},
      {5, 0, "", "invalid string datatype: expected a width of at least one byte, got 0"},
      {0, 0, "abc", "abc"},
      {4, 4, "ab\0\0"s, "ab"},
      {4, 2, "\0\0\0\0"s, ""},
      {5, 3, "a\xC3\xA9", "a\xC3\xA9"},
      {5, 3, "a\xC3\xA9" "b", "invalid record value at $: expected at most 3 bytes of utf-8, got 4 bytes"},
      {17, 2, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      {17, 1, "\xC3\xA9\xE2\x82\xAC",
       "invalid record value at $: expected at most 1 bytes of windows-1252, got 2 bytes"},
      // The charset content is checked before the byte count.
      {11, 2, "\xC3\xA9", "invalid record value at $: expected US-ASCII text, got a non-ASCII byte 0xC3 at 0"},
      {11, 1, "abc\x80", "invalid record value at $: expected US-ASCII text, got a non-ASCII byte 0x80 at 3"},
      {6, 0, "a\0b"s, "invalid record value at $: expected US-ASCII text, got a NUL byte at 1"},
      {10, 5, "ab\0\0"s, "ab"},
      {10, 4, "abcde", "invalid record value at $: expected at most 4 bytes of us-ascii, got 5 bytes"},
      // Only fixed leaves strip: a sized leaf keeps and counts its trailing NUL.
      {5, 3, "ab\0"s, "ab\0"s},
      {5, 2, "ab\0"s, "invalid record value at $: expected at most 2 bytes of utf-8, got 3 bytes"},
      {0, 0, "\x7F\x01", "\x7F\x01"},
  };
  for (const auto& c : cases) {
    auto got = check_value_for_layout(c.layout, c.width, c.text);
    // Text and error share one expected string, and the layout, width and input are printed on a
    // mismatch to identify the row.
    EXPECT_EQ(got.ok() ? std::string(*got) : got.error().display(), c.result)
        << int(c.layout) << " " << c.width << " " << c.text;
  }
}

}  // namespace
}  // namespace tessmar::ascii
