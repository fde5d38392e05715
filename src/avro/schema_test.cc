/*
 * Pins which schemas the parser accepts, which annotations it drops and the exact words of its
 * refusals. Most cases go from JSON text through parse_text, which reads the document under a
 * loose depth limit and then parses the schema under the limit being tested; refusal flattens that
 * outcome to a string. The tests then look at the node tree, the named types, the canonical form
 * or the fingerprint. Cases about member order, repeated keys and keys that are not text build
 * their documents from scalar pairs, which gives them direct control over the mapping.
 */
#include "avro/schema.h"

#include <gtest/gtest.h>

#include "json/document.h"

namespace tessmar::avro {
namespace {

// The JSON is read with a depth of 100000 and only then is max_depth lowered, so a deep schema is
// refused by AvroSchema::parse with its own message and not earlier by the JSON reader. A JSON
// failure comes back through the same Result, so callers see one error path.
Result<AvroSchema> parse_text(std::string_view text, std::uint64_t max_depth = 128) {
  codec::DecodeLimits limits;
  limits.max_depth = 100000;
  auto document = json::decode_with_limits(text, limits);
  if (!document.ok()) return document.error();
  limits.max_depth = max_depth;
  return AvroSchema::parse(*document, limits);
}

// Success becomes the word "parsed", so one string comparison covers both outcomes and a schema
// that is wrongly accepted shows up as a plain mismatch against the expected message.
std::string refusal(std::string_view text, std::uint64_t max_depth = 128) {
  auto parsed = parse_text(text, max_depth);
  return parsed.ok() ? "parsed" : parsed.error().display();
}

// A logical type that does not fit its base type is not an error: the node keeps the base kind.
// The canonical column shows that logical types leave no trace in the canonical form, whether they
// were honoured or dropped.
TEST(AvroSchemaTest, KindsLogicalTypesAndCanonicalForms) {
  struct Case {
    const char* json;
    const char* kind;
    const char* canonical;
  };
  // The date rows show that the annotation counts beside the name "int" but not around a nested
  // type object, nor on "long". A decimal over a fixed must fit every value of its precision in
  // the signed range: one byte reaches 127, so precision 2 holds and 3 falls back to fixed, while
  // 16 bytes reach about 1.7e38 and hold 38 digits. Precision 0 and 39, and a scale above the
  // precision, fall back to bytes. Empty unions, nested unions and repeated enum symbols are
  // accepted as written.
  const Case cases[] = {
      {R"("int")", "int", R"("int")"},
      {R"({"type": "int"})", "int", R"("int")"},
      {R"({"type": {"type": "int"}, "logicalType": "date"})", "int", R"("int")"},
      {R"({"type": "int", "logicalType": "date"})", "date", R"("int")"},
      {R"({"type": "long", "logicalType": "date"})", "long", R"("long")"},
      {R"({"type": "int", "logicalType": "time-millis"})", "time-millis", R"("int")"},
      {R"({"type": "long", "logicalType": "timestamp-millis"})", "timestamp-millis", R"("long")"},
      {R"({"type": "long", "logicalType": "local-timestamp-nanos"})", "local-timestamp-nanos", R"("long")"},
      {R"({"type": "string", "logicalType": "uuid"})", "uuid", R"("string")"},
      {R"({"type": "int", "logicalType": "no-such"})", "int", R"("int")"},
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 10, "scale": 2})", "decimal", R"("bytes")"},
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 0})", "bytes", R"("bytes")"},
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 39})", "bytes", R"("bytes")"},
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 10, "scale": 11})", "bytes", R"("bytes")"},
      {R"({"type": "fixed", "name": "d", "size": 1, "logicalType": "decimal", "precision": 2})", "decimal",
       R"({"name":"d","type":"fixed","size":1})"},
      {R"({"type": "fixed", "name": "d", "size": 1, "logicalType": "decimal", "precision": 3})", "fixed",
       R"({"name":"d","type":"fixed","size":1})"},
      {R"({"type": "fixed", "name": "d", "size": 16, "logicalType": "decimal", "precision": 38})", "decimal",
       R"({"name":"d","type":"fixed","size":16})"},
      {R"({"type": "fixed", "name": "u", "size": 16, "logicalType": "uuid"})", "uuid",
       R"({"name":"u","type":"fixed","size":16})"},
      {R"({"type": "fixed", "name": "u", "size": 15, "logicalType": "uuid"})", "fixed",
       R"({"name":"u","type":"fixed","size":15})"},
      {R"({"type": "fixed", "name": "t", "size": 12, "logicalType": "duration"})", "duration",
       R"({"name":"t","type":"fixed","size":12})"},
      {R"({"type": "fixed", "name": "z", "size": 0})", "fixed", R"({"name":"z","type":"fixed","size":0})"},
      {R"([])", "union", "[]"},
      {R"(["int", "int", ["null"]])", "union", R"(["int","int",["null"]])"},
      {R"({"type": "enum", "name": "E", "symbols": ["A", "A"]})", "enum",
       R"({"name":"E","type":"enum","symbols":["A","A"]})"},
      {R"({"type": "record", "name": "R", "logicalType": "date", "fields": []})", "record",
       R"({"name":"R","type":"record","fields":[]})"},
      {R"({"type": "map", "values": {"type": "array", "items": "string"}})", "map",
       R"({"type":"map","values":{"type":"array","items":"string"}})"},
  };
  for (const Case& c : cases) {
    auto schema = parse_text(c.json);
    // A failed assertion leaves the whole test, so the schema is not dereferenced after a failed
    // parse; later rows are then not run.
    ASSERT_TRUE(schema.ok()) << c.json << ": " << schema.error().display();
    EXPECT_EQ(schema->root().kind_name(), c.kind) << c.json;
    EXPECT_EQ(schema->canonical_form(), c.canonical) << c.json;
  }
}

