/*
 * Exercises the rules for evolving an Iceberg schema, from a single type promotion up to the full
 * list of schemas in a metadata document. Most tests write schemas as JSON fragments, which `col`
 * and `schema` assemble and pass through schema_from_json to get a Field tree. The check under
 * test then runs, and `outcome` turns its result into text. Comparisons are on the exact message,
 * so rewording a refusal, or judging fields in another order, fails a row. Fields are built by
 * hand where one must lack an id, which the JSON reader refuses.
 */
#include "iceberg/schema_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "iceberg/evolve.h"
#include "iceberg/schema_json.h"
#include "json/document.h"

namespace tessmar::iceberg::metadata {
namespace {

// The struct root of a schema document given by its fields (and schema id,
// when not negative).
Field schema(std::string_view fields, int id = 0) {
  // A negative id leaves "schema-id" out of the document altogether, which is how the tests get
  // schemas that state none.
  std::string text = R"({"type":"struct",)";
  if (id >= 0) text += R"("schema-id":)" + std::to_string(id) + ",";
  text += R"("fields":[)" + std::string(fields) + "]}";
  auto document = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(document.ok()) << text;
  // A failed decode is replaced by an empty Scalar, and a failed read by an empty struct below, so
  // no failed Result is dereferenced. The EXPECTs do not stop the test; they record the failure
  // along with the document text.
  auto root = schema::schema_from_json("table", document.ok() ? *document : Scalar());
  EXPECT_TRUE(root.ok()) << (root.ok() ? "" : root.error().display()) << "\n" << text;
  return root.ok() ? *root : Field("table", *DataType::new_struct({}), false);
}

// One field object for `schema` or for a nested struct. A type that starts with a brace is taken
// as a nested type object and goes in bare, any other is quoted: col(1, "a", "int") gives
// {"id":1,"name":"a","required":false,"type":"int"}. The type must not be empty, since its first
// character is read. Names and types are pasted without JSON escaping, and `extra` must bring its
// own leading comma.
std::string col(int id, std::string_view name, std::string_view type, bool required = false,
                std::string_view extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"name":")" + std::string(name) + R"(","required":)" +
         (required ? "true" : "false") + R"(,"type":)" +
         (type.front() == '{' ? std::string(type) : "\"" + std::string(type) + "\"") +
         std::string(extra) + "}";
}

// Reduces a result to one comparable string, so a table row can hold either "ok" or a message. A
// Status goes through here as well as a Result with a value.
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}

// Refusals are raised on decoded schemas rather than on bytes, so the position in them is a
// constant 0. The tables below therefore store just the reason and add this prefix when comparing.
const std::string kPrefix = "invalid iceberg data at byte 0: ";

