/*
 * Exercises the record and path routines directly on small hand-built byte strings, with no
 * archive opened. Refusals are compared by their text, pulled out of the different error kinds by
 * one helper, so rewording a message means changing its test. Where a writer has a matching
 * parser, its output goes straight into that parser, which ties the two layouts together. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "zip/format.h"
#include "zip/name.h"

namespace tessmar::zip {
namespace format_test {

// Codec and parse errors give their bare reason, without position or target, so a test that cares
// about those checks them separately. An unsupported operation becomes "operation | filesystem".
std::string reason(const Error& error) {
  if (const auto* codec = error.as<err::Codec>()) return codec->reason;
  if (const auto* parse = error.as<err::Parse>()) return parse->reason;
  if (const auto* unsupported = error.as<err::Unsupported>()) {
    return std::string(unsupported->operation.view()) + " | " + unsupported->filesystem;
  }
  return error.display();
}

// The length is cut to 16 bits, so the block is well formed only for data of at most 65535 bytes.
std::string block(std::uint16_t id, std::string data) {
  std::string out;
  put16(out, id);
  put16(out, static_cast<std::uint16_t>(data.size()));
  return out + data;
}

TEST(ZipNames, ResolveKeepsEveryKeyInsideTheArchive) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;  // null: refused
  };
  // Dots resolve against the base as well: "../z" under "x/y" drops the "y" and gives "x/z", while
  // "a/../../b" climbs above the root and is refused. A backslash is an ordinary character, and a
  // path that resolves to nothing is the empty key, not an error.
  const Case cases[] = {
      {"", "a/./b//c/", "a/b/c"}, {"", "/a", "a"},       {"", "a/../b", "b"},       {"", "a/../../b", nullptr},
      {"", "../evil", nullptr},   {"x/y", "../z", "x/z"}, {"", "a\\..\\b", "a\\..\\b"}, {"", "./", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = resolve_member_path(c.base, c.path);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << c.path;
      EXPECT_EQ(reason(got.error()), std::string("expected a path inside the archive, got ") + c.path + " under " + c.base);
      EXPECT_EQ(got.error().as<err::Parse>()->target.view(), "zip member path");
    } else {
      ASSERT_TRUE(got.ok()) << c.path;
      EXPECT_EQ(got.value(), c.want) << c.path;
    }
  }
  EXPECT_EQ(join_member_path("", "a"), "a");
  EXPECT_EQ(join_member_path("a/b", "c"), "a/b/c");
}

TEST(ZipFormat, DosTimesClampAndRoundTrip) {
  const std::int64_t s = 1000000000;
  // DOS date 0 reads as 1980-01-01; 31 two-second units as 59 seconds; a
  // month of 13 as December and day 31 of February rolls into March.
  EXPECT_EQ(dos_time_to_nanos(0, 0), 315532800 * s);
  EXPECT_EQ(dos_time_to_nanos(0x0021, 31), (315532800 + 59) * s);
  // A date word holds the years since 1980 from bit 9, the month from bit 5 and the day in the low
  // five bits.
  EXPECT_EQ(dos_time_to_nanos((1 << 9) | (13 << 5) | 1, 0), dos_time_to_nanos((1 << 9) | (12 << 5) | 1, 0));
  // 1980 is a leap year, so day 31 is two past February 29 and lands on March 2.
  EXPECT_EQ(dos_time_to_nanos((0 << 9) | (2 << 5) | 31, 0), dos_time_to_nanos((0 << 9) | (3 << 5) | 2, 0));
  using Dos = std::pair<std::uint16_t, std::uint16_t>;
  // 1970 lies before the format's first year and clamps to 1980-01-01, which is month 1 and day 1:
  // 32 + 1 = 0x21.
  EXPECT_EQ(nanos_to_dos_time(0), Dos(0x0021, 0));
  // The upper clamp is 2107-12-31 23:59:58, the last two-second unit the two words can express.
  EXPECT_EQ(nanos_to_dos_time(INT64_MAX), Dos(0xFF9F, 0xBF7D));
  const std::int64_t t = dos_time_to_nanos((44 << 9) | (5 << 5) | 17, (12 << 11) | (30 << 5) | 22);
  // Half a second more stays within the same two-second unit, so both words come back unchanged.
  const auto [date, time] = nanos_to_dos_time(t + s / 2);
  EXPECT_EQ(date, (44 << 9) | (5 << 5) | 17);
  EXPECT_EQ(time, (12 << 11) | (30 << 5) | 22);
}

TEST(ZipFormat, DosTimesOfNeighbouringSecondsEachReadTheirOwn) {
  // Converted one after another as a directory is written: the same second
  // again, the next ones, a day later and back, before 1980 and back.
  const std::int64_t s = 1000000000;
  const std::int64_t t = dos_time_to_nanos((44 << 9) | (5 << 5) | 17, (12 << 11) | (30 << 5) | 22);
  for (const std::int64_t nanos : {t, t + s / 2, t + s, t + 2 * s, t + 3 * s + 1, t, t + 86400 * s, t - 86400 * s, t,
                                   std::int64_t{0}, t + 2 * s, t + 2 * s}) {
    const auto [date, time] = nanos_to_dos_time(nanos);
    const std::int64_t seconds = nanos / s;
    // Times from 1980 on round down to an even second: t + 3 s + 1 ns reads back as t + 2 s.
    // Earlier ones read as the start of 1980.
    const std::int64_t expected = nanos < 315532800 * s ? 315532800 * s : (seconds - seconds % 2) * s;
    EXPECT_EQ(dos_time_to_nanos(date, time), expected) << nanos;
  }
}

TEST(ZipFormat, ExtraFieldsApplyTheirBlocksAndRefuseATruncatedOne) {
  // Only the compressed size holds the 0xFFFFFFFF placeholder, so the block's single 8-byte value
  // must go there and leave the other two alone.
  std::uint64_t u = 10, c = kMax32, o = 7;
  // zip64 holding only the compressed size, a short timestamp, a flags-0
  // timestamp, a checkpoint table and an unknown block.
  std::string offsets;
  put64(offsets, 65536);
  put64(offsets, 4000);
  std::string zip64;
  put64(zip64, 5000000000ULL);
  // This literal converts up to its first zero byte, so the block carries the flag byte and no
  // time. The next one passes its length explicitly to keep the zeros.
  const std::string extra = block(kZip64Field, zip64) + block(kTimestampField, "\x01\x00\x00\x00") +
                            block(kTimestampField, std::string("\x00\x10\x00\x00\x00", 5)) +
                            block(kCheckpointField, offsets) + block(0x9999, "zz");
  Result<ExtraFields> got = parse_extra_fields(extra, 100, u, c, o);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(c, 5000000000ULL);
  EXPECT_EQ(u, 10u);
  EXPECT_EQ(o, 7u);
  EXPECT_FALSE(got->modified.has_value());
  ASSERT_TRUE(got->checkpoints.has_value());
  EXPECT_EQ(got->checkpoints->interval, 65536u);
  // The table's first value is the interval; the offsets are what follows it.
  EXPECT_EQ(got->checkpoints->offsets, std::vector<std::uint64_t>{4000});

  // The seconds are signed: four 0xff bytes are -1, one second before 1970, not a date in 2106.
  const std::string negative = block(kTimestampField, std::string("\x01\xff\xff\xff\xff", 5));
  ASSERT_TRUE(parse_extra_fields(negative, 0, u, c, o).ok());
  EXPECT_EQ(*parse_extra_fields(negative, 0, u, c, o)->modified, -1000000000);

  std::string truncated;
  put16(truncated, 0x9999);
  put16(truncated, 10);
  truncated += "abc";
  Result<ExtraFields> bad = parse_extra_fields(truncated, 200, u, c, o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(reason(bad.error()), "expected 10 more bytes of the record, got 3");
  // The area starts at 200 and the block's id and length take 4 bytes, so the error points at the
  // data that falls short.
  EXPECT_EQ(bad.error().as<err::Codec>()->position, 204u);
}

TEST(ZipFormat, RecordRefusalsNameWhatTheyRead) {
  // The signature is read little-endian from four 'x' bytes, 0x78 each.
  EXPECT_EQ(reason(local_data_offset(std::string(30, 'x'), 5).error()), "expected a local file header, got 0x78787878");
  EXPECT_EQ(reason(method_coding(12).error()), "decoding a zip member | compression method 12");
  EXPECT_EQ(method_coding(93).value(), ContentCoding::Zstd);
  std::string locator;
  put32(locator, kZip64LocatorSignature);
  // The volume number comes right after the signature; any value but 0 marks a split archive.
  put32(locator, 1);
  put64(locator, 0);
  put32(locator, 1);
  EXPECT_EQ(reason(parse_zip64_locator(locator, 0).error()),
            "reading a zip archive split across volumes | volume 1 of a directory on volume 0");
  EXPECT_EQ(reason(parse_zip64_end_record(std::string(56, '\0'), 3).error()),
            "expected a zip64 end of central directory record, got 0x00000000");
  EXPECT_EQ(hex32(0xABC), "0x00000abc");
}

TEST(ZipFormat, CentralHeadersReadBackAndKeepTheirLengthsInSixteenBits) {
  ZipEntry e;
  e.name = "k.txt";
  // The raw name differs from the decoded one, which shows below that the stored bytes are written
  // back, not the UTF-8 form.
  e.raw_name = std::string("k\x82.txt");
  e.comment = std::string(70000, 'c');  // a decoded comment grown past 16 bits
  // Exactly the largest length a 16-bit field can state, so it must survive uncut.
  e.raw_comment = std::string(65535, '\x82');
  e.modified = -5 * 1000000000LL;
  // Too large for 32 bits: the fixed field must hold the placeholder and the zip64 block the real
  // size.
  e.compressed_size = 5000000000ULL;
  e.uncompressed_size = 12;
  e.local_header_offset = 9;
  e.crc = 0xDEADBEEF;
  e.method = 93;
  auto table = std::make_shared<Checkpoints>();
  table->interval = 65536;
  table->offsets.assign(9000, 1);  // 72 KB of table: left out
  e.checkpoints = table;
  std::string out;
  write_central_header(out, e);
  ZipCursor cursor(out, 0);
  Result<CentralHeader> h = parse_central_header(cursor);
  ASSERT_TRUE(h.ok()) << h.error().display();
  EXPECT_EQ(h->name, "k\x82.txt");
  EXPECT_EQ(h->comment, *e.raw_comment);
  EXPECT_EQ(h->compressed_size, kMax32);
  EXPECT_EQ(h->crc, 0xDEADBEEF);
  // Byte 6 is the low byte of the version needed to extract; 63 means 6.3, which Zstandard members
  // call for.
  EXPECT_EQ(static_cast<unsigned char>(out[6]), 63);
  std::uint64_t u = h->uncompressed_size, c = h->compressed_size, o = h->local_header_offset;
  Result<ExtraFields> extra = parse_extra_fields(h->extra, 0, u, c, o);
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(c, 5000000000ULL);
  // The timestamp block keeps an instant before 1970 that the DOS words can only clamp.
  EXPECT_EQ(*extra->modified, -5 * 1000000000LL);
  EXPECT_FALSE(extra->checkpoints.has_value());
  EXPECT_EQ(nanos_to_dos_time(e.modified).first, 0x0021);
}

TEST(ZipFormat, EndRecordsTakeZip64FormsPastSixteenBitCounts) {
  // 65535 is the last count the classic record can state itself; 65536 is the first to need the
  // zip64 records.
  for (std::uint64_t count : {65535u, 65536u}) {
    std::string out;
    write_end_records(out, 100, 50, count, "note");
    const bool zip64 = count > 0xFFFF;
    ASSERT_EQ(out.size(), (zip64 ? kZip64EndSize + kZip64LocatorSize : 0) + kEndRecordSize + 4) << count;
    const std::string_view end = std::string_view(out).substr(out.size() - kEndRecordSize - 4);
    Result<EndRecord> record = parse_end_record(end, 0);
    ASSERT_TRUE(record.ok());
    // Both counts leave 65535 in this field, once as the real count and once as a placeholder, so
    // only the zip64 record tells them apart.
    EXPECT_EQ(record->total_entries, zip64 ? 0xFFFF : 65535);
    EXPECT_EQ(record->directory_offset, 100u);
    if (zip64) {
      // The zip64 end record begins where the directory stops, 100 + 50 = 150, and the locator
      // follows its 56 bytes.
      EXPECT_EQ(parse_zip64_locator(std::string_view(out).substr(kZip64EndSize, kZip64LocatorSize), 0).value(),
                std::optional<std::uint64_t>(150));
      EXPECT_EQ(parse_zip64_end_record(std::string_view(out).substr(0, kZip64EndSize), 150)->total_entries, count);
    }
  }
}

}  // namespace format_test
}  // namespace tessmar::zip