// A negative scale or one given as text reads as 0 and the decimal survives, unlike a scale above
// the precision, which costs the node its decimal kind.
TEST(AvroSchemaTest, DecimalParametersAndScaleFallbacks) {
  struct Case {
    const char* json;
    std::uint32_t precision;
    std::uint32_t scale;
  };
  const Case cases[] = {
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 10, "scale": 2})", 10, 2},
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 10, "scale": -1})", 10, 0},
      {R"({"type": "bytes", "logicalType": "decimal", "precision": 10, "scale": "2"})", 10, 0},
      {R"({"type": "fixed", "name": "f", "size": 8, "logicalType": "decimal", "precision": 18, "scale": 3})", 18, 3},
  };
  for (const Case& c : cases) {
    auto schema = parse_text(c.json);
    ASSERT_TRUE(schema.ok()) << c.json;
    const AvroDecimal* decimal = schema->root().as_decimal();
    // The payload pointer is null when the node fell back to its base kind, so it has to be
    // checked before its parameters are read.
    ASSERT_NE(decimal, nullptr) << c.json;
    EXPECT_EQ(decimal->precision, c.precision);
    EXPECT_EQ(decimal->scale, c.scale);
  }
  // Eight signed bytes reach 9223372036854775807. That number has 19 digits, but larger 19-digit
  // numbers do not fit, so 18 is the greatest precision and 19 leaves a plain fixed.
  EXPECT_EQ(parse_text(R"({"type": "fixed", "name": "f", "size": 8, "logicalType": "decimal", "precision": 19})")
                ->root()
                .kind(),
            AvroKind::Fixed);
}