TEST(IcebergEvolve, PromotionTable) {
  const DataType i32(DataTypeTag::Int32), i64(DataTypeTag::Int64), f32(DataTypeTag::Float32),
      f64(DataTypeTag::Float64), date(DataTypeTag::Date32);
  // Storage tag and precision are picked separately, so that rows can pair a wide tag with a small
  // precision, such as Decimal128 with precision 9.
  auto dec = [](DataTypeTag tag, int p, int s) { return DataType::decimal_unchecked(tag, p, s); };
  const DataType list_of_int = DataType::new_serie(Field("item", i32, true));
  struct Case {
    DataType from, to;
    bool legal;
  };
  // Decimals may gain precision but not lose it or change scale: from (10, 2), (12, 2) passes
  // while (9, 2) and (12, 3) do not. Storage width alone does not decide, as Decimal128 to
  // Decimal32 passes with both at (9, 2). Decimal256 passes here just as an unchanged type; even
  // (38, 2) to Decimal128 is refused. A list equals itself but may not widen its item at this
  // level; check_schema_change reaches nested types through their own field ids instead.
  const std::vector<Case> cases = {
      {i32, i64, true},
      {f32, f64, true},
      {i64, i32, false},
      {i32, f32, false},
      {f64, f32, false},
      {i32, f64, false},
      {date, *DataType::datetime64(TimeUnit::Microsecond, Timezone()), false},
      {dec(DataTypeTag::Decimal128, 10, 2), dec(DataTypeTag::Decimal128, 12, 2), true},
      {dec(DataTypeTag::Decimal128, 10, 2), dec(DataTypeTag::Decimal128, 12, 3), false},
      {dec(DataTypeTag::Decimal128, 10, 2), dec(DataTypeTag::Decimal128, 9, 2), false},
      {dec(DataTypeTag::Decimal64, 18, 2), dec(DataTypeTag::Decimal128, 38, 2), true},
      {dec(DataTypeTag::Decimal128, 9, 2), dec(DataTypeTag::Decimal32, 9, 2), true},
      {dec(DataTypeTag::Decimal128, 38, 2), dec(DataTypeTag::Decimal256, 40, 2), false},
      {dec(DataTypeTag::Decimal256, 40, 2), dec(DataTypeTag::Decimal256, 40, 2), true},
      {dec(DataTypeTag::Decimal256, 38, 2), dec(DataTypeTag::Decimal128, 38, 2), false},
      {list_of_int, list_of_int, true},
      {list_of_int, DataType::new_serie(Field("item", i64, true)), false},
  };
  for (const Case& c : cases) {
    const Status status = evolve::can_promote(c.from, c.to);
    EXPECT_EQ(status.ok(), c.legal) << c.from.display() << " to " << c.to.display();
    // The status is tested again because a row that wrongly passed has no error to read, and the
    // EXPECT_EQ above lets the loop go on.
    if (!c.legal && !status.ok()) {
      EXPECT_EQ(status.error().display(),
                kPrefix + "expected an Iceberg-legal promotion, got " + c.from.display() + " to " + c.to.display());
    }
  }
}

TEST(IcebergEvolve, MissingColumnNamesTheSearchedChildren) {
  const std::vector<Field> children = {Field("x", DataType(DataTypeTag::Int32), true),
                                       Field("y\"", DataType(DataTypeTag::Int32), true)};
  EXPECT_EQ(evolve::missing_column_error("b", children, "root.s").display(),
            kPrefix + R"(expected a column "b" at "root.s", got ["x", "y\""])");
  // A long name is cut to 64 characters plus an ellipsis, so this one of 70 loses six. An empty
  // path and an empty child list still print, as "" and [].
  EXPECT_EQ(evolve::missing_column_error(std::string(70, 'n'), {}, "").display(),
            kPrefix + "expected a column \"" + std::string(64, 'n') + "\u2026\" at \"\", got []");
}

// The key and value take ids 3 and 4. A test that embeds this map must give its other fields
// different ids and, where a last-column-id is checked, state at least 4.
const std::string kMap =
    R"({"type":"map","key-id":3,"key":"string","value-id":4,"value":"int","value-required":false})";

TEST(IcebergSchemaChange, IndexesInWalkOrderWithMapsUnderTheirColumn) {
  const Field root = schema(col(1, "m", kMap) + "," +
                            col(2, "s", R"({"type":"struct","fields":[)" + col(5, "x", "long") + "]}") + "," +
                            col(6, "l", R"({"type":"list","element-id":7,"element":"int","element-required":true})"));
  auto index = index_field_ids(root);
  ASSERT_TRUE(index.ok()) << index.error().display();
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  // The value -1 stands for a column of the root; it cannot be mistaken for a parent, as the ids
  // in this schema are positive.
  for (const auto& e : index->entries) seen.emplace_back(e.id, e.parent.value_or(-1));
  // The order is that of declaration, not of the numbers: the map's 3 and 4 come before column 2.
  // Both have parent 1, the map column itself, because the entries field between them carries no
  // id and is passed over.
  const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{1, -1}, {3, 1}, {4, 1}, {2, -1},
                                                                       {5, 2}, {6, -1}, {7, 6}};
  EXPECT_EQ(seen, expected);
  // Starting with a 9 in the vector shows that ids are appended and that what the caller already
  // gathered stays in front.
  std::vector<std::int32_t> ids = {9};
  ASSERT_TRUE(collect_field_ids(root, ids).ok());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{9, 1, 3, 4, 2, 5, 6, 7}));

  Field a("a", DataType(DataTypeTag::Int32), true), b("b", DataType(DataTypeTag::Int32), true);
  a.set_parquet_field_id(1);
  const Field without_id("table", *DataType::new_struct({a, b}), false);
  EXPECT_EQ(outcome(index_field_ids(without_id)), kPrefix + R"(expected a PARQUET:field_id on "b")");
  // Now both columns have id 1. index_field_ids refuses this, since its `parents` map has one slot
  // per id, while collect_field_ids merely gathers and returns 1 twice.
  b.set_parquet_field_id(1);
  const Field repeated("table", *DataType::new_struct({a, b}), false);
  EXPECT_EQ(outcome(index_field_ids(repeated)), kPrefix + "expected unique field ids, got 1 more than once");
  ids.clear();
  ASSERT_TRUE(collect_field_ids(repeated, ids).ok());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 1}));
}

