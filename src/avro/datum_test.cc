/*
 * Checks the Avro datum codec against hand-written bytes, from single reads of varints, byte runs
 * and block headers up to whole values decoded, skipped and encoded through a schema. Small
 * helpers turn outcomes into text: a call yields either the printed value or bytes, or the
 * failure's full wording, so one table can mix accepted and refused inputs and compare plain
 * strings. Reads advance a cursor whose final position is tested along with the value. The node
 * budget is passed by reference and spent, so it is set again before the same bytes are walked a
 * second time. The tests share no state with one another.
 */
#include "avro/datum.h"

#include <gtest/gtest.h>

#include <bit>

#include "avro/schema.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "json/document.h"
#include "scalar/scalar.h"

namespace tessmar::avro::datum {
namespace {

// Takes ints so that bytes such as 0xFF need no cast at the call, and keeps zero bytes, at which a
// string built from a plain literal would end.
std::string raw(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Prints bytes as upper-case pairs split by spaces: the bytes 04 00 96 become "04 00 96". Expected
// strings in the encoding tables must follow this exact form.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    // Where char is signed, 0x96 would shift to a negative number and index before the table; the
    // cast makes it 150, giving 9 here and 6 on the next line.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// Parses schema text into an owned schema. A failed expectation does not stop the function, since
// a fatal assertion cannot be used in one that returns a value.
AvroSchema schema_of(std::string_view text) {
  codec::DecodeLimits limits;
  // The depth test parses schemas with 129 nested arrays, so parsing needs more room than the 128
  // levels at which encoding with default limits stops.
  limits.max_depth = 300;
  auto document = json::decode_with_limits(text, limits);
  EXPECT_TRUE(document.ok()) << text;
  auto schema = AvroSchema::parse(*document, limits);
  EXPECT_TRUE(schema.ok()) << text << ": " << schema.error().display();
  return *schema;
}

// Turns success into "ok", so a read that should have been refused shows up as a readable mismatch
// instead of an access to a missing error.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}

// Rebuilds the complete display text of a decoding failure, so a test pins the reported byte
// position as well as the message.
std::string at(std::uint64_t position, std::string_view message) {
  return "invalid avro data at byte " + std::to_string(position) + ": " + std::string(message);
}

// Avro longs are zigzag varints: seven bits a byte, lowest group first, then the low bit gives the
// sign. 0x7F is 127, which maps to -64; 0x80 0x01 is 128, which maps to 64. The overlong 0x80 0x00
// is accepted as 0 and uses both bytes. A tenth byte supplies just bit 63, so 0x01 and 0x7F there
// both give the lowest long.
TEST(AvroDatumTest, LongsReadInPlaceAndByteByByte) {
  struct Case {
    std::string bytes;
    std::int64_t value;
    std::uint64_t used;
  };
  const std::string nines(9, '\xFF');
  const Case cases[] = {
      {raw({0x00}), 0, 1},
      {raw({0x01}), -1, 1},
      {raw({0x02}), 1, 1},
      {raw({0x7F}), -64, 1},
      {raw({0x80, 0x01}), 64, 2},
      {raw({0x80, 0x00}), 0, 2},
      {nines + raw({0x01}), std::numeric_limits<std::int64_t>::min(), 10},
      {nines + raw({0x7F}), std::numeric_limits<std::int64_t>::min(), 10},
      {raw({0xFE}) + std::string(8, '\xFF') + raw({0x01}), std::numeric_limits<std::int64_t>::max(), 10},
  };
  for (const Case& c : cases) {
    // Each case runs once with the input ending right after the varint and once with 12 spare
    // bytes. Value and position must agree in both, so neither the end of input nor trailing bytes
    // may change a result.
    for (const std::string& tail : {std::string(), std::string(12, '\0')}) {
      // The joined string gets a name because the cursor reads from it; a temporary would be
      // destroyed before read_long runs.
      const std::string cursor_bytes = c.bytes + tail;
      DatumCursor cursor{cursor_bytes, 0};
      auto value = read_long(cursor);
      ASSERT_TRUE(value.ok()) << hex(c.bytes);
      EXPECT_EQ(*value, c.value) << hex(c.bytes);
      EXPECT_EQ(cursor.position, c.used);
    }
  }
  // Ten bytes that all ask for another one. The length limit is reported once an eleventh byte has
  // been read, hence position 11, and it must be the same with and without a tail.
  const std::string tens(10, '\xFF');
  for (const std::string& tail : {std::string(), std::string(12, '\0')}) {
    const std::string eleven_bytes = tens + raw({0x01}) + tail;
    DatumCursor eleven{eleven_bytes, 0};
    EXPECT_EQ(failure(read_long(eleven)), at(11, "expected a variable-length integer of at most 10 bytes"));
  }
  // With no eleventh byte present, the failure is the missing byte at position 10 and not the
  // length limit.
  DatumCursor ten{tens, 0};
  EXPECT_EQ(failure(read_long(ten)), at(10, "expected 1 bytes, got 0 bytes"));
  const std::string open_bytes = raw({0x80});
  DatumCursor open{open_bytes, 0};
  EXPECT_EQ(failure(read_long(open)), at(1, "expected 1 bytes, got 0 bytes"));
}

TEST(AvroDatumTest, PrimitivesAndTheirRefusals) {
  // Two ints back to back. The first five bytes hold 32 one bits, which unzigzag to the lowest
  // int32; the next five hold 2^32, which unzigzags to 2147483648, one above the highest. The
  // refusal carries position 10 because the varint is consumed before its range is checked.
  const std::string ints_bytes = raw({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x80, 0x80, 0x80, 0x80, 0x10});
  DatumCursor ints{ints_bytes, 0};
  EXPECT_EQ(*read_int(ints), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(failure(read_int(ints)), at(10, "expected an Avro int within 32 bits, got 2147483648"));

  const std::string empty_bytes = raw({0x00});
  DatumCursor empty{empty_bytes, 0};
  EXPECT_EQ(read_bytes(empty)->size(), 0u);
  EXPECT_EQ(empty.position, 1u);
  // 0x01 unzigzags to -1. Position 1 shows that the length prefix has already been read when its
  // sign is refused.
  const std::string negative_bytes = raw({0x01});
  DatumCursor negative{negative_bytes, 0};
  EXPECT_EQ(failure(read_bytes(negative)), at(1, "expected a non-negative byte length, got -1"));
  // 0x0A declares 5 bytes while 3 remain; the position stays at the start of the run.
  const std::string short_run_bytes = raw({0x0A, 1, 2, 3});
  DatumCursor short_run{short_run_bytes, 0};
  EXPECT_EQ(failure(read_bytes(short_run)), at(1, "expected 5 bytes, got 3 bytes"));
  // Position 5 plus the largest 64-bit length wraps round to 4, which would look as if it lay
  // inside the 6 bytes, so the overflow has to be caught before the bounds are compared.
  DatumCursor huge{"abcdef", 5};
  EXPECT_EQ(failure(take_bytes(huge, std::numeric_limits<std::uint64_t>::max())),
            at(5, "expected 18446744073709551615 bytes, got an overflow"));

  // The first byte is the zigzag length, so 0x08 means 4 bytes. The reasons separate a broken
  // sequence from one cut off by the end: C3 followed by 28 is invalid after 1 byte, F0 9F
  // followed by 41 after 2, and E2 82 at the end is incomplete.
  const std::pair<std::string, std::string> strings[] = {
      {raw({0x08, 0xC3, 0x28, 0x41, 0x42}), "invalid utf-8 sequence of 1 bytes from index 0"},
      {raw({0x06, 0x41, 0xE2, 0x82}), "incomplete utf-8 byte sequence from index 1"},
      {raw({0x06, 0xF0, 0x9F, 0x41}), "invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& [bytes, reason] : strings) {
    DatumCursor cursor{bytes, 0};
    // Two offsets are in play: the reported position is the end of the string, already consumed,
    // while the index inside the reason counts from the start of its payload.
    EXPECT_EQ(failure(read_string(cursor)), at(bytes.size(), "expected UTF-8 in an Avro string, got " + reason));
  }

  // A negative block count means that a byte size follows. 0x03 is -2, so two items, and 0x08
  // gives their size, 4. The 0x00 is an end block without a size, and the last pair is a count of
  // -2 with the refused size -1.
  const std::string blocks_bytes = raw({0x03, 0x08, 0x00, 0x03, 0x01});
  DatumCursor blocks{blocks_bytes, 0};
  const BlockHeader sized = *read_block_header(blocks);
  EXPECT_EQ(sized.count, 2u);
  EXPECT_EQ(sized.byte_size, 4u);
  EXPECT_EQ(read_block_header(blocks)->count, 0u);
  EXPECT_EQ(failure(read_block_header(blocks)), at(5, "expected a non-negative block byte size, got -1"));
  // The most negative count has no signed magnitude.
  const std::string lowest_bytes = raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00});
  // The count is therefore held unsigned: the ten bytes unzigzag to -2^63 and must come back as
  // 2^63. The final 0x00 is the byte size that a negative count requires.
  DatumCursor lowest{lowest_bytes, 0};
  EXPECT_EQ(read_block_header(lowest)->count, 9223372036854775808ull);
}

// Covers the conversions between numbers and Avro's big-endian two's complement decimals and
// little-endian durations, and which scalars count as UTC, local or time-of-day values.
TEST(AvroDatumTest, DecimalBytesAndDurations) {
  EXPECT_EQ(*i128_from_be_bytes(raw({0xFF})), -1);
  EXPECT_EQ(*i128_from_be_bytes(raw({0x00, 0x80})), 128);
  EXPECT_EQ(*i128_from_be_bytes(""), 0);
  // Seventeen bytes can still fit 128 bits if the first merely repeats the sign. FF 80 and 15
  // zeros is -2^127 and fits; 00 80 and 15 zeros is 2^127, one above the maximum.
  EXPECT_TRUE(i128_from_be_bytes(raw({0xFF, 0x80}) + std::string(15, '\0')).has_value());
  EXPECT_FALSE(i128_from_be_bytes(raw({0x00, 0x80}) + std::string(15, '\0')).has_value());
  // The shortest form keeps one byte whose top bit shows the sign: 128 needs a leading 00 because
  // 80 alone reads as -128, and -129 needs FF 7F because 7F alone is 127.
  const std::pair<__int128, const char*> shortest[] = {
      {0, "00"}, {127, "7F"}, {128, "00 80"}, {-1, "FF"}, {-128, "80"}, {-129, "FF 7F"},
  };
  for (const auto& [value, bytes] : shortest) {
    EXPECT_EQ(hex(decimal_bytes(value)), bytes);
    EXPECT_EQ(*i128_from_be_bytes(decimal_bytes(value)), value);
  }
  EXPECT_EQ(hex(*decimal_fixed_bytes(-1, 4)), "FF FF FF FF");
  // 2147483648 is 2^31, one more than four signed bytes can hold, so there is no result instead of
  // a wrapped one.
  EXPECT_FALSE(decimal_fixed_bytes(2147483648, 4).has_value());
  const __int128 wide = static_cast<__int128>(1) << 126;
  // The target is wider than the 16-byte integer, so four sign bytes come first; bit 126 then
  // makes the next byte 0x40.
  EXPECT_EQ(decimal_fixed_bytes(wide, 20)->substr(0, 5), raw({0, 0, 0, 0, 0x40}));

  // Three little-endian 32-bit numbers: months, days, milliseconds. The 3 milliseconds come back
  // as 3000000 nanoseconds. The 9 is a position that only serves the failure text, as the refusals
  // below show.
  const auto parts = *duration_from_bytes(raw({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}), 9);
  EXPECT_EQ(parts.months, 1);
  EXPECT_EQ(parts.days, 2);
  EXPECT_EQ(parts.nanoseconds, 3000000);
  EXPECT_EQ(failure(duration_from_bytes(raw({0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}), 9)),
            at(9, "expected a duration months within 31 bits, got 2147483648"));
  EXPECT_EQ(failure(duration_from_bytes(raw({0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}), 9)),
            at(9, "expected a duration days within 31 bits, got 2147483648"));
  EXPECT_EQ(failure(duration_from_bytes(std::string(11, '\0'), 9)), at(9, "expected 12 bytes for an Avro duration, got 11"));
  const Scalar naive = Scalar::temporal(ScalarKind::DateTime64, 5, TimeUnit::Second, Timezone::naive());
  const Scalar utc = Scalar::temporal(ScalarKind::DateTime64, 5, TimeUnit::Second, Timezone::utc());
  // A naive timestamp must not pass as UTC nor a UTC one as local: either mix-up would write the
  // count under a logical type with another meaning.
  EXPECT_FALSE(utc_timestamp_parts(naive));
  EXPECT_FALSE(local_timestamp_parts(utc));
  EXPECT_FALSE(time_parts(utc));
  EXPECT_EQ(local_timestamp_parts(naive)->count, 5);
}

// One row of the decoding table; success and failure share a single expected string, matching what
// the decoded helper returns.
struct DecodeCase {
  const char* schema;
  std::string bytes;
  std::string expected;  // the value's debug form, or the failure's display
};

// Decodes one datum and returns its debug form or the failure text. For a datum that decodes, it
// also demands that decoding and skipping both end exactly at the last byte, so the table checks
// the skipper as well. Refused input returns early and is not skipped.
std::string decoded(const AvroSchema& schema, std::string_view bytes, std::uint64_t max_nodes = 1000000,
                    std::uint64_t max_depth = 128) {
  codec::DecodeLimits limits;
  limits.max_nodes = max_nodes;
  limits.max_depth = max_depth;
  const DecodeContext context(schema.named_types(), limits);
  DatumCursor cursor{bytes, 0};
  std::uint64_t budget = max_nodes;
  auto value = decode_value(context, schema.root(), cursor, 0, budget);
  if (!value.ok()) return value.error().display();
  EXPECT_EQ(cursor.position, bytes.size());
  DatumCursor again{bytes, 0};
  // Decoding has spent part of the budget, and skipping charges against the same variable, so it
  // starts afresh.
  budget = max_nodes;
  EXPECT_TRUE(skip_value(context, schema.root(), again, 0, budget).ok());
  EXPECT_EQ(again.position, bytes.size());
  return value->debug();
}

TEST(AvroDatumTest, DecodingBuildsValuesAndNamesFaults) {
  // A NaN with its sign and all payload bits set; the expected value is the plain quiet NaN
  // 0x7FC00000.
  const std::string nan_float = raw({0xFF, 0xFF, 0xFF, 0xFF});
  // Branch and enum indexes are zigzag too, so 0x04 means 2 and 0x01 means -1. In the array row,
  // 03 04 is a block of 2 items in 2 bytes, 02 04 are the items 1 and 2, and 00 ends it. Decimal
  // bytes 00 96 are 150, which is 1.50 at scale 2. The variant row has 3 metadata bytes and then a
  // value of length 0, which is refused.
  const DecodeCase cases[] = {
      {R"(["null","long"])", raw({0x00}), Scalar().debug()},
      {R"(["null","long"])", raw({0x02, 0x02}), Scalar::i64(1).debug()},
      {R"(["null","long"])", raw({0x04}), at(1, "expected an Avro union branch below 2, got 2")},
      {R"({"type":"enum","name":"E","symbols":["A","B","C"]})", raw({0x04}), Scalar::utf8("C").debug()},
      {R"({"type":"enum","name":"E","symbols":["A","B","C"]})", raw({0x06}),
       at(1, "expected an Avro enum index below 3, got 3")},
      {R"({"type":"enum","name":"E","symbols":["A","B","C"]})", raw({0x01}),
       at(1, "expected an Avro enum index below 3, got -1")},
      {R"("boolean")", raw({0x02}), Scalar::boolean(true).debug()},
      {R"("float")", nan_float, Scalar::f32(std::bit_cast<float>(0x7FC00000u)).debug()},
      {R"({"type":"array","items":"long"})", raw({0x03, 0x04, 0x02, 0x04, 0x00}),
       Scalar::serie({Scalar::i64(1), Scalar::i64(2)}).debug()},
      {R"({"type":"map","values":"int"})", raw({0x04, 0x02, 'a', 0x02, 0x02, 'a', 0x04, 0x00}),
       "invalid value data at byte 1: mapping contains a duplicate key"},
      {R"({"type":"map","values":"int"})", raw({0x02, 0x04, 0xC3, 0x28, 0x02, 0x00}),
       at(4, "expected UTF-8 in an Avro map key, got invalid utf-8 sequence of 1 bytes from index 0")},
      {R"({"type":"bytes","logicalType":"decimal","precision":38})", raw({0x22, 0x00, 0x80}) + std::string(15, '\0'),
       at(18, "expected a decimal of at most 38 digits, got 17 bytes")},
      {R"({"type":"bytes","logicalType":"decimal","precision":5,"scale":2})", raw({0x04, 0x00, 0x96}),
       Scalar::d32(Decimal32{150, 2}).debug()},
      {R"({"type":"fixed","name":"D","size":12,"logicalType":"duration"})",
       raw({0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}),
       at(12, "expected a duration months within 31 bits, got 2147483648")},
      {R"({"type":"record","name":"V","logicalType":"variant","fields":[
          {"name":"metadata","type":"bytes"},{"name":"value","type":"bytes"}]})",
       raw({0x06, 0x01, 0x00, 0x00, 0x00}), "invalid variant data at byte 0: a value payload of no bytes"},
      {R"({"type":"string","logicalType":"uuid"})",
       raw({0x48}) + "00112233-4455-6677-8899-AABBCCDDEEFF",
       Scalar::uuid((static_cast<unsigned __int128>(0x0011223344556677ULL) << 64) | 0x8899AABBCCDDEEFFULL).debug()},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decoded(schema_of(c.schema), c.bytes), c.expected) << c.schema << " " << hex(c.bytes);
  }
}