// Covers how a short name gets its namespace, at a declaration, in an alias and in a reference,
// and how references are kept as names instead of links to nodes.
TEST(AvroSchemaTest, NamesNamespacesAndReferences) {
  auto recursive = parse_text(R"({"type": "record", "name": "R", "namespace": "a.b",
      "fields": [{"name": "next", "type": ["null", "R"]}, {"name": "id", "type": "long", "field-id": 7,
                  "aliases": ["old", 3], "default": 0}]})");
  ASSERT_TRUE(recursive.ok()) << recursive.error().display();
  // A reference into the schema's shared state, valid here because recursive lives to the end of
  // the test.
  const AvroRecord& record = *recursive->root().as_record();
  EXPECT_EQ(record.name.view(), "a.b.R");
  // R is known while its own fields are parsed, so the recursion resolves. The branch holds the
  // full name and not the record, which keeps the tree free of ownership cycles.
  EXPECT_EQ(record.fields[0].type.branches()[1].reference_name(), "a.b.R");
  EXPECT_EQ(record.fields[1].field_id, 7);
  // The 3 among the aliases is skipped without failing the parse. The field alias stays "old",
  // with no namespace added, unlike the aliases of a named type further down.
  ASSERT_EQ(record.fields[1].aliases.size(), 1u);
  EXPECT_EQ(record.fields[1].aliases[0].view(), "old");
  // JSON integers that are not negative arrive as u64, so the default is compared with an unsigned
  // scalar; equality with the document's own value is the point, not a conversion to the field's
  // long.
  EXPECT_EQ(*record.fields[1].default_value, Scalar::u64(0));
  // The namespace is folded into the name, while the aliases, default and field id vanish.
  EXPECT_EQ(recursive->canonical_form(),
            R"({"name":"a.b.R","type":"record","fields":[{"name":"next","type":["null","a.b.R"]},)"
            R"({"name":"id","type":"long"}]})");

  // Inside namespace a, T is a.T when declared, else T of the null namespace.
  auto outer = parse_text(R"({"type": "record", "name": "O", "fields": [
      {"name": "t", "type": {"type": "fixed", "name": "T", "size": 2}},
      {"name": "in", "type": {"type": "record", "name": "I", "namespace": "a", "aliases": ["x", "p.y"],
        "fields": [{"name": "u", "type": "T"}]}}]})");
  ASSERT_TRUE(outer.ok()) << outer.error().display();
  const AvroRecord& inner = *outer->root().as_record()->fields[1].type.as_record();
  EXPECT_EQ(inner.name.view(), "a.I");
  // A type alias without a dot takes the namespace of its type, so "x" becomes a.x; one that has a
  // dot, such as p.y, is already full and stays as it is.
  EXPECT_EQ(inner.aliases[0].view(), "a.x");
  EXPECT_EQ(inner.aliases[1].view(), "p.y");
  EXPECT_EQ(inner.fields[0].type.reference_name(), "T");
  // T is written out at its first appearance and by name alone at the second, the same rule that
  // keeps a recursive type finite.
  EXPECT_EQ(outer->canonical_form(),
            R"({"name":"O","type":"record","fields":[{"name":"t","type":{"name":"T","type":"fixed","size":2}},)"
            R"({"name":"in","type":{"name":"a.I","type":"record","fields":[{"name":"u","type":"T"}]}}]})");

  // A dotted name carries its own namespace: x.y.R ignores the "other" beside it, and E, declared
  // inside, inherits x.y from the record's name.
  auto dotted = parse_text(R"({"type": "record", "name": "x.y.R", "namespace": "other", "fields": [
      {"name": "e", "type": {"type": "enum", "name": "E", "symbols": []}},
      {"name": "n", "type": {"type": "enum", "name": "N", "namespace": "", "symbols": []}}]})");
  ASSERT_TRUE(dotted.ok());
  EXPECT_TRUE(dotted->named_types().contains("x.y.R"));
  EXPECT_TRUE(dotted->named_types().contains("x.y.E"));
  EXPECT_TRUE(dotted->named_types().contains("N"));

  auto variant = parse_text(R"({"type": "record", "name": "V", "logicalType": "variant",
      "fields": [{"name": "value", "type": "bytes"}, {"name": "metadata", "type": "bytes"}]})");
  // The two fields are given here with value first, so the flag does not depend on their order.
  EXPECT_TRUE(variant->root().as_record()->variant);
  auto union_field = parse_text(R"({"type": "record", "name": "V", "logicalType": "variant",
      "fields": [{"name": "value", "type": "bytes"}, {"name": "metadata", "type": ["null", "bytes"]}]})");
  // A nullable metadata field is a union and not bytes, so the flag stays false, yet the record
  // itself still parses.
  EXPECT_FALSE(union_field->root().as_record()->variant);
}

