/*
 * Feeds JSON texts to the schema reader and compares what comes out, both values and full error
 * texts. One rich document is read, queried by id, written and read again, so that reading and the
 * normal form are tested against each other. A table of documents that each break a rule then pins
 * the exact message. A last test takes literals of primitive types through their display text and
 * their byte form and back.
 */
#include "iceberg/official/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "iceberg/official/literal.h"

namespace tessmar::iceberg::official {
namespace {

// A pyiceberg-shaped document: nested struct, list, map, defaults, docs.
constexpr const char* kDocument = R"j({"type":"struct","schema-id":3,"identifier-field-ids":[1,2],"fields":[
  {"id":1,"name":"id","required":true,"type":"long","doc":"key"},
  {"id":2,"name":"day","required":true,"type":"date"},
  {"id":3,"name":"tags","required":false,"type":{"type":"list","element-id":4,"element":"string","element-required":false}},
  {"id":5,"name":"props","required":false,"type":{"type":"map","key-id":6,"key":"string","value-id":7,
   "value":{"type":"struct","fields":[{"id":8,"name":"x","required":true,"type":"decimal(10, 2)"}]},"value-required":true}},
  {"id":9,"name":"n","required":false,"type":"fixed[16]","initial-default":5,"write-default":"a"}]})j";

// Ids 4, 6 and 7 of the document belong to the list element, the map key and the map value, not to
// named fields, so the lookups by id also cover the whole tree and not just the top level.
TEST(OfficialSchema, ReadsWritesBackAndAnswersById) {
  auto schema = Schema::from_json(kDocument);
  ASSERT_TRUE(schema.ok()) << schema.error().display();
  EXPECT_EQ(schema->schema_id(), 3);
  EXPECT_EQ(schema->highest_field_id(), 9);
  EXPECT_EQ(schema->identifier_field_ids(), (std::set<std::int32_t>{1, 2}));
  ASSERT_TRUE(schema->field_by_id(4));
  EXPECT_EQ(schema->field_by_id(4)->name, "element");
  EXPECT_EQ(schema->field_by_id(8)->type->text(), "decimal(10, 2)");
  EXPECT_EQ(schema->field_by_id(5)->type->text(), "map");
  EXPECT_EQ(schema->field_by_id(3)->type->text(), "list");
  EXPECT_FALSE(schema->field_by_id(10));
  // The default stays the JSON value 5, decoded as unsigned, although the field's type is
  // fixed[16]: reading a schema does not convert defaults to the field's type.
  EXPECT_EQ(schema->field_by_id(9)->initial_default, Scalar::u64(5));
  auto written = schema->to_json();
  ASSERT_TRUE(written.ok());
  auto again = Schema::from_json(*written);
  ASSERT_TRUE(again.ok()) << *written;
  EXPECT_EQ(*again, *schema);
  // Writing the reread schema must give the same text again, so the normal form is stable after
  // one pass.
  EXPECT_EQ(*again->to_json(), *written);
  // The version-1 form: no "schema-id", read as schema 0.
  auto v1 = Schema::from_json(R"j({"type":"struct","fields":[{"id":1,"name":"a","required":false,"type":"int"}]})j");
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(v1->schema_id(), 0);
  EXPECT_EQ(v1->as_struct().fields.size(), 1u);
  EXPECT_EQ(Type{v1->as_struct()}.text(), "struct<1: a: optional int>");
}

// Splices raw JSON, so `ids` is the text of an array, such as "[7]". The default "[]" names no
// identifier field, which leaves a case to fail on its fields alone.
std::string with_fields(const std::string& fields, const std::string& ids = "[]") {
  return R"j({"type":"struct","schema-id":0,"identifier-field-ids":)j" + ids + R"j(,"fields":[)j" + fields + "]}";
}