// Pins how the node budget and the depth cap are counted, and what skipping leaves unchecked.
TEST(AvroDatumTest, BudgetsDepthAndSkipping) {
  const AvroSchema pair = schema_of(R"({"type":"record","name":"R","fields":[{"name":"a","type":"int"},
      {"name":"b","type":"int"}]})");
  // The record and its two ints cost one node each, so 3 is just enough and 2 is refused.
  EXPECT_EQ(decoded(pair, raw({0x02, 0x04}), 3),
            Scalar::struct_from_pairs({{"a", Scalar::i32(1)}, {"b", Scalar::i32(2)}})->debug());
  EXPECT_EQ(decoded(pair, raw({0x02, 0x04}), 2), at(0, "expected an Avro datum of at most 2 nodes"));
  // A lone int enters no level and passes with a cap of 0, while a record enters one and does not.
  EXPECT_EQ(decoded(schema_of(R"("int")"), raw({0x02}), 1, 0), Scalar::i32(1).debug());
  EXPECT_EQ(decoded(pair, raw({0x02, 0x04}), 10, 0), at(0, "expected an Avro datum at most 0 levels deep"));
  const AvroSchema nested = schema_of(R"({"type":"record","name":"R","fields":[{"name":"a",
      "type":{"type":"array","items":"int"}}]})");
  // The array is empty, yet it still takes the second level on entry, so a cap of 1 refuses it.
  EXPECT_EQ(decoded(nested, raw({0x00}), 10, 1), at(0, "expected an Avro datum at most 1 levels deep"));
  // A null item costs no byte: only its node unit bounds a huge declared count.
  const AvroSchema nulls = schema_of(R"({"type":"array","items":"null"})");
  // The ten bytes declare 2^63 - 1 nulls; the walk must stop after 1000 nodes instead of looping
  // over the count.
  EXPECT_EQ(decoded(nulls, raw({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1000),
            at(0, "expected an Avro datum of at most 1000 nodes"));

  // Skipping takes a sized block whole and checks neither UTF-8, int width nor enum index.
  const AvroSchema longs = schema_of(R"({"type":"array","items":"long"})");
  const DecodeContext context(longs.named_types(), {});
  // Count -2 with byte size 4, then four FF bytes that are no finished long. Decoding them would
  // fail; skipping jumps by the size and reads the closing 00.
  const std::string sized = raw({0x03, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  DatumCursor cursor{sized, 0};
  std::uint64_t budget = 100;
  EXPECT_TRUE(skip_value(context, longs.root(), cursor, 0, budget).ok());
  EXPECT_EQ(cursor.position, sized.size());
  const AvroSchema lax = schema_of(R"({"type":"record","name":"L","fields":[{"name":"s","type":"string"},
      {"name":"i","type":"int"},{"name":"e","type":{"type":"enum","name":"E","symbols":["A"]}}]})");
  // One field after another breaks a rule that decoding enforces: a 1-byte string holding FF, an
  // int of 2147483648, and enum index 4 where one symbol exists. Skipping needs just their
  // lengths, so it still lands on the end.
  const std::string bad = raw({0x02, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x10, 0x08});
  const DecodeContext lax_context(lax.named_types(), {});
  DatumCursor lax_cursor{bad, 0};
  budget = 100;
  EXPECT_TRUE(skip_value(lax_context, lax.root(), lax_cursor, 0, budget).ok());
  EXPECT_EQ(lax_cursor.position, bad.size());
}

TEST(AvroDatumTest, DeepRecursiveDatumsStopAtTheDepthCap) {
  const AvroSchema list = schema_of(R"({"type":"record","name":"Node","fields":[{"name":"next",
      "type":["null","Node"]}]})");
  // Each further element enters three levels: the union, the reference and the record.
  std::string two(2, '\x02');
  two += '\x00';
  auto link = [](Scalar next) { return *Scalar::struct_from_pairs({{"next", std::move(next)}}); };
  // The two 0x02 bytes each pick the Node branch and 0x00 picks null. The root record takes 1
  // level, the two links 3 each and the last union 1, which makes 8; a cap of 7 therefore fails.
  EXPECT_EQ(decoded(list, two, 100, 8), link(link(link(Scalar()))).debug());
  EXPECT_EQ(decoded(list, two, 100, 7), at(0, "expected an Avro datum at most 7 levels deep"));
  // A hundred thousand links, with limits set far higher than needed. Decoding and skipping must
  // both stop at the fixed ceiling of 4096 levels, because recursion that followed the input could
  // exhaust the stack.
  std::string deep(100000, '\x02');
  deep += '\x00';
  EXPECT_EQ(decoded(list, deep, 10000000, std::numeric_limits<std::uint64_t>::max()),
            at(0, "expected an Avro datum at most 4096 levels deep"));
  codec::DecodeLimits unbounded{std::numeric_limits<std::uint64_t>::max(), 1u << 30, 10000000, 1};
  const DecodeContext deep_context(list.named_types(), unbounded);
  DatumCursor deep_cursor{deep, 0};
  std::uint64_t budget = unbounded.max_nodes;
  EXPECT_EQ(failure(skip_value(deep_context, list.root(), deep_cursor, 0, budget)),
            at(0, "expected an Avro datum at most 4096 levels deep"));
  // A limit of 0 is kept as 0 and not read as "no limit".
  const DecodeContext context(list.named_types(), {0, 0, 0, 0});
  EXPECT_EQ(context.max_depth, 0u);
  // The quote inside the unknown name is escaped in the message, so the quoted name stays
  // unambiguous.
  EXPECT_EQ(failure(find_named_type(list.named_types(), "No\"pe")), at(0, R"(expected a declared Avro type named "No\"pe")"));
}

