/*
 * Pins the container format byte by byte: header parsing, block codecs, the buffered cursor, block
 * framing over several source kinds, and whole-container decoding. Small builders write headers
 * and blocks with a fixed marker, tests damage or extend those bytes, and the result is compared
 * as text. Error texts include the byte position, so most expectations also fix how far the reader
 * had moved when it gave up. Changing a message, a default bound or the order of checks will
 * therefore show up here.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "avro/container/cursor.h"
#include "avro/container/decode.h"
#include "avro/container/format.h"
#include "avro/container/source_header.h"
#include "avro/datum.h"
#include "coding/coding_stream.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"
#include "json/document.h"

namespace tessmar::avro::container {
namespace {

using datum::write_bytes;
using datum::write_length;
using datum::write_long;

// Flattens a result to one string, so a test compares success and failure alike; an unexpected
// success shows up as "ok" in the mismatch.
std::string failure(const Status& status) { return status.ok() ? "ok" : status.error().display(); }
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}
// Rebuilds the common error prefix, leaving tests to spell out only the position and the reason.
std::string at(std::uint64_t position, std::string_view reason) {
  return "invalid avro data at byte " + std::to_string(position) + ": " + std::string(reason);
}

// Fixed rather than random, so that sizes, offsets and bytes can be worked out by hand and a
// single flipped bit gives a known mismatch.
const SyncMarker kMarker = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// A container header: the entries as given, written as one positive block.
std::string header_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out(kMagic);
  // Skipped when there are no entries, because a zero count is itself the end of the map and the
  // terminator below would then be read as the first marker byte.
  if (!entries.empty()) write_length(out, entries.size());
  for (const auto& [k, v] : entries) {
    write_bytes(out, k);
    write_bytes(out, v);
  }
  out.push_back('\0');
  out.append(kMarker.data(), kMarker.size());
  return out;
}

// With the null codec this is 57 bytes: 4 of magic, 1 count, 19 for the schema entry, 16 for the
// codec entry, 1 terminator and 16 of marker.
std::string long_header(std::string_view codec = "null") {
  return header_of({{"avro.schema", R"("long")"}, {"avro.codec", std::string(codec)}});
}

// The count is written as given and not checked against the payload, which lets tests declare too
// many or too few rows.
void append_block(std::string& out, std::uint64_t count, std::string_view payload) {
  write_length(out, count);
  write_bytes(out, payload);
  out.append(kMarker.data(), kMarker.size());
}

Result<AvroHeader> header_from(std::string_view bytes, codec::DecodeLimits limits = {}) {
  // Starts after the four magic bytes, which read_header does not check; positions in its errors
  // still count from the start of the container.
  datum::DatumCursor cursor{bytes, 4};
  return read_header(cursor, limits);
}

TEST(AvroContainerFormatTest, HeaderFaultsAndTexts) {
  EXPECT_EQ(failure(check_magic("Obj")),
            at(0, "expected an Avro object container starting with [79, 98, 106, 1], got [79, 98, 106]"));
  EXPECT_EQ(failure(check_magic("PK\x03\x04")),
            at(0, "expected an Avro object container starting with [79, 98, 106, 1], got [80, 75, 3, 4]"));

  // A negative block count carries a byte size that is never compared.
  std::string negative(kMagic);
  write_long(negative, -2);
  write_long(negative, 999);
  write_bytes(negative, "avro.schema");
  write_bytes(negative, R"("int")");
  write_bytes(negative, "avro.user");
  write_bytes(negative, "x\xFFy");
  negative.push_back('\0');
  negative.append(kMarker.data(), 16);
  // With no avro.codec entry the codec falls back to Null. The schema entry is consumed and left
  // out of metadata, while avro.user stays, so the prefix alone does not hide a key. The invalid
  // byte in its value turns into U+FFFD.
  const auto header = header_from(negative);
  ASSERT_TRUE(header.ok()) << failure(header);
  EXPECT_EQ(header->codec, AvroCodec::Null);
  ASSERT_EQ(header->metadata.size(), 1u);
  EXPECT_EQ(header->metadata[0].first, "avro.user");
  EXPECT_EQ(header->metadata[0].second, "x\xEF\xBF\xBDy");
  std::string bad_size(kMagic);
  write_long(bad_size, -1);
  write_long(bad_size, -5);
  // Four magic bytes and two one-byte integers put the cursor at 6: the size is refused after it
  // has been read.
  EXPECT_EQ(failure(header_from(bad_size)), at(6, "expected a non-negative block byte size, got -5"));

  EXPECT_EQ(failure(header_from(header_of({}))), at(0, "expected an Avro header carrying avro.schema"));
  std::string twice(kMagic);
  write_length(twice, 1);
  write_bytes(twice, "k");
  write_bytes(twice, "1");
  write_length(twice, 1);
  write_bytes(twice, "k");
  write_bytes(twice, "2");
  // The position falls after the second value: 4 of magic, then twice a count, a two-byte key and
  // a two-byte value, 5 bytes each, give 14. The map needs no terminator, as the duplicate fails
  // first.
  EXPECT_EQ(failure(header_from(twice)), at(14, "expected unique Avro header keys, got duplicate k"));
  // Keys must be valid UTF-8, while values are repaired. Position 8 is the end of the key (4 + 1 +
  // 1 + 2), before its value is read.
  EXPECT_EQ(failure(header_from(header_of({{"\xFF\xFE", ""}}))),
            at(8, "expected UTF-8 in an Avro header key, got invalid utf-8 sequence of 1 bytes from index 0"));
  std::string no_marker = long_header();
  no_marker.resize(no_marker.size() - 3);
  // The marker begins at byte 41 of the 57-byte header; cutting three bytes leaves 13 of its 16,
  // and the error points at its start.
  EXPECT_EQ(failure(header_from(no_marker)), at(no_marker.size() - 13, "expected 16 bytes, got 13 bytes"));
  // The schema is decoded before the codec.
  EXPECT_EQ(failure(header_from(header_of({{"avro.schema", R"("nope")"}, {"avro.codec", "gzip"}}))).substr(0, 29),
            "invalid avro data at byte 0: ");
  // Finding the bad type name proves that the schema was the complaint and not the unknown codec.
  EXPECT_NE(failure(header_from(header_of({{"avro.schema", R"("nope")"}, {"avro.codec", "gzip"}}))).find("nope"),
            std::string::npos);

  // Names match exactly: a capital letter, the short form zstd and an empty value are all refused,
  // and an empty value does not count as a missing entry.
  for (const char* name : {"Deflate", "zstd", "gzip", ""}) {
    EXPECT_EQ(failure(header_from(header_of({{"avro.schema", R"("int")"}, {"avro.codec", name}}))),
              at(0, "expected an Avro block codec this build implements (null, deflate, snappy, zstandard), got " +
                        std::string(name)));
  }
  for (const char* name : {"null", "deflate", "snappy", "zstandard"}) EXPECT_EQ(AvroCodec::parse(name)->name(), name);

  // What the record writers emit for schema text S under the null codec.
  const std::string written = header_of({{"avro.schema", "S"}, {"avro.codec", "null"}});
  // Lengths are zigzag integers, so two entries are written as 04 and the eleven-byte key length
  // as 0x16, which is 22.
  EXPECT_EQ(written.substr(0, 6), std::string("Obj\x01\x04\x16", 6));
  EXPECT_EQ(written.substr(6, 11), "avro.schema");
}

TEST(AvroContainerFormatTest, EntryBoundIsAtLeastAMillion) {
  const auto entries = [](std::size_t n) {
    std::string out(kMagic);
    write_length(out, n);
    for (std::size_t i = 0; i < n; ++i) {
      // The first entry supplies the schema that a header must have; the rest use their index as
      // key, because duplicates would fail before the bound could matter.
      write_bytes(out, i == 0 ? std::string("avro.schema") : std::to_string(i));
      write_bytes(out, i == 0 ? std::string(R"("int")") : std::string());
    }
    out.push_back('\0');
    out.append(kMarker.data(), 16);
    return out;
  };
  const std::string million = entries(1'000'000);
  const std::string more = entries(1'000'001);
  // A limit of 0 and a limit of a million act alike, since the caller's max_nodes can raise the
  // entry bound but not lower it.
  for (std::uint64_t max_nodes : {std::uint64_t{0}, std::uint64_t{1'000'000}}) {
    codec::DecodeLimits limits;
    limits.max_nodes = max_nodes;
    EXPECT_TRUE(header_from(million, limits).ok());
    EXPECT_EQ(failure(header_from(more, limits)), at(0, "expected at most 1000000 header entries"));
  }
  codec::DecodeLimits two_million;
  two_million.max_nodes = 2'000'000;
  EXPECT_TRUE(header_from(more, two_million).ok());
  // The stored reader has the fixed bound.
  const holder::Buffer buffer(more);
  EXPECT_EQ(failure(read_header_from_source(buffer)), at(0, "expected at most 1000000 header entries"));
  const holder::Buffer exact(million);
  EXPECT_TRUE(read_header_from_source(exact).ok());
}

TEST(AvroContainerFormatTest, SyncMarkers) {
  const SyncMarker a = new_sync_marker();
  const SyncMarker b = new_sync_marker();
  EXPECT_NE(a, b);
  const SyncMarker derived = derive_sync_marker("\"int\"", "\x02");
  EXPECT_EQ(derived, derive_sync_marker("\"int\"", "\x02"));
  const SyncMarker other_rows = derive_sync_marker("\"int\"", "\x04");
  // Only the second argument changed, so the first eight bytes must stay equal and the last eight
  // must differ.
  EXPECT_EQ(std::memcmp(derived.data(), other_rows.data(), 8), 0);
  EXPECT_NE(std::memcmp(derived.data() + 8, other_rows.data() + 8, 8), 0);
}

// The level passed is 0 because Snappy ignores it. Dereferencing assumes that encoding succeeded.
std::string snappy_block(std::string_view datums) { return *AvroCodec(AvroCodec::Snappy).compress_block(datums, 0); }

TEST(AvroContainerCodecTest, DecodedBoundsAndTexts) {
  std::string out;
  const AvroCodec null(AvroCodec::Null), snappy(AvroCodec::Snappy), deflate(AvroCodec::Deflate),
      zstd(AvroCodec::Zstandard);
  // Null does not apply the decoded bound: six bytes pass under a limit of 2.
  EXPECT_TRUE(null.decompress_block("abcdef", 2, out).ok());
  EXPECT_EQ(out, "abcdef");
  EXPECT_EQ(failure(snappy.decompress_block("abc", 10, out)),
            at(0, "expected a snappy block carrying a four-byte CRC-32, got 3 bytes"));
  // Four bytes are all checksum and leave no room for a preamble. The rfind at position 0 is a
  // prefix test, so the rest of the message stays free.
  EXPECT_EQ(failure(snappy.decompress_block("abcd", 10, out)).rfind(at(0, "expected a valid snappy block, got "), 0), 0u);

  const std::string datums(1000, 'x');
  const std::string block = snappy_block(datums);
  const std::uint32_t crc = static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(datums.data()), datums.size()));
  // First and last of the four checksum bytes, which pins both the big-endian order and that the
  // sum covers the raw datums.
  EXPECT_EQ(static_cast<unsigned char>(block[block.size() - 4]), crc >> 24);
  EXPECT_EQ(static_cast<unsigned char>(block[block.size() - 1]), crc & 0xFF);
  EXPECT_TRUE(snappy.decompress_block(block, 1000, out).ok());
  EXPECT_EQ(out, datums);
  // Snappy can name the real size because its preamble announces it; the streamed codecs below
  // stop early and report only the bound.
  EXPECT_EQ(failure(snappy.decompress_block(block, 999, out)),
            at(0, "expected a block of at most 999 decoded bytes, got 1000"));
  std::string wrong = block;
  // Flips the lowest bit of the stored checksum and leaves the compressed bytes alone, so
  // decompression succeeds and only the final comparison fails.
  const std::uint32_t stored = (crc & 0xFFFFFF00u) | ((crc & 0xFF) ^ 1);
  wrong[wrong.size() - 1] = static_cast<char>(stored & 0xFF);
  char expected[80];
  std::snprintf(expected, sizeof expected, "expected a snappy CRC-32 of %08x, got %08x", crc, stored);
  EXPECT_EQ(failure(snappy.decompress_block(wrong, 1000, out)), at(0, expected));
  // A checksum of 1 prints with its leading zeros.
  std::string one = snappy_block("");
  one.replace(one.size() - 4, 4, std::string("\0\0\0\x01", 4));
  EXPECT_EQ(failure(snappy.decompress_block(one, 10, out)), at(0, "expected a snappy CRC-32 of 00000000, got 00000001"));
  // Ten bytes announcing 1 GiB fail before any output exists.
  const std::string bomb("\x80\x80\x80\x80\x04" "abcde", 10);
  EXPECT_EQ(failure(snappy.decompress_block(bomb, 67'108'864, out)),
            at(0, "expected a block of at most 67108864 decoded bytes, got 1073741824"));
  // The string held at most 1000 bytes in the earlier cases, so a large capacity here would mean
  // the announced gibibyte had been allocated.
  EXPECT_EQ(out.capacity() < 1'000'000, true);
  // The bound is UINT64_MAX, so only the 32-bit check on the preamble can refuse this length of
  // 2^35 - 1.
  EXPECT_EQ(failure(snappy.decompress_block(std::string("\xFF\xFF\xFF\xFF\x7F" "abcd", 9), UINT64_MAX, out)),
            at(0, "expected a valid snappy block, got a length preamble of 34359738367 bytes"));

  for (const AvroCodec codec : {deflate, zstd}) {
    const std::string payload = *codec.compress_block(datums, 6);
    // A bound equal to the decoded size passes, one byte less fails: the limit is inclusive.
    EXPECT_TRUE(codec.decompress_block(payload, 1000, out).ok()) << codec.name();
    EXPECT_EQ(out, datums);
    EXPECT_EQ(failure(codec.decompress_block(payload, 999, out)), at(0, "expected a block of at most 999 decoded bytes"));
    // Half a stream must be an error and not a short success.
    EXPECT_EQ(failure(codec.decompress_block(payload.substr(0, payload.size() / 2), 1000, out))
                  .rfind(at(0, "expected a valid " + std::string(codec.name()) + " block, got "), 0),
              0u);
  }
  for (const AvroCodec codec : {null, snappy, deflate, zstd}) {
    const auto payload = codec.compress_block("", 6);
    ASSERT_TRUE(payload.ok());
    // Nothing decodes under a bound of 0. The streamed path still has one byte of room to read
    // into and sees the end at once.
    EXPECT_TRUE(codec.decompress_block(*payload, 0, out).ok()) << codec.name();
    EXPECT_EQ(out, "");
  }
}

TEST(AvroContainerCodecTest, BombsStopAtTheBound) {
  // 1 GiB of zeros behind a payload of about a megabyte (deflate) or less.
  const std::uint64_t bound = 1 << 20;
  // At 64 MiB a single frame already decodes to 64 times the bound.
  std::string zeros(std::size_t{64} << 20, '\0');
  for (const AvroCodec codec : {AvroCodec(AvroCodec::Deflate), AvroCodec(AvroCodec::Zstandard)}) {
    // Zstandard reads every frame: sixteen of them make a gibibyte.
    const std::string frame = *codec.compress_block(zeros, 9);
    std::string payload = frame;
    if (codec == AvroCodec::Zstandard) {
      // Joined frames decode as one stream, so this reaches 16 times 64 MiB.
      for (int i = 1; i < 16; ++i) payload += frame;
    }
    std::string out;
    EXPECT_EQ(failure(codec.decompress_block(payload, bound, out)),
              at(0, "expected a block of at most 1048576 decoded bytes"));
    // The decoder asks for at most bound + 1 bytes, but a string may double its capacity when it
    // grows, hence twice that. Buffering the whole output would go far beyond.
    EXPECT_LE(out.capacity(), 2 * bound + 2);
  }
}

// A source that claims a size but whose reads stop early.
class ShortHandle : public iobase::testing::ScriptedHandle {
 public:
  // Reported as the size in place of the real length of the scripted bytes, so the two can
  // disagree.
  std::uint64_t claimed = 0;
  std::uint64_t size() const override { return claimed; }
};

TEST(AvroContainerCursorTest, VarintsLengthsAndRuns) {
  // Gives the value and the position after it, or the error text. The bytes are taken by value so
  // that they outlive the source, which is read through the cursor.
  const auto varint = [](std::string bytes) {
    const MemorySource source{bytes};
    ByteCursor<MemorySource> cursor(source);
    auto v = read_varint(cursor);
    return v.ok() ? std::to_string(*v) + "@" + std::to_string(cursor.position) : v.error().display();
  };
  // Built with a count because a literal of one NUL would convert to an empty string.
  EXPECT_EQ(varint(std::string(1, '\0')), "0@1");
  EXPECT_EQ(varint("\x01"), "-1@1");
  EXPECT_EQ(varint("\x02"), "1@1");
  // Zigzag puts the sign in the lowest bit: 7F is 127, odd, so -(127 + 1) / 2 gives -64, while 80
  // 01 is 128 and gives 64.
  EXPECT_EQ(varint("\x7F"), "-64@1");
  EXPECT_EQ(varint("\x80\x01"), "64@2");
  EXPECT_EQ(varint(std::string(9, '\xFF') + "\x01"), "-9223372036854775808@10");
  // Nine bytes carry 63 bits, so only the lowest bit of the tenth fits in 64; its other bits are
  // dropped and both inputs read the same.
  EXPECT_EQ(varint(std::string(9, '\xFF') + "\x7F"), varint(std::string(9, '\xFF') + "\x01"));
  // The position is 11, not 10: the eleventh byte is consumed before the integer is refused.
  EXPECT_EQ(varint(std::string(11, '\x80')), at(11, "expected a variable-length integer of at most 10 bytes"));
  EXPECT_EQ(varint("\x80\x80\x80"), at(3, "expected another byte, got the end of the container"));
  EXPECT_EQ(varint(""), at(0, "expected another byte, got the end of the container"));

  // An integer across the chunk boundary; runs of a chunk and one more.
  std::string bytes(65'535, 'a');
  bytes += "\x80\x01";
  bytes += std::string(200'000, 'b');
  const MemorySource source{bytes};
  ByteCursor<MemorySource> cursor(source);
  // Moves to the last byte before the 65,536 boundary, so the two-byte integer that follows lies
  // across it.
  ASSERT_TRUE(skip(cursor, 65'535).ok());
  EXPECT_EQ(*read_varint(cursor), 64);
  // The buffer was filled from the cursor's own position and not from a multiple of the chunk
  // size, so both bytes of the integer sit in one buffer.
  EXPECT_EQ(cursor.buffer_start, 65'535u);
  const std::string chunk = *read_exact(cursor, 65'536);
  EXPECT_EQ(chunk, std::string(65'536, 'b'));
  // Exactly one chunk still goes through the buffer, which is refilled at 65,537, right after the
  // integer.
  EXPECT_EQ(cursor.buffer_start, 65'537u);
  const std::uint64_t start = cursor.buffer_start;
  EXPECT_EQ(read_exact(cursor, 65'537)->size(), 65'537u);
  // One byte more than a chunk is read past the buffer, whose start therefore stays where it was.
  EXPECT_EQ(cursor.buffer_start, start);
  const std::uint64_t left = cursor.end - cursor.position;
  // Asking for one byte too many must not move the cursor; the skip over the same remaining bytes
  // further down succeeds only if it did not.
  EXPECT_EQ(failure(read_exact(cursor, left + 1)),
            at(cursor.position, "expected " + std::to_string(left + 1) + " bytes, got " + std::to_string(left) + " bytes"));
  EXPECT_EQ(read_exact(cursor, 0)->size(), 0u);
  ASSERT_TRUE(skip(cursor, left).ok());
  EXPECT_EQ(failure(read_varint(cursor)), at(cursor.end, "expected another byte, got the end of the container"));

  std::string lengths;
  write_long(lengths, 10);
  write_long(lengths, 11);
  write_long(lengths, -1);
  const MemorySource length_source{lengths};
  ByteCursor<MemorySource> length_cursor(length_source);
  // The bound is inclusive, so 10 passes and 11 fails. Each length takes one byte, and the
  // positions 2 and 3 show that a length is refused after it is read.
  EXPECT_EQ(*read_length(length_cursor, 10), 10u);
  EXPECT_EQ(failure(read_length(length_cursor, 10)), at(2, "expected at most 10 bytes, got 11"));
  EXPECT_EQ(failure(read_length(length_cursor, 10)), at(3, "expected a non-negative byte length, got -1"));

  std::string big;
  // No payload follows this length, so getting the bound's message and not one about missing bytes
  // shows that the bound is checked first.
  write_long(big, 67'108'865);
  const MemorySource big_source{big};
  ByteCursor<MemorySource> big_cursor(big_source);
  EXPECT_EQ(failure(read_bytes(big_cursor)), at(4, "expected at most 67108864 bytes, got 67108865"));
  std::string exact;
  write_long(exact, 67'108'864);
  exact += std::string(67'108'864, 'z');
  const MemorySource exact_source{exact};
  ByteCursor<MemorySource> exact_cursor(exact_source);
  EXPECT_EQ(read_bytes(exact_cursor)->size(), 67'108'864u);

  // A source shorter than its size fails the first refill.
  ShortHandle short_handle;
  short_handle.bytes = std::string(40, 'x');
  short_handle.claimed = 100;
  ByteCursor<iobase::IOHandle> short_cursor(short_handle);
  // The first refill asks for all 100 claimed bytes and gets 40. The source's own error comes
  // through, without the container prefix.
  EXPECT_EQ(iobase::testing::message(read_varint(short_cursor).error()), "expected 100 bytes at offset 0, got 40");
}

TEST(AvroContainerFramesTest, HeadersAndBlocksOverSources) {
  std::string bytes = header_of({{"avro.schema", R"("long")"}, {"avro.meta", "v\xFF"}, {"user", "x"}});
  const std::uint64_t first_block = bytes.size();
  append_block(bytes, 0, "");
  // A million rows over a payload of a few dozen bytes: framing passes over the payload without
  // decoding it, so the count is not compared with the contents.
  append_block(bytes, 1'000'000, "payload bytes never read");
  const holder::Buffer buffer(bytes);
  const iobase::IOBase base(holder::Buffer{bytes});
  const MemorySource memory{bytes};
  auto from_buffer = read_header_from_source(buffer);
  auto from_base = read_header_from_source(base);
  auto from_handle = read_header_from_source(static_cast<const iobase::IOHandle&>(buffer));
  auto from_memory = read_header_from_source(memory);
  ASSERT_TRUE(from_buffer.ok() && from_base.ok() && from_handle.ok() && from_memory.ok()) << failure(from_buffer);
  // After the header is read the cursor stands on the count of the first block, which is where
  // next_block expects it.
  EXPECT_EQ(from_base->cursor.position, first_block);
  EXPECT_EQ(from_base->codec, AvroCodec::Null);
  ASSERT_EQ(from_base->metadata.size(), 2u);
  EXPECT_EQ(from_base->metadata[0].second, "v\xEF\xBF\xBD");
  // raw_metadata keeps the bytes as stored, where metadata holds the repaired text; the schema
  // entry is absent from both.
  EXPECT_EQ(from_base->raw_metadata[0].second, "v\xFF");
  EXPECT_EQ(from_memory->metadata, from_handle->metadata);
  // An empty block gives a present 0, which differs from the nullopt at the end; a loop that stops
  // on 0 would miss the block after it. Asking again at the end repeats nullopt.
  EXPECT_EQ(*next_block(*from_base), std::optional<std::uint64_t>(0));
  EXPECT_EQ(*next_block(*from_base), std::optional<std::uint64_t>(1'000'000));
  EXPECT_EQ(*next_block(*from_base), std::nullopt);
  EXPECT_EQ(*next_block(*from_base), std::nullopt);

  // Lists the block counts seen before the end or the first error, so an expectation also shows
  // which blocks were accepted.
  const auto walk = [&](const std::string& tail) {
    const std::string all = long_header() + tail;
    const MemorySource source{all};
    auto header = read_header_from_source(source);
    if (!header.ok()) return failure(header);
    std::string out;
    for (;;) {
      auto block = next_block(*header);
      if (!block.ok()) return out + failure(block);
      if (!*block) return out + "end";
      out += std::to_string(**block) + " ";
    }
  };
  const std::uint64_t h = long_header().size();
  std::string too_many;
  append_block(too_many, 1'000'001, "");
  EXPECT_EQ(walk(too_many), at(0, "expected at most 1000000 rows in a block"));
  // The byte 01 is -1 in zigzag. The next case uses 02, a count of 1, and then runs out where the
  // block's size should be.
  EXPECT_EQ(walk("\x01"), at(h + 1, "expected a non-negative Avro block count, got -1"));
  EXPECT_EQ(walk("\x02"), at(h + 1, "expected another byte, got the end of the container"));
  std::string past;
  write_length(past, 1);
  write_length(past, 100);
  past += "abc";
  // A count of 1 takes one byte and a size of 100 takes two, since zigzag makes it 200; that puts
  // the error at h + 3, with three bytes left.
  EXPECT_EQ(walk(past), at(h + 3, "expected 100 bytes, got 3 bytes"));
  std::string marker;
  append_block(marker, 2, "ab");
  marker.back() ^= 1;
  // The mismatch is reported after the 16 marker bytes have been read, hence the end of the block
  // and not the start of its marker.
  EXPECT_EQ(walk(marker), at(h + marker.size(), "expected the header's synchronization marker after an Avro block"));
  std::string stray;
  append_block(stray, 3, "abc");
  // The good block is still reported before the error; 80 promises a further byte that does not
  // come.
  EXPECT_EQ(walk(stray + "\x80"), "3 " + at(h + stray.size() + 1, "expected another byte, got the end of the container"));

  EXPECT_EQ(failure(read_header_from_source(MemorySource{"Obj"})), at(0, "expected 4 bytes, got 3 bytes"));
  EXPECT_EQ(failure(read_header_from_source(MemorySource{"Obj\x02"})),
            at(0, "expected an Avro object container starting with [79, 98, 106, 1], got [79, 98, 106, 2]"));
  EXPECT_EQ(failure(read_header_from_source(MemorySource{header_of({})})),
            at(0, "expected an Avro header carrying avro.schema"));
  // A stored header stops past 64 MiB of keys and values in all.
  std::string huge(kMagic);
  write_length(huge, 3);
  // Each value is below the 64 MiB limit for a single run, and two together make 60,000,000 bytes,
  // so it is the third that takes the sum past 67,108,864.
  for (int i = 0; i < 3; ++i) {
    write_bytes(huge, std::to_string(i));
    write_bytes(huge, std::string(30'000'000, 'v'));
  }
  EXPECT_EQ(failure(read_header_from_source(MemorySource{huge})),
            at(0, "expected an Avro header of at most 67108864 bytes"));
}

TEST(AvroContainerDecodeTest, WholeContainers) {
  // Sums up a decoded container as its row count and metadata, or gives the error text, so each
  // case fits one comparison.
  const auto decode = [](std::string_view bytes, codec::DecodeLimits limits = {},
                         std::optional<AvroSchema> reader = std::nullopt) -> std::string {
    auto decoded = decode_container(bytes, limits, reader);
    if (!decoded.ok()) return failure(decoded);
    std::string out = std::to_string(decoded->rows.size()) + " rows";
    for (const auto& [k, v] : decoded->metadata) out += " " + k + "=" + v;
    return out;
  };
  EXPECT_EQ(decode(""), at(0, "expected 4 bytes, got 0 bytes"));
  EXPECT_EQ(decode("Obj\x02"), at(0, "expected an Avro object container starting with [79, 98, 106, 1], got [79, 98, 106, 2]"));
  const std::string header = header_of({{"avro.schema", R"("long")"}, {"k", "v"}});
  // A header with no blocks is a complete container of zero rows.
  EXPECT_EQ(decode(header), "0 rows k=v");
  codec::DecodeLimits exact;
  // The input limit covers the whole container and is inclusive: its exact size passes and one
  // byte less is refused.
  exact.max_input_bytes = header.size();
  EXPECT_EQ(decode(header, exact), "0 rows k=v");
  exact.max_input_bytes = header.size() - 1;
  EXPECT_EQ(decode(header, exact),
            at(0, "expected a container of at most " + std::to_string(header.size() - 1) + " bytes, got " +
                      std::to_string(header.size())));

  std::string blocks = header;
  append_block(blocks, 0, "");
  // The byte 02 is the long 1 and 04 is the long 2, one byte per row, so payload size and row
  // count agree.
  append_block(blocks, 600'000, std::string(600'000, '\x02'));
  append_block(blocks, 400'000, std::string(400'000, '\x04'));
  // The row limit applies to the sum over blocks: 0 + 600,000 + 400,000 just reaches it, and the
  // one-row block added next goes over.
  EXPECT_EQ(decode(blocks), "1000000 rows k=v");
  std::string one_more = blocks;
  append_block(one_more, 1, "\x02");
  EXPECT_EQ(decode(one_more), at(0, "expected at most 1000000 rows in a container"));
  codec::DecodeLimits few;
  few.max_nodes = 10;
  EXPECT_EQ(decode(blocks, few), at(0, "expected at most 10 rows in a container"));

  std::string extra = header;
  append_block(extra, 1, "\x02\x02");
  // Position 1 counts inside the block's decoded bytes, not in the container: one row was read
  // from two bytes.
  EXPECT_EQ(decode(extra), at(1, "expected the block to end after 1 declared rows"));
  std::string marker = header;
  append_block(marker, 1, "\x02");
  marker.back() ^= 1;
  EXPECT_EQ(decode(marker), at(marker.size(), "expected the header's synchronization marker after an Avro block"));
  // A stray byte after the last block reads as the count of another.
  EXPECT_EQ(decode(header + "\x02"), at(header.size() + 1, "expected 1 bytes, got 0 bytes"));

  const AvroSchema string_reader = *AvroSchema::parse(*json::decode_with_limits(R"("string")", {}), {});
  // This header has no blocks, so the mismatch must be found from the two schemas alone, before
  // any row is read.
  EXPECT_EQ(decode(header, {}, string_reader), at(0, "expected a reader type resolving Avro long, got string"));
  const AvroSchema double_reader = *AvroSchema::parse(*json::decode_with_limits(R"("double")", {}), {});
  auto promoted = decode_container(blocks, {}, double_reader);
  ASSERT_TRUE(promoted.ok());
  // The long values are promoted to double, and the first and last rows show that blocks keep
  // their order.
  EXPECT_EQ(promoted->rows[0], Scalar::f64(1.0));
  EXPECT_EQ(promoted->rows.back(), Scalar::f64(2.0));

  // Every codec decodes the same rows.
  for (const char* name : {"deflate", "snappy", "zstandard"}) {
    std::string coded = header_of({{"avro.schema", R"("long")"}, {"avro.codec", name}});
    // The bytes 02 04 06 are the longs 1, 2 and 3; the payload is compressed before framing, so
    // the written block size is the compressed one.
    append_block(coded, 3, *AvroCodec::parse(name)->compress_block("\x02\x04\x06", 6));
    auto decoded = decode_container(coded, {}, std::nullopt);
    ASSERT_TRUE(decoded.ok()) << name << failure(decoded);
    EXPECT_EQ(decoded->rows, (ScalarList{Scalar::i64(1), Scalar::i64(2), Scalar::i64(3)}));
  }
}

}  // namespace
}  // namespace tessmar::avro::container
