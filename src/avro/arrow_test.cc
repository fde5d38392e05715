/*
 * Checks both directions of the record surface and then a round trip. root_of parses JSON text
 * into a schema and converts it to a root field, while json_of renders a written schema back to
 * text. Both shown and json_of turn a failure into its message, so successes and errors compare as
 * plain strings. The first two tests read schemas, the third writes them, and the last writes a
 * struct, parses the result and expects the same columns.
 */
#include "avro/arrow.h"

#include <gtest/gtest.h>

#include "avro/schema.h"
#include "datatype/time_unit.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::avro::arrow {
namespace {

// The decoded JSON is dereferenced at once, so test texts must be well formed. Schema and
// conversion errors both come back as the result; "row" names the root when it is not a record.
Result<Field> root_of(std::string_view text) {
  codec::DecodeLimits limits;
  auto schema = AvroSchema::parse(*json::decode_with_limits(text, limits), limits);
  if (!schema.ok()) return schema.error();
  return record_root_field(*schema, "row");
}

std::string shown(const Result<Field>& field) { return field.ok() ? field->dtype().display() : field.error().display(); }

// Expected texts list members alphabetically, although record_document adds name, type and default
// in that order.
std::string json_of(const Result<Scalar>& document) {
  if (!document.ok()) return document.error().display();
  return *json::encode_to_string(*document);
}

TEST(AvroArrowTest, SchemasReadAsRootFields) {
  auto trade = root_of(R"({"type":"record","name":"Trade","namespace":"market","fields":[
      {"name":"id","type":"long","field-id":7},{"name":"px","type":["null","double"]}]})");
  ASSERT_TRUE(trade.ok()) << trade.error().display();
  EXPECT_EQ(trade->name(), "Trade");
  EXPECT_FALSE(trade->nullable());
  const auto columns = trade->dtype().children();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].dtype().tag(), DataTypeTag::Int64);
  EXPECT_FALSE(columns[0].nullable());
  EXPECT_EQ(*columns[0].parquet_field_id(), std::optional<std::int32_t>(7));
  EXPECT_EQ(columns[1].dtype().tag(), DataTypeTag::Float64);
  EXPECT_TRUE(columns[1].nullable());

  // Among these, ["int"] drops the union without turning nullable, Node meets itself on the guard
  // one field down and so gets the prefix "next: " once, and the two wide fixed sizes, 2^32 and
  // 2^31, hit separate limits.
  const std::pair<const char*, std::string> cases[] = {
      {R"("long")", R"(struct(field("value",int64,nullable=false,metadata={})))"},
      {R"(["null","string"])", R"(struct(field("value",utf8,nullable=true,metadata={})))"},
      {R"(["int"])", R"(struct(field("value",int32,nullable=false,metadata={})))"},
      {R"(["null"])", R"(struct(field("value",null,nullable=true,metadata={})))"},
      {R"(["null","int","string"])",
       "invalid avro data at byte 0: expected an Avro union of null and at most one branch for the record surface, got 3 "
       "branches"},
      {R"({"type":"record","name":"Node","fields":[{"name":"next","type":["null","Node"]}]})",
       R"(invalid avro data at byte 0: next: expected a non-recursive Avro schema for the record surface, got "Node" inside itself)"},
      {R"({"type":"fixed","name":"Z","size":0})", "invalid bytes datatype: expected a width of at least one byte, got 0"},
      {R"({"type":"fixed","name":"W","size":4294967296})", "invalid avro data at byte 0: expected an Avro fixed size fitting u32, got 4294967296"},
      {R"({"type":"fixed","name":"W","size":2147483648})",
       "invalid bytes datatype: fixed width 2147483648 is outside the i32 range Arrow counts in"},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(shown(root_of(json)), expected) << json;
  }
  auto map = root_of(R"({"type":"map","values":"long"})");
  const DataType& entries = map->dtype().children()[0].dtype().entries().dtype();
  EXPECT_EQ(map->dtype().children()[0].dtype().entries().name(), "entries");
  EXPECT_EQ(entries.children()[0].name(), "key");
  EXPECT_FALSE(entries.children()[0].nullable());
  EXPECT_EQ(entries.children()[1].dtype().tag(), DataTypeTag::Int64);

  // P is declared by one field and named by the next; it passes because the guard drops P once the
  // first field is done.
  auto siblings = root_of(R"({"type":"record","name":"R","fields":[
      {"name":"a","type":{"type":"record","name":"P","fields":[{"name":"x","type":"int"}]}},{"name":"b","type":"P"}]})");
  EXPECT_TRUE(siblings.ok());
  // The same record spreads into two columns as the root but is one Variant column inside another
  // record.
  const char* variant = R"({"type":"record","name":"V","logicalType":"variant","fields":[
      {"name":"metadata","type":"bytes"},{"name":"value","type":"bytes"}]})";
  EXPECT_EQ(shown(root_of(variant)), R"(struct(field("metadata",binary,nullable=false,metadata={}),field("value",binary,nullable=false,metadata={})))");
  auto holder = root_of(std::string(R"({"type":"record","name":"H","fields":[{"name":"v","type":)") + variant + "}]}");
  EXPECT_EQ(holder->dtype().children()[0].dtype().tag(), DataTypeTag::Variant);
}