// Returns the written bytes as hex, or the failure text. The two cannot be confused, as hex output
// holds only digits, A to F and spaces.
std::string encoded(const AvroNode& node, const AvroNamedTypes& named, const Scalar& value) {
  const DecodeContext context(named, {});
  std::string out;
  auto status = encode_value(context, node, value, out, 0);
  return status.ok() ? hex(out) : status.error().display();
}

// Keeps the parsed schema in a local, since the root node and the named types are taken from it
// and must live until encoding ends.
std::string encoded(std::string_view schema_text, const Scalar& value) {
  const AvroSchema schema = schema_of(schema_text);
  return encoded(schema.root(), schema.named_types(), value);
}

// Encoding has no input position to report, so the refusals expected here carry byte 0.
std::string refused(std::string_view message) { return at(0, message); }

TEST(AvroDatumTest, EncodingConvertsKindsAndRefusesValues) {
  const Scalar utc3s = Scalar::temporal(ScalarKind::DateTime64, 3, TimeUnit::Second, Timezone::utc());
  const Scalar naive = Scalar::temporal(ScalarKind::DateTime64, 3, TimeUnit::Second, Timezone::naive());
  const char* dec52 = R"({"type":"bytes","logicalType":"decimal","precision":5,"scale":2})";
  const char* fixed4 = R"({"type":"fixed","name":"F","size":4,"logicalType":"decimal","precision":9})";
  const char* enum_rg = R"({"type":"enum","name":"C","symbols":["RED","GREEN"]})";
  const std::pair<const char*, Scalar> long_cases[] = {
      {"00", Scalar::i64(0)}, {"01", Scalar::i64(-1)}, {"02", Scalar::i64(1)}, {"7F", Scalar::i64(-64)},
      {"80 01", Scalar::i64(64)}, {"FF FF FF FF FF FF FF FF FF 01", Scalar::i64(std::numeric_limits<std::int64_t>::min())},
      {"FE FF FF FF FF FF FF FF FF 01", Scalar::i64(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& [bytes, value] : long_cases) EXPECT_EQ(encoded(R"("long")", value), bytes);
  struct Case {
    const char* schema;
    Scalar value;
    std::string expected;
  };
  // Conversions are accepted when exact and refused otherwise: 2000 us becomes 2 ms, written 04,
  // but 1500 us is refused; 1.5 becomes 150 at scale 2, but 1.25 does not fit scale 1. Digits are
  // counted after rescaling, so 1.5 has three at scale 2 and breaks precision 2. In the int or
  // long union, 7 takes the int branch, while 2^40 does not fit it and goes to long, branch byte
  // 02.
  const Case cases[] = {
      {R"("boolean")", Scalar::boolean(true), "01"},
      {R"("string")", Scalar::utf8("abc"), "06 61 62 63"},
      {R"("float")", Scalar::f64(0.1), "CD CC CC 3D"},
      {R"("double")", Scalar::f32(1.5f), "00 00 00 00 00 00 F8 3F"},
      {R"("long")", Scalar::u64(9223372036854775808ull), refused("expected an Avro long value, got u64")},
      {R"("int")", Scalar::i64(2147483648), refused("expected an Avro int within 32 bits, got 2147483648")},
      {R"("int")", Scalar::i64(-2147483648LL), "FF FF FF FF 0F"},
      {R"("float")", Scalar::i64(1), refused("expected an Avro float value, got i64")},
      {R"("bytes")", Scalar::utf8("x"), refused("expected an Avro bytes value, got string")},
      {R"({"type":"int","logicalType":"date"})", Scalar::temporal(ScalarKind::Date64, 1, TimeUnit::Millisecond),
       refused("expected an Avro date value, got date64")},
      {R"({"type":"int","logicalType":"time-millis"})", Scalar::temporal(ScalarKind::Time64, 2000, TimeUnit::Microsecond),
       "04"},
      {R"({"type":"int","logicalType":"time-millis"})", Scalar::temporal(ScalarKind::Time64, 1500, TimeUnit::Microsecond),
       refused("expected an Avro time-millis count convertible from us to ms, got 1500")},
      {R"({"type":"long","logicalType":"timestamp-millis"})", naive,
       refused("expected an Avro timestamp-millis value, got datetime64")},
      {R"({"type":"long","logicalType":"timestamp-micros"})", utc3s, "80 9B EE 02"},
      {R"({"type":"long","logicalType":"timestamp-nanos"})", Scalar::i64(5), "0A"},
      {dec52, Scalar::d64(Decimal64{15, 1}), "04 00 96"},
      {dec52, Scalar::i64(5), "04 01 F4"},
      {R"({"type":"bytes","logicalType":"decimal","precision":5,"scale":1})", Scalar::d64(Decimal64{125, 2}),
       refused("expected a decimal exactly representable at scale 1")},
      {R"({"type":"bytes","logicalType":"decimal","precision":2,"scale":2})", Scalar::d64(Decimal64{15, 1}),
       refused("expected a decimal of at most 2 digits, got 150")},
      {fixed4, Scalar::i64(-1), "FF FF FF FF"},
      {R"({"type":"bytes","logicalType":"decimal","precision":38})",
       Scalar::bytes_of(ScalarKind::Binary, raw({0x00, 0x80}) + std::string(15, '\0')),
       refused("expected a decimal of at most 38 digits, got 17 bytes")},
      {R"({"type":"fixed","name":"D","size":12,"logicalType":"duration"})",
       Scalar::interval(1, 2, 3000000, TimeUnit::MonthDayNano), "01 00 00 00 02 00 00 00 03 00 00 00"},
      {R"({"type":"fixed","name":"D","size":12,"logicalType":"duration"})",
       Scalar::interval(0, 0, 1500, TimeUnit::MonthDayNano),
       refused("expected whole milliseconds for an Avro duration, got 1500 nanoseconds")},
      {R"({"type":"fixed","name":"D","size":12,"logicalType":"duration"})",
       Scalar::interval(-1, 0, 0, TimeUnit::MonthDayNano), refused("expected a non-negative duration months, got -1")},
      {R"({"type":"fixed","name":"D","size":12,"logicalType":"duration"})", Scalar::interval(0, 1, 0, TimeUnit::DayTime),
       refused("expected an Avro duration as interval(month_day_nano), got interval(day_time)")},
      {R"({"type":"string","logicalType":"uuid"})", Scalar::utf8("00112233445566778899AABBCCDDEEFF"),
       "48 " + hex("00112233-4455-6677-8899-aabbccddeeff")},
      {R"({"type":"fixed","name":"U","size":16,"logicalType":"uuid"})", Scalar::utf8("00112233445566778899AABBCCDDEEFF"),
       "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
      {enum_rg, Scalar::utf8("GREEN"), "02"},
      {enum_rg, Scalar::utf8("BLUE"), refused(R"(expected one of the Avro enum symbols ["RED", "GREEN"], got "BLUE")")},
      {R"({"type":"fixed","name":"F","size":2})", Scalar::bytes_of(ScalarKind::Binary, "abc"),
       refused("expected 2 bytes for an Avro fixed value, got 3")},
      {R"({"type":"array","items":"int"})", Scalar::serie({Scalar::i32(1), Scalar::i32(2), Scalar::i32(3)}),
       "06 02 04 06 00"},
      {R"({"type":"array","items":"int"})", Scalar::serie({}), "00"},
      {R"({"type":"map","values":"int"})", *Scalar::map_from_pairs({{Scalar::utf8("a"), Scalar::i32(1)}}), "02 02 61 02 00"},
      {R"({"type":"map","values":"int"})", *Scalar::map_from_pairs({}), "00"},
      {R"({"type":"map","values":"int"})", *Scalar::map_from_pairs({{Scalar::i64(1), Scalar::i32(1)}}),
       refused("expected an Avro map key string value, got i64")},
      {R"(["null","string"])", Scalar(), "00"},
      {R"(["null","string"])", Scalar::utf8("x"), "02 02 78"},
      {R"(["int","long"])", Scalar::i64(7), "00 0E"},
      {R"(["int","long"])", Scalar::i64(1LL << 40), "02 80 80 80 80 80 40"},
      {R"(["string"])", Scalar::i64(1), refused("expected a value matching one Avro union branch, got i64")},
      {R"({"type":"int","logicalType":"date"})", Scalar::i64(1LL << 40),
       refused("expected an Avro date within 32 bits, got 1099511627776")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.schema, c.value), c.expected) << c.schema << " " << c.value.debug();
  }
  // A string settles on the enum branch by its kind, even if it is no symbol, and the outcome is
  // the enum's refusal; the string branch behind it is not used.
  EXPECT_EQ(encoded(R"([{"type":"enum","name":"E","symbols":["A"]},"string"])", Scalar::utf8("B")),
            refused(R"(expected one of the Avro enum symbols ["A"], got "B")"));

  // Record fields: a missing one is written from null, with the place of every level.
  const char* nested = R"({"type":"record","name":"R","fields":[{"name":"a","type":{"type":"record","name":"S",
      "fields":[{"name":"b","type":"int"}]}}]})";
  auto inner = Scalar::struct_from_pairs({{"b", Scalar::utf8("x")}});
  EXPECT_EQ(encoded(nested, *Scalar::struct_from_pairs({{"a", *inner}})),
            refused("R.a: S.b: expected an Avro int value, got string"));
  const char* single = R"({"type":"record","name":"R","fields":[{"name":"f","type":"int"}]})";
  EXPECT_EQ(encoded(single, *Scalar::struct_from_pairs({})), refused("R.f: expected an Avro int value, got null"));
  // A map can stand in for a record: the field is found by its string key, and both the integer
  // key and the extra key "x" are ignored. Just the value 1 is written, as 02.
  EXPECT_EQ(encoded(single, *Scalar::map_from_pairs({{Scalar::i64(3), Scalar::i32(9)}, {Scalar::utf8("x"), Scalar::i32(8)},
                                                       {Scalar::utf8("f"), Scalar::i32(1)}})),
            "02");
  EXPECT_EQ(encoded(single, Scalar::i64(1)), refused("expected an Avro record R value, got i64"));
}

