/*
 * These tests run JSON schema and default texts through parsing and default conversion, and
 * compare the printed scalar or the displayed error with an expected string. Two helpers carry the
 * path: one parses a schema text, the other builds on it to convert a default against the schema
 * root and flatten either outcome to text. A second test feeds scalars straight to the leaf and
 * Variant conversions, where the checks are on kinds, sizes and which error is reported.
 */
#include "avro/resolve.h"

#include <gtest/gtest.h>

#include "avro/schema.h"
#include "json/document.h"
#include "scalar/scalar.h"

namespace tessmar::avro::resolve {
namespace {

AvroSchema schema_of(std::string_view text) {
  auto schema = AvroSchema::parse(*json::decode_with_limits(text, {}), {});
  EXPECT_TRUE(schema.ok()) << text;
  return *schema;
}

// Conversion starts at depth 0 with the schema's own named types, and success and failure both
// come back as text, so one table column can expect either.
std::string converted(std::string_view type, std::string_view fallback) {
  const AvroSchema schema = schema_of(type);
  auto value = default_value(schema.root(), *json::decode_with_limits(fallback, {}), schema.named_types(), 0);
  return value.ok() ? value->debug() : value.error().display();
}

// Schema and default errors carry byte offset 0, so this prefix is constant.
std::string refused(std::string_view message) { return "invalid avro data at byte 0: " + std::string(message); }

TEST(AvroResolveTest, DefaultsConvertByTheReaderKind) {
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {R"("int")", "5", Scalar::i32(5).debug()},
      {R"("int")", "2147483648", refused("expected an Avro int default, got u64")},
      {R"("int")", R"("5")", refused("expected an Avro int default, got string")},
      {R"("float")", "1", Scalar::f32(1.0f).debug()},
      {R"("double")", "9007199254740993", Scalar::f64(9007199254740992.0).debug()},
      {R"("bytes")", R"("\u00ff\u0000")", Scalar::bytes_of(ScalarKind::Binary, std::string("\xFF\x00", 2)).debug()},
      {R"("bytes")", R"("\u0100")", refused("expected an Avro bytes default, got string")},
      {R"({"type":"fixed","name":"F","size":4})", R"("abc")", refused("expected a fixed default of 4 bytes, got 3")},
      {R"(["null","string"])", "null", Scalar().debug()},
      {R"(["string","null"])", "null", refused("expected an Avro string default, got null")},
      {R"({"type":"enum","name":"E","symbols":["A"]})", R"("Z")", Scalar::utf8("Z").debug()},
      {R"({"type":"string","logicalType":"uuid"})", R"("00112233-4455-6677-8899-aabbccddeeff")",
       Scalar::uuid((static_cast<unsigned __int128>(0x0011223344556677ULL) << 64) | 0x8899AABBCCDDEEFFULL).debug()},
      {R"({"type":"string","logicalType":"uuid"})", R"("")", "invalid record value at $: expected a UUID as sixteen bytes, 32 hexadecimal digits, or the 36-character hyphenated spelling, got 0 digits in 0 bytes"},
      {R"({"type":"map","values":"long"})", R"({"a": 1})",
       (*Scalar::map_from_pairs({{Scalar::utf8("a"), Scalar::i64(1)}})).debug()},
      {R"({"type":"array","items":"int"})", "[1, 2]", Scalar::serie({Scalar::i32(1), Scalar::i32(2)}).debug()},
      {R"({"type":"record","name":"R","namespace":"ns","fields":[{"name":"a","type":"int"},
          {"name":"b","type":"int","default":2}]})",
       R"({"a": 1})", Scalar::struct_from_pairs({{"a", Scalar::i32(1)}, {"b", Scalar::i32(2)}})->debug()},
      {R"({"type":"record","name":"R","namespace":"ns","fields":[{"name":"a","type":"int"},{"name":"b","type":"int"}]})",
       R"({"a": 1})", refused("expected a default for ns.R.b inside the record default")},
      {R"([])", "1", refused("expected an Avro union default, got u64")},
  };
  for (const auto& [type, fallback, expected] : cases) {
    EXPECT_EQ(converted(type, fallback), expected) << type << " " << fallback;
  }
  // Builds a matching pair: nest(2) gives an array of arrays of int as the type and [[1]] as the
  // value.
  auto nest = [](int levels) {
    std::string type, value;
    for (int i = 0; i < levels; ++i) {
      type += R"({"type":"array","items":)";
      value += "[";
    }
    type += R"("int")" + std::string(static_cast<std::size_t>(levels), '}');
    value += "1" + std::string(static_cast<std::size_t>(levels), ']');
    return std::pair(type, value);
  };
  // With 63 arrays the innermost int is at depth 63 and converts; one more array puts it at depth
  // 64, which is refused. Only the start of the long debug text is compared.
  EXPECT_EQ(converted(nest(63).first, nest(63).second).substr(0, 4), "Seri");
  EXPECT_EQ(converted(nest(64).first, nest(64).second), refused("expected a default at most 64 levels deep"));
}

TEST(AvroResolveTest, LeavesAndVariants) {
  const AvroSchema fixed = schema_of(R"({"type":"fixed","name":"F","size":2})");
  // Two bytes match the fixed size of 2, so the plain binary value changes kind; three bytes are
  // refused instead of being cut.
  EXPECT_EQ(canonical_leaf(fixed.root(), Scalar::bytes_of(ScalarKind::Binary, "ab"))->kind(), ScalarKind::FixedBinary);
  EXPECT_FALSE(canonical_leaf(fixed.root(), Scalar::bytes_of(ScalarKind::Binary, "abc")).ok());
  const AvroSchema record = schema_of(R"({"type":"record","name":"R","fields":[]})");
  EXPECT_EQ(canonical_leaf(record.root(), Scalar::i64(1)).error().display(),
            refused("expected an Avro scalar value, got i64"));
  // Both arguments are wrong here, and the metadata error is the one reported, which pins the
  // order of the checks.
  EXPECT_EQ(variant_value(Scalar::i64(1), Scalar()).error().display(), refused("expected a Variant metadata bytes field"));
  // The explicit length 3 keeps the two zero bytes, which would otherwise end the string after its
  // first byte.
  EXPECT_EQ(variant_value(Scalar::bytes_of(ScalarKind::Binary, std::string("\x01\x00\x00", 3)), Scalar()).error().display(),
            refused("expected a Variant value bytes field"));
}

}  // namespace
}  // namespace tessmar::avro::resolve