// Each row breaks one rule and expects the full message, so rewording an error in the parser means
// changing its row here.
TEST(AvroSchemaTest, RefusalsNameWhatIsMissing) {
  // Two rows rest on declaration order: S is used in the first field but declared in the second,
  // so it is refused, and a second R is refused even inside the first one's fields. The size
  // 9223372036854775808 is 2^63, one past the signed 64-bit range, and gets the same message as -1
  // or a missing size.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "expected an Avro schema name, union, or object, got u64"},
      {"true", "expected an Avro schema name, union, or object, got boolean"},
      {R"({"name": "x"})", R"(expected an Avro schema "type")"},
      {R"({"type": "array"})", R"(expected an Avro array "items" schema)"},
      {R"({"type": "map"})", R"(expected an Avro map "values" schema)"},
      {R"("Nope")", R"(expected an Avro primitive name or a type declared earlier, got "Nope")"},
      {R"({"type": "record", "fields": []})", R"(expected an Avro type "name")"},
      {R"({"type": "record", "name": "R", "fields": [{"name": "a", "type": {"type": "record", "name": "R",
          "fields": []}}]})",
       R"(expected one definition of the Avro type "R", got a second)"},
      {R"({"type": "record", "name": "R"})", R"(expected an Avro record "fields" array on "R")"},
      {R"({"type": "record", "name": "R", "fields": [5]})", R"(expected an Avro field "name" inside "R")"},
      {R"({"type": "record", "name": "n.R", "fields": [{"name": "f"}]})", R"(expected an Avro field "type" on "n.R".f)"},
      {R"({"type": "record", "name": "R", "fields": [{"name": "f", "type": "S"}, {"name": "g", "type":
          {"type": "fixed", "name": "S", "size": 1}}]})",
       R"(expected an Avro primitive name or a type declared earlier, got "S")"},
      {R"({"type": "enum", "name": "E"})", R"(expected an Avro enum "symbols" array)"},
      {R"({"type": "enum", "name": "E", "symbols": ["A", 1]})", "expected an Avro enum symbol string, got u64"},
      {R"({"type": "fixed", "name": "F", "size": -1})", R"(expected a non-negative Avro fixed "size")"},
      {R"({"type": "fixed", "name": "F", "size": 9223372036854775808})", R"(expected a non-negative Avro fixed "size")"},
      {R"({"type": "fixed", "name": "F"})", R"(expected a non-negative Avro fixed "size")"},
  };
  for (const auto& [json, message] : cases) {
    EXPECT_EQ(refusal(json), std::string("invalid avro data at byte 0: ") + message) << json;
  }
  // A document built from data can carry keys JSON cannot.
  auto keyed = Scalar::map_from_pairs({{Scalar::i64(1), Scalar::utf8("x")}, {Scalar::utf8("type"), Scalar::utf8("int")}});
  auto parsed = AvroSchema::parse(*keyed, {});
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().display(),
            "invalid avro data at byte 0: expected every Avro schema object key to be text, got i64");
}

// Depth counts schema levels with the root as level 1: a lone "int" needs a limit of 1, a union of
// names needs 2, and a limit of 0 admits nothing.
TEST(AvroSchemaTest, DepthIsCappedAndNamed) {
  EXPECT_EQ(refusal(R"("int")", 1), "parsed");
  EXPECT_EQ(refusal(R"(["null", "int"])", 1), "invalid avro data at byte 0: expected an Avro schema at most 1 levels deep");
  EXPECT_EQ(refusal(R"("int")", 0), "invalid avro data at byte 0: expected an Avro schema at most 0 levels deep");
  // Wraps "int" in levels - 1 arrays, so nest(3) is two arrays around a name and closes with two
  // braces.
  auto nest = [](int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += R"({"type": "array", "items": )";
    text += R"("int")";
    text.append(static_cast<std::size_t>(levels - 1), '}');
    return text;
  };
  // The limit of 1000 is above the fixed cap, so 384 levels pass and 385 do not. The message names
  // the limit in force, 384, and not the one requested; below the cap the caller's own number
  // applies.
  EXPECT_EQ(refusal(nest(384), 1000), "parsed");
  EXPECT_EQ(refusal(nest(385), 1000000),
            "invalid avro data at byte 0: expected an Avro schema at most 384 levels deep");
  EXPECT_EQ(refusal(nest(129), 128), "invalid avro data at byte 0: expected an Avro schema at most 128 levels deep");
}