TEST(AvroArrowTest, DoublingRecordsStopAtTheNodeLimit) {
  // Each record holds two fields of the one before: 2^n columns from a few kilobytes.
  std::string text = R"({"type":"record","name":"R0","fields":[{"name":"a","type":"int"}]})";
  // R0 costs 2 nodes, and each level costs twice the one before plus 2, for the record and the
  // reference: 6, 14 and so on, or 2^(n+2) - 2. R18 alone would need 1,048,574, so the limit of
  // 1,000,000 stops the walk long before R40 is built.
  for (int i = 1; i <= 40; ++i) {
    const std::string prev = "R" + std::to_string(i - 1);
    const std::string name = "R" + std::to_string(i);
    text = R"({"type":"record","name":")" + name + R"(","fields":[{"name":"a","type":)" + text +
           R"(},{"name":"b","type":")" + prev + R"("}]})";
  }
  EXPECT_EQ(shown(root_of(text)), "invalid Field datatype: $: schema exceeds the 1000000 node safety limit");
}

TEST(AvroArrowTest, RootFieldsWriteAsRecordSchemas) {
  std::vector<Field> columns;
  columns.emplace_back("a", DataType(DataTypeTag::Int64), true);
  columns.emplace_back("b", DataType(DataTypeTag::Utf8String), false);
  Field root("row", *DataType::new_struct(columns), false);
  EXPECT_EQ(json_of(writer_schema(root)),
            R"({"fields":[{"default":null,"name":"a","type":["null","long"]},{"name":"b","type":"string"}],)"
            R"("name":"row","type":"record"})");

  // The counter runs in field order: the struct takes 1, the fixed 2 and the interval 3. "1st leg"
  // starts with a digit, hence the "r"; the field keeps its own name, since the rewriting applies
  // to type names.
  std::vector<Field> leg;
  leg.emplace_back("x", DataType(DataTypeTag::Float16), false);
  leg.emplace_back("y", DataType(DataTypeTag::UInt16), false);
  std::vector<Field> outer;
  outer.emplace_back("1st leg", *DataType::new_struct(leg), false);
  outer.emplace_back("f", DataType::with_width(DataTypeTag::FixedBinary, 16), false);
  outer.emplace_back("d", *DataType::interval_of(TimeUnit::MonthDayNano), false);
  Field id_field("n", DataType(DataTypeTag::Int32), false);
  id_field.set_parquet_field_id(9);
  outer.push_back(id_field);
  EXPECT_EQ(json_of(writer_schema(Field("row", *DataType::new_struct(outer), false))),
            R"({"fields":[{"name":"1st leg","type":{"fields":[{"name":"x","type":"float"},{"name":"y","type":"int"}],)"
            R"("name":"r1st_leg_1","type":"record"}},{"name":"f","type":{"name":"f_2","size":16,"type":"fixed"}},)"
            R"({"name":"d","type":{"logicalType":"duration","name":"d_3","size":12,"type":"fixed"}},)"
            R"({"field-id":9,"name":"n","type":"int"}],"name":"row","type":"record"})");

  // UInt64 exceeds what Avro's signed long holds, so it fails two structs deep, and each level
  // adds its field in front: "outer: inner: ".
  std::vector<Field> inner;
  inner.emplace_back("inner", DataType(DataTypeTag::UInt64), false);
  std::vector<Field> wrapper;
  wrapper.emplace_back("outer", *DataType::new_struct(inner), false);
  EXPECT_EQ(json_of(writer_schema(Field("row", *DataType::new_struct(wrapper), false))),
            "invalid avro data at byte 0: outer: inner: expected a datatype Avro can spell, got uint64");
  EXPECT_EQ(json_of(writer_schema(Field("row", DataType(DataTypeTag::Int32), false))),
            "invalid avro data at byte 0: expected a struct root to write Avro records, got int32");
  std::uint64_t counter = 0;
  // Four different refusals: seconds have no Avro time type, Decimal256 and Date64 have no case of
  // their own, and Cp1252String lies outside the string range.
  for (const DataType& unspellable : {*DataType::time32(TimeUnit::Second), *DataType::decimal256(40, 2),
                                      DataType(DataTypeTag::Cp1252String), DataType(DataTypeTag::Date64)}) {
    EXPECT_EQ(json_of(type_document(unspellable, "q", counter)),
              "invalid avro data at byte 0: expected a datatype Avro can spell, got " + unspellable.display());
  }
  EXPECT_EQ(generated_name("", 4), "r_4");
  EXPECT_EQ(generated_name("item", 2), "item_2");
}

TEST(AvroArrowTest, WrittenSchemasReadBack) {
  // These columns use types that survive both ways; an Int16, written as "int", would read back as
  // Int32 and break the comparison.
  std::vector<Field> columns;
  columns.emplace_back("when", DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()), true);
  columns.emplace_back("tags", DataType::new_serie(Field("item", DataType(DataTypeTag::Utf8String), true)), false);
  columns.emplace_back("px", *DataType::decimal(10, 2), false);
  columns.emplace_back("id", DataType(DataTypeTag::Uuid), false);
  columns.emplace_back("m", *DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Int64), false), false);
  const Field root("row", *DataType::new_struct(columns), false);
  auto document = writer_schema(root);
  ASSERT_TRUE(document.ok()) << document.error().display();
  auto schema = AvroSchema::parse(*document, {});
  ASSERT_TRUE(schema.ok()) << schema.error().display();
  // The root is a record named "row", so the fallback name is not used.
  auto back = record_root_field(*schema, "ignored");
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->name(), "row");
  EXPECT_EQ(back->dtype().display(), root.dtype().display());
}

}  // namespace
}  // namespace tessmar::avro::arrow