// Builds nodes by hand to reach the encoder's own checks on size and scale, with combinations that
// do not come out of parsing schema text.
TEST(AvroDatumTest, EncodingEdgesNoParsedSchemaReaches) {
  AvroNamedTypes named;
  auto fixed_of = [](std::uint64_t size) { return std::make_shared<const AvroFixed>(AvroFixed{"F", {}, size}); };
  // The precision of 38 lets 2^31 through, but four signed bytes cannot hold it, so the size check
  // must refuse it.
  const AvroNode narrow = AvroNode::decimal(std::make_shared<const AvroDecimal>(AvroDecimal{38, 0, fixed_of(4)}));
  EXPECT_EQ(encoded(narrow, named, Scalar::i64(2147483648)),
            refused("expected a decimal fitting 4 fixed bytes, got 2147483648"));
  // Scaling 1 by 10^39 would overflow a 128-bit integer, whose maximum is about 1.7 * 10^38, so
  // the scale is refused before any multiplication.
  const AvroNode wide_scale = AvroNode::decimal(std::make_shared<const AvroDecimal>(AvroDecimal{38, 39, nullptr}));
  EXPECT_EQ(encoded(wide_scale, named, Scalar::i64(1)), refused("expected a decimal scale below 39, got 39"));
  const AvroNode uuid8 = AvroNode::fixed(AvroKind::FixedUuid, fixed_of(8));
  EXPECT_EQ(encoded(uuid8, named, Scalar::utf8("00112233445566778899AABBCCDDEEFF")),
            refused("expected 8 bytes for an Avro uuid, got 16"));
  const AvroNode duration16 = AvroNode::fixed(AvroKind::Duration, fixed_of(16));
  EXPECT_EQ(encoded(duration16, named, Scalar::interval(1, 2, 3000000, TimeUnit::MonthDayNano)),
            refused("expected 16 bytes for an Avro duration, got 12"));
  // Twenty bytes exceed the 16 of the integer, so -2 must be padded in front with FF; zeros there
  // would turn it positive.
  const AvroNode wide_fixed = AvroNode::decimal(std::make_shared<const AvroDecimal>(AvroDecimal{38, 0, fixed_of(20)}));
  EXPECT_EQ(encoded(wide_fixed, named, Scalar::i64(-2)), "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FE");
  // The refusal names the kind and not a length, so a uuid is turned away before its size is
  // compared with the declared 8.
  const AvroNode fixed16 = AvroNode::fixed(AvroKind::Fixed, fixed_of(8));
  EXPECT_EQ(encoded(fixed16, named, Scalar::uuid(1)), refused("expected an Avro fixed value, got uuid"));
}