// Each row gives the field lists of two schemas; the current one gets schema id 0 and the
// candidate 1. `last` decides what an id absent from the current schema means: above it the field
// is new, at or below it the id was used before. In "retired id" it is 2, so the candidate's 2 is
// refused even though the current schema holds just 1.
TEST(IcebergSchemaChange, ChangeRules) {
  // Opens a struct type; each use adds its members, if any, and closes it with "]}".
  const std::string kStruct = R"({"type":"struct","fields":[)";
  struct Case {
    std::string name, current, candidate;
    std::int32_t last;
    int version;
    std::string expected;  // "ok" or the message after the codec prefix
  };
  // A new required field needs an initial default when its parent already exists: y under the old
  // struct 2 is refused, while x inside the newly added struct 2 passes. Rows with several faults
  // fix the order of complaints. A nested x is judged before the later column y, and for a single
  // field the optional-to-required rule comes before promotion: b goes both from long to int and
  // to required, and the message is about staying optional.
  const std::vector<Case> cases = {
      {"rename", col(1, "a", "int"), col(1, "b", "int"), 1, 2, "ok"},
      {"drop", col(1, "a", "int") + "," + col(2, "b", "int"), col(2, "b", "int"), 2, 2, "ok"},
      {"into a struct", col(1, "a", "int") + "," + col(2, "s", kStruct + "]}"),
       col(2, "s", kStruct + col(1, "a", "int") + "]}"), 2, 2,
       "expected field id 1 to remain under parent None, got Some(2)"},
      {"out of a struct", col(2, "s", kStruct + col(1, "a", "int") + "]}"),
       col(1, "a", "int") + "," + col(2, "s", kStruct + "]}"), 2, 2,
       "expected field id 1 to remain under parent Some(2), got None"},
      {"retired id", col(1, "a", "int"), col(1, "a", "int") + "," + col(2, "c", "string"), 2, 2,
       "expected a fresh field id above 2, got retired field id 2"},
      {"int to long", col(1, "a", "int"), col(1, "a", "long"), 1, 2, "ok"},
      {"float to double", col(1, "a", "float"), col(1, "a", "double"), 1, 2, "ok"},
      {"decimal widened", col(1, "a", "decimal(10, 2)"), col(1, "a", "decimal(12, 2)"), 1, 2, "ok"},
      {"long to int", col(1, "a", "long"), col(1, "a", "int"), 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got long to int"},
      {"double to float", col(1, "a", "double"), col(1, "a", "float"), 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got double to float"},
      {"decimal rescaled", col(1, "a", "decimal(10, 2)"), col(1, "a", "decimal(12, 3)"), 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got decimal(10, 2) to decimal(12, 3)"},
      {"decimal narrowed", col(1, "a", "decimal(12, 2)"), col(1, "a", "decimal(10, 2)"), 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got decimal(12, 2) to decimal(10, 2)"},
      {"string to binary", col(1, "a", "string"), col(1, "a", "binary"), 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got string to binary"},
      {"struct to list", col(1, "a", kStruct + "]}"),
       col(1, "a", R"({"type":"list","element-id":2,"element":"int","element-required":false})"), 2, 2,
       "expected an Iceberg-legal promotion for field id 1, got struct<> to list"},
      {"unknown typed in v3", col(1, "u", "unknown"), col(1, "u", "string"), 1, 3, "ok"},
      {"unknown typed in v2", col(1, "u", "unknown"), col(1, "u", "string"), 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got binary to string"},
      {"new required column", col(1, "a", "int"), col(1, "a", "int") + "," + col(2, "b", "int", true), 1, 3,
       R"(expected an initial-default on new required field id 2 ("b"))"},
      {"new required column with a default", col(1, "a", "int"),
       col(1, "a", "int") + "," + col(2, "b", "int", true, R"(,"initial-default":3)"), 1, 3, "ok"},
      {"new required column with a default in v2", col(1, "a", "int"),
       col(1, "a", "int") + "," + col(2, "b", "int", true, R"(,"initial-default":3)"), 1, 2,
       "expected no field defaults before Iceberg v3, got defaults on field id 2"},
      {"new required member of a new struct", col(1, "a", "int"),
       col(1, "a", "int") + "," + col(2, "s", kStruct + col(3, "x", "int", true) + "]}"), 1, 2, "ok"},
      {"new required member of an old struct", col(2, "s", kStruct + col(3, "x", "int") + "]}"),
       col(2, "s", kStruct + col(3, "x", "int") + "," + col(4, "y", "int", true) + "]}"), 3, 3,
       R"(expected an initial-default on new required field id 4 ("y"))"},
      {"required to optional", col(1, "a", "int", true), col(1, "a", "int"), 1, 2, "ok"},
      {"optional to required", col(1, "a", "int"), col(1, "b", "int", true), 1, 2,
       R"(expected field id 1 to stay optional, got required field "b")"},
      {"write default in v2", col(1, "a", "int"), col(1, "a", "int", false, R"(,"write-default":3)"), 1, 2,
       "expected no field defaults before Iceberg v3, got defaults on field id 1"},
      {"write default in v3", col(1, "a", "int"), col(1, "a", "int", false, R"(,"write-default":3)"), 1, 3, "ok"},
      {"initial default changed", col(1, "a", "int", false, R"(,"initial-default":3)"),
       col(1, "a", "int", false, R"(,"initial-default":4)"), 1, 3,
       R"(expected immutable initial-default on field id 1 ("a"))"},
      {"map value promoted", col(1, "m", kMap),
       col(1, "m", R"({"type":"map","key-id":3,"key":"string","value-id":4,"value":"long","value-required":false})"),
       4, 2, "ok"},
      // Several broken fields: the first in walk order is the one reported.
      {"first complaint in walk order",
       col(1, "s", kStruct + col(2, "x", "long") + "]}") + "," + col(3, "y", "int"),
       col(1, "s", kStruct + col(2, "x", "int") + "]}") + "," + col(3, "y", "int", true), 3, 2,
       "expected an Iceberg-legal promotion for field id 2, got long to int"},
      {"first complaint after a passing field", col(1, "a", "int") + "," + col(2, "b", "long"),
       col(1, "a", "long") + "," + col(2, "b", "int", true) + "," + col(3, "c", "int", true), 2, 2,
       R"(expected field id 2 to stay optional, got required field "b")"},
  };
  for (const Case& c : cases) {
    const Status status = check_schema_change(schema(c.current), schema(c.candidate, 1), c.last, c.version);
    EXPECT_EQ(outcome(status), c.expected == "ok" ? "ok" : kPrefix + c.expected) << c.name;
  }
}

// Both trees have to be indexed before rules can compare them, so a missing id gives the same
// refusal whichever side it is on. The other side is a well-formed schema with the same column,
// which leaves nothing else to complain about.
TEST(IcebergSchemaChange, IndexFailuresComeFirst) {
  Field a("a", DataType(DataTypeTag::Int32), true);
  const Field no_ids("table", *DataType::new_struct({a}), false);
  const Field good = schema(col(1, "a", "int"));
  EXPECT_EQ(outcome(check_schema_change(no_ids, good, 1, 2)), kPrefix + R"(expected a PARQUET:field_id on "a")");
  EXPECT_EQ(outcome(check_schema_change(good, no_ids, 1, 2)), kPrefix + R"(expected a PARQUET:field_id on "a")");
}

TEST(IcebergSchemaChange, DocumentSchemas) {
  struct Case {
    std::string name;
    std::vector<Field> schemas;
    std::int32_t last;
    int version;
    std::string expected;
  };
  // New ids are measured against the earlier schemas, not against the document's last-column-id:
  // in "maps keep evolving", n takes id 5 while the last id is also 5, and passes because the
  // schema before it ends at 4. Schemas without an id tie and keep their listed order, so int then
  // long passes and long then int does not. The row with two write defaults lists id 3 before id
  // 2, yet the message names 2, so that check does not report in walk order.
  const std::vector<Case> cases = {
      {"none", {}, 0, 2, "ok"},
      {"one schema, last equal", {schema(col(1, "a", "int") + "," + col(2, "b", "unknown"), 0)}, 2, 3, "ok"},
      {"one schema, last below", {schema(col(1, "a", "int") + "," + col(5, "b", "int"), 0)}, 4, 3,
       "expected last-column-id of at least 5, got 4"},
      {"highest over all schemas",
       {schema(col(1, "a", "int"), 0), schema(col(1, "a", "int") + "," + col(2, "b", "int"), 1)}, 1, 2,
       "expected last-column-id of at least 2, got 1"},
      {"ordered by schema id", {schema(col(1, "a", "long"), 1), schema(col(1, "a", "int"), 0)}, 1, 2, "ok"},
      {"ordered by schema id, refused",
       {schema(col(1, "a", "int"), 1), schema(col(1, "a", "long"), 0)}, 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got long to int"},
      {"no schema ids keep their order", {schema(col(1, "a", "int"), -1), schema(col(1, "a", "long"), -1)}, 1, 2,
       "ok"},
      {"no schema ids keep their order, refused",
       {schema(col(1, "a", "long"), -1), schema(col(1, "a", "int"), -1)}, 1, 2,
       "expected an Iceberg-legal promotion for field id 1, got long to int"},
      {"dropped id reused later",
       {schema(col(1, "a", "int") + "," + col(2, "b", "int"), 0), schema(col(1, "a", "int"), 1),
        schema(col(1, "a", "int") + "," + col(2, "c", "string"), 2)},
       2, 2, "expected a fresh field id above 2, got retired field id 2"},
      {"unknown in the first schema, v2",
       {schema(col(1, "s", R"({"type":"struct","fields":[)" + col(2, "u", "unknown") + "]}"), 0)}, 2, 2,
       R"(expected a column type Iceberg format v2 can carry for "u", got unknown (added in v3))"},
      {"variant in the first schema, v1", {schema(col(1, "v", "variant"), 0)}, 1, 1,
       R"(expected a column type Iceberg format v1 can carry for "v", got variant (added in v3))"},
      {"write defaults in the first schema, v2",
       {schema(col(3, "b", "int", false, R"(,"write-default":1)") + "," +
                   col(2, "a", "int", false, R"(,"write-default":1)"),
               0)},
       3, 2, "expected no field defaults before Iceberg v3, got defaults on field id 2"},
      {"write default in a later schema, v2",
       {schema(col(1, "a", "int"), 0), schema(col(1, "a", "int", false, R"(,"write-default":1)"), 1)}, 1, 2,
       "expected no field defaults before Iceberg v3, got defaults on field id 1"},
      {"maps keep evolving",
       {schema(col(1, "m", kMap), 0), schema(col(1, "m", kMap) + "," + col(5, "n", "int"), 1),
        schema(col(1, "m", kMap) + "," + col(5, "n", "long"), 2)},
       5, 2, "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_schemas(c.schemas, c.last, c.version)), c.expected == "ok" ? "ok" : kPrefix + c.expected)
        << c.name;
  }
}

TEST(IcebergSchemaChange, SchemaIdReadsZeroWhenAbsentOrMalformed) {
  EXPECT_EQ(schema_id(schema(col(1, "a", "int"), 7)), 7);
  EXPECT_EQ(schema_id(schema(col(1, "a", "int"), -1)), 0);
  Field root = schema(col(1, "a", "int"), 7);
  // Replaces a good 7 with text that is no number. schema_id returns a plain integer and so has no
  // way to report this; the reader gets the same 0 as for an absent key.
  ASSERT_TRUE(root.set_metadata_value("ICEBERG:schema-id", "x7").ok());
  EXPECT_EQ(schema_id(root), 0);
}

}  // namespace
}  // namespace tessmar::iceberg::metadata