// The messages also fix the order of the checks. Field "s" is both optional and a struct, and
// identifier 1 is refused for being optional, so that test comes before the one for a primitive
// type. Field "x" inside list "l" is refused although every level is required, since a list may
// not enclose an identifier field.
TEST(OfficialSchema, Refusals) {
  const std::string opt_struct =
      R"j({"id":1,"name":"s","required":false,"type":{"type":"struct","fields":[{"id":2,"name":"x","required":true,"type":"int"}]}})j";
  const std::string list_of_struct =
      R"j({"id":1,"name":"l","required":true,"type":{"type":"list","element-id":2,"element-required":true,"element":{"type":"struct","fields":[{"id":3,"name":"x","required":true,"type":"int"}]}}})j";
  const std::pair<std::string, std::string> cases[] = {
      {with_fields(R"j({"id":1,"name":"a","required":true,"type":"int"},{"id":1,"name":"b","required":true,"type":"int"})j"),
       "DataInvalid => Found duplicate 'field.id' 1. Field ids must be unique."},
      {with_fields(R"j({"id":1,"name":"a","required":true,"type":{"type":"list","element-id":1,"element":"int","element-required":true}})j"),
       "DataInvalid => Found duplicate 'field.id' 1. Field ids must be unique."},
      {with_fields(R"j({"id":1,"name":"a","required":true,"type":"int"})j", "[7]"),
       "DataInvalid => Cannot add identifier field 7: field does not exist"},
      {with_fields(R"j({"id":1,"name":"a","required":false,"type":"int"})j", "[1]"),
       "DataInvalid => Cannot add identifier field: a is an optional field"},
      {with_fields(R"j({"id":1,"name":"a","required":true,"type":"double"})j", "[1]"),
       "DataInvalid => Cannot add identifier field a: cannot be a float or double type"},
      {with_fields(opt_struct, "[1]"), "DataInvalid => Cannot add identifier field: s is an optional field"},
      {with_fields(opt_struct, "[2]"),
       "DataInvalid => Cannot add field x as an identifier field: must not be nested in an optional field s"},
      {with_fields(list_of_struct, "[1]"),
       "DataInvalid => Cannot add field l as an identifier field: not a primitive type field"},
      {with_fields(list_of_struct, "[3]"),
       "DataInvalid => Cannot add field x as an identifier field: must not be nested in l"},
      {R"j({"type":"struct","schema-id":"1","fields":[]})j",
       "DataInvalid => expected an Iceberg schema in its version 2 or version 1 form: expected an integer "
       "\"schema-id\" that fits 32 bits"},
      {with_fields(R"j({"id":2147483648,"name":"a","required":true,"type":"int"})j"),
       "DataInvalid => expected an Iceberg schema in its version 2 or version 1 form: expected an integer \"id\" "
       "that fits 32 bits in field \"a\""},
      {with_fields(R"j({"id":1,"name":"a","required":true,"type":"variant"})j"),
       "FeatureUnsupported, context: {field: field \"a\"} => no primitive type \"variant\""},
  };
  for (const auto& [text, message] : cases) {
    auto schema = Schema::from_json(text);
    ASSERT_FALSE(schema.ok()) << text;
    EXPECT_EQ(schema.error().display(), message) << text;
    // Converting the model error to the general one must keep the text whole and add just the
    // prefix.
    EXPECT_EQ(schema.error().into_error().display(), "Iceberg error: " + message);
  }
}

TEST(OfficialLiteral, BytesAndDisplay) {
  using Kind = IcebergPrimitive::Kind;
  // Dates count days from 1970-01-01, so -1 is the day before. Time and timestamp count
  // microseconds, hence 1 shows as the sixth decimal.
  const std::pair<Literal, const char*> cases[] = {
      {*Literal::of(IcebergPrimitive::of(Kind::Date), std::int32_t{-1}), "1969-12-31"},
      {*Literal::of(IcebergPrimitive::of(Kind::Time), std::int64_t{1}), "00:00:00.000001"},
      {*Literal::of(IcebergPrimitive::of(Kind::Timestamp), std::int64_t{0}), "1970-01-01T00:00:00.000000"},
      {*Literal::of(IcebergPrimitive::of(Kind::Double), 0.5), "0.5"},
      {*Literal::of(IcebergPrimitive::of(Kind::Binary), SmallBytes(std::string_view("\x01\xff", 2))), "01ff"},
      {*Literal::of(IcebergPrimitive::of(Kind::Uuid), static_cast<unsigned __int128>(1)),
       "00000000-0000-0000-0000-000000000001"},
  };
  for (const auto& [literal, shown] : cases) {
    EXPECT_EQ(literal.display(), shown);
    // The bytes do not carry their type, so the literal's own type is passed back in to read them.
    auto back = Literal::from_bytes(literal.type(), literal.to_bytes().as_slice());
    ASSERT_TRUE(back.ok()) << shown;
    EXPECT_EQ(*back, literal) << shown;
  }
  // The C++ type of the value must fit the primitive: a 64-bit 1 is refused for an int and for
  // decimal(5, 0), though the number itself would fit both.
  EXPECT_FALSE(Literal::of(IcebergPrimitive::of(Kind::Int), std::int64_t{1}).ok());
  EXPECT_FALSE(Literal::of(IcebergPrimitive::decimal(5, 0), std::int64_t{1}).ok());
  EXPECT_EQ(Literal::from_bytes(IcebergPrimitive::of(Kind::Int), "abc").error().display(),
            "DataInvalid => expected 4 bytes for a value of type int, got 3 bytes");
}

}  // namespace
}  // namespace tessmar::iceberg::official