// Builds a schema and a value with the same number of nested arrays around one int, to find the
// exact level at which default limits stop the encoder.
TEST(AvroDatumTest, NestingDepthOfEncoding) {
  auto nest = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"type": "array", "items": )";
    text += R"("int")";
    text.append(static_cast<std::size_t>(levels), '}');
    return text;
  };
  auto value = [](int levels) {
    Scalar v = Scalar::i32(1);
    for (int i = 0; i < levels; ++i) v = Scalar::serie({v});
    return v;
  };
  // Failure texts begin with "invalid", which hex output never does, so this shows that 128 levels
  // pass without spelling out the bytes; one more level is refused.
  EXPECT_NE(encoded(nest(128), value(128)).substr(0, 7), "invalid");
  EXPECT_EQ(encoded(nest(129), value(129)), refused("expected an Avro datum at most 128 levels deep"));
}

// Comparing debug forms only works if the input already has the kinds that decoding yields, such
// as a 32-bit decimal for precision 9 and UTC microseconds for the timestamp. The map holds a
// string and a null, so both union branches make the round trip.
TEST(AvroDatumTest, EncodedDatumsDecodeBack) {
  const AvroSchema schema = schema_of(R"({"type":"record","name":"T","fields":[
      {"name":"id","type":"long"},{"name":"tags","type":{"type":"map","values":["null","string"]}},
      {"name":"px","type":{"type":"bytes","logicalType":"decimal","precision":9,"scale":2}},
      {"name":"at","type":{"type":"long","logicalType":"timestamp-micros"}},
      {"name":"u","type":{"type":"string","logicalType":"uuid"}}]})");
  const Scalar value = *Scalar::struct_from_pairs({
      {"id", Scalar::i64(-7)},
      {"tags", *Scalar::map_from_pairs({{Scalar::utf8("k"), Scalar::utf8("v")}, {Scalar::utf8("n"), Scalar()}})},
      {"px", Scalar::d32(Decimal32{12345, 2})},
      {"at", Scalar::temporal(ScalarKind::DateTime64, 12, TimeUnit::Microsecond, Timezone::utc())},
      {"u", Scalar::uuid(42)},
  });
  const DecodeContext context(schema.named_types(), {});
  std::string out;
  // Fatal on failure, since decoding half-written output would just report a second, misleading
  // error.
  ASSERT_TRUE(encode_value(context, schema.root(), value, out, 0).ok());
  DatumCursor cursor{out, 0};
  std::uint64_t budget = 100;
  auto back = decode_value(context, schema.root(), cursor, 0, budget);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->debug(), value.debug());
}

}  // namespace
}  // namespace tessmar::avro::datum
