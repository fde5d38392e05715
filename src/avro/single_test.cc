/*
 * Checks single-object framing in both directions, then checks the fingerprint that the frames
 * carry. The first test encodes one long and takes the frame apart byte by byte, then feeds
 * truncated, extended and altered copies of it to decode and compares the complete error text. The
 * second test compares fingerprint_of with a plain bitwise computation over inputs of growing
 * length.
 */
#include "avro/single.h"

#include <gtest/gtest.h>

#include "avro/schema.h"
#include "json/document.h"
#include "scalar/scalar.h"

namespace tessmar::avro::single {
namespace {

// Dereferences both results unchecked, so the text must be valid JSON and a valid schema.
AvroSchema schema_of(std::string_view text) {
  return *AvroSchema::parse(*json::decode_with_limits(text, {}), {});
}

std::string failure(const Result<Scalar>& result) { return result.ok() ? "ok" : result.error().display(); }

TEST(AvroSingleTest, FramesCarryTheWriterFingerprint) {
  const AvroSchema long_schema = schema_of(R"("long")");
  const std::string frame = *encode(long_schema, Scalar::i64(1));
  // Two marker bytes, eight fingerprint bytes and one datum byte. Avro zigzag-encodes long 1 as 2,
  // hence the 0x02 at index 10.
  ASSERT_EQ(frame.size(), 11u);
  EXPECT_EQ(frame.substr(0, 2), "\xC3\x01");
  // The quotes belong to the fingerprinted text, which is the schema's JSON form and six bytes
  // long.
  const std::uint64_t fp = fingerprint_of("\"long\"");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(frame[2 + i]), (fp >> (8 * i)) & 0xFF);
  EXPECT_EQ(frame[10], '\x02');
  EXPECT_EQ(*decode(frame, long_schema, {}), Scalar::i64(1));

  const AvroSchema int_schema = schema_of(R"("int")");
  char expected[128];
  std::snprintf(expected, sizeof expected, "expected the writer schema fingerprint %016llx, got %016llx",
                static_cast<unsigned long long>(int_schema.fingerprint()), static_cast<unsigned long long>(fp));
  EXPECT_EQ(failure(decode(frame, int_schema, {})), std::string("invalid avro data at byte 0: ") + expected);
  EXPECT_EQ(failure(decode(frame + "x", long_schema, {})),
            "invalid avro data at byte 0: expected the single-object frame to end after its datum");
  const AvroSchema null_schema = schema_of(R"("null")");
  // A null datum takes no bytes, so the frame is the ten-byte header alone.
  const std::string bare = *encode(null_schema, Scalar());
  EXPECT_EQ(bare.size(), 10u);
  EXPECT_EQ(*decode(bare, null_schema, {}), Scalar());
  EXPECT_EQ(failure(decode(frame.substr(0, 10), long_schema, {})), "invalid avro data at byte 10: expected 1 bytes, got 0 bytes");
  EXPECT_EQ(failure(decode("\xC3", long_schema, {})), "invalid avro data at byte 0: expected 2 bytes, got 1 bytes");
  // The explicit length keeps the zero byte, which would otherwise end the literal after C3.
  EXPECT_EQ(failure(decode(std::string("\xC3\x00\x01", 3), long_schema, {})),
            "invalid avro data at byte 0: expected a single-object datum starting with [C3, 01], got [C3, 00]");
  // Five bytes leave three after the marker, and the error offset is where the fingerprint starts.
  EXPECT_EQ(failure(decode(frame.substr(0, 5), long_schema, {})), "invalid avro data at byte 2: expected 8 bytes, got 3 bytes");
  codec::DecodeLimits small;
  small.max_input_bytes = 10;
  EXPECT_EQ(failure(decode(frame, long_schema, small)),
            "invalid avro data at byte 0: expected a single-object datum of at most 10 bytes, got 11");
  // Documentation and aliases change no fingerprint.
  const AvroSchema documented = schema_of(R"({"type": "long", "doc": "a count"})");
  EXPECT_EQ(*decode(frame, documented, {}), Scalar::i64(1));
}

TEST(AvroSingleTest, FingerprintTwoBytesARoundMatchesOneAtATime) {
  std::string text;
  for (int n = 0; n < 40; ++n) {
    // This constant is both the starting state and the polynomial, so round 0 expects it back for
    // empty input.
    std::uint64_t fp = 0xc15d213aa4d7a795ULL;
    for (const char c : text) {
      std::uint64_t entry = (fp ^ static_cast<unsigned char>(c)) & 0xFF;
      for (int j = 0; j < 8; ++j) entry = (entry >> 1) ^ ((entry & 1) ? 0xc15d213aa4d7a795ULL : 0);
      fp = (fp >> 8) ^ entry;
    }
    EXPECT_EQ(fingerprint_of(text), fp) << n;
    // Each round adds one byte, giving odd and even lengths. From n = 5 the value is 132, so bytes
    // above 127 are covered too.
    text += static_cast<char>('a' + n * 7);
  }
}

}  // namespace
}  // namespace tessmar::avro::single