TEST(AvroSchemaTest, CanonicalTextAndFingerprints) {
  auto int_schema = parse_text(R"("int")");
  // The hash covers the canonical text with its quotes, five bytes for "int". A changed value
  // would break matching with data stamped by other Avro implementations.
  EXPECT_EQ(int_schema->fingerprint(), 0x7275D51A3F395C8FULL);
  auto named = parse_text(R"({"type": "record", "name": "R", "namespace": "a", "doc": "x", "aliases": ["q"],
      "fields": [{"name": "a\"b", "type": {"type": "fixed", "name": "F", "size": 16, "logicalType": "decimal",
        "precision": 5, "scale": 1}, "default": "x", "field-id": 3},
        {"name": "c", "type": "F"}, {"name": "\u00e9", "type": {"type": "enum", "name": "E",
        "symbols": ["\u0001"]}}]})");
  ASSERT_TRUE(named.ok()) << named.error().display();
  EXPECT_EQ(named->canonical_form(),
            "{\"name\":\"a.R\",\"type\":\"record\",\"fields\":[{\"name\":\"a\\\"b\",\"type\":{\"name\":\"a.F\","
            "\"type\":\"fixed\",\"size\":16}},{\"name\":\"c\",\"type\":\"a.F\"},{\"name\":\"\xC3\xA9\",\"type\":"
            "{\"name\":\"a.E\",\"type\":\"enum\",\"symbols\":[\"\\u0001\"]}}]}");
  auto plain = parse_text(R"({"type": "record", "name": "R", "namespace": "a", "fields": [
      {"name": "a\"b", "type": {"type": "fixed", "name": "F", "size": 16}}, {"name": "c", "type": "F"},
      {"name": "\u00e9", "type": {"type": "enum", "name": "E", "symbols": ["\u0001"]}}]})");
  // The two schemas differ in doc, aliases, default, field id and logical type, none of which
  // reach the canonical text, so they share a fingerprint.
  EXPECT_EQ(plain->fingerprint(), named->fingerprint());
  // Copies share the computed form.
  const AvroSchema copy = *named;
  // Compares addresses, not contents: the copy must return the very string already computed for
  // the shared state.
  EXPECT_EQ(&copy.canonical_form(), &named->canonical_form());
}

// The same three members are given in opposite orders. The retained form sorts them by key and
// compares equal, while json keeps the given order and compares different.
TEST(AvroSchemaTest, RetainedDocumentIgnoresMemberOrder) {
  auto a = Scalar::map_from_pairs({{Scalar::utf8("type"), Scalar::utf8("fixed")}, {Scalar::utf8("name"), Scalar::utf8("F")},
                                   {Scalar::utf8("size"), Scalar::i64(2)}});
  auto b = Scalar::map_from_pairs({{Scalar::utf8("size"), Scalar::i64(2)}, {Scalar::utf8("name"), Scalar::utf8("F")},
                                   {Scalar::utf8("type"), Scalar::utf8("fixed")}});
  auto first = AvroSchema::parse(*a, {});
  auto second = AvroSchema::parse(*b, {});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->retained(), second->retained());
  EXPECT_NE(first->json(), second->json());
  // Passing *first copies the handle, so the shared state has another owner while from_parsed
  // takes the document out.
  EXPECT_EQ(AvroSchema::from_parsed(*first), *a);
  auto repeated = Scalar::map_from_pairs({{Scalar::utf8("type"), Scalar::utf8("int")}, {Scalar::utf8("type"), Scalar::utf8("x")}});
  // The rest applies only if the mapping constructor itself lets a repeated key through. The parse
  // must then refuse it, under the format "value" instead of the usual "avro".
  if (repeated.ok()) {
    auto refused = AvroSchema::parse(*repeated, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().as<err::Codec>()->format, StaticText("value"));
  }
}

}  // namespace
}  // namespace tessmar::avro
