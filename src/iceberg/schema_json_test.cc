/*
 * Checks the conversion between Iceberg schema documents and struct roots in both directions, then
 * the type walks and small helpers on their own. Input text is decoded to a Scalar, run through
 * the function under test and encoded again, so most expectations compare whole JSON texts or
 * whole error messages. Roots for the writing tests are built from columns with explicit field
 * ids. The walk tests pass one TypeNameMemory first to the to-model walk and then to the way back,
 * in that order, since the second walk restores what the first recorded.
 */
#include "iceberg/schema_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "json/document.h"
#include "json/encode.h"

namespace tessmar::iceberg::schema {
namespace {

// A decode failure is reported with ADD_FAILURE, which doesn't stop the test: the caller goes on
// with a default Scalar, so its later expectations may fail as well. The ASSERT macros can't be
// used here because they return void.
Scalar doc(std::string_view text) {
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (!decoded.ok()) ADD_FAILURE() << decoded.error().display();
  return decoded.ok() ? *decoded : Scalar();
}

std::string text_of(const Scalar& value) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(value, out).ok());
  return out;
}

// The id goes where the writer looks for it; a field built without this helper is refused for
// lacking a PARQUET:field_id.
Field column(std::string name, DataType dtype, bool nullable, std::int32_t id) {
  Field f(SmallString(name), std::move(dtype), nullable);
  f.set_parquet_field_id(id);
  return f;
}

// The root is non-null because schema_to_json refuses a nullable one. The result of new_struct is
// dereferenced unchecked, so pass only columns it accepts.
Field root_of(std::vector<Field> columns) {
  return Field("table", *DataType::new_struct(std::move(columns)), false);
}

// Folds success and failure into one string, so a table of cases needs a single comparison. A
// written schema starts with a brace and can't be mistaken for the "error: " prefix.
std::string written(const Field& root) {
  auto json = schema_to_json(root);
  if (!json.ok()) return "error: " + json.error().display();
  return text_of(*json);
}

TEST(IcebergSchemaJson, WritesMembersInKeyOrder) {
  Field b = column("b", DataType(DataTypeTag::Int64), false, 2);
  // Metadata values are strings, but they are written differently: the doc becomes a JSON string,
  // while the initial default is taken as JSON text, so "5" comes out as the number 5.
  ASSERT_TRUE(b.set_metadata_value("ICEBERG:doc", "the b").ok());
  ASSERT_TRUE(b.set_metadata_value("ICEBERG:initial-default", "5").ok());
  // A blank default counts as absent: no "write-default" member appears in the expected text.
  ASSERT_TRUE(b.set_metadata_value("ICEBERG:write-default", "  ").ok());
  Field root = root_of({b, column("a", DataType(DataTypeTag::Null), true, 1)});
  // Two orders are fixed here. Members inside an object are sorted by key, while the fields keep
  // column order, so "b" with id 2 stays ahead of "a" with id 1. With no schema metadata set yet,
  // "schema-id" and "identifier-field-ids" are left out altogether.
  EXPECT_EQ(written(root),
            R"j({"fields":[{"doc":"the b","id":2,"initial-default":5,"name":"b","required":true,"type":"long"},)j"
            R"j({"id":1,"name":"a","required":false,"type":"unknown"}],"type":"struct"})j");
  ASSERT_TRUE(set_schema_id(root, 4).ok());
  // Id 2 is the non-null column "b". The nullable "a" wouldn't do, as the model refuses an
  // optional identifier field.
  const std::int32_t ids[] = {2};
  ASSERT_TRUE(set_identifier_field_ids(root, ids).ok());
  const std::string text = written(root);
  // Only the tail is compared: the end of the last field object, then the two new members in their
  // sorted places between "fields" and "type".
  EXPECT_TRUE(text.ends_with(R"j(}],"identifier-field-ids":[2],"schema-id":4,"type":"struct"})j")) << text;
}

TEST(IcebergSchemaJson, WritesEveryTypeOrRefuses) {
  // A zone other than UTC, to show that any offset is written as plain "timestamptz"; the 60
  // doesn't reach the document.
  const Timezone offset = *Timezone::fixed_offset(60);
  Field key = column("key", DataType(DataTypeTag::Utf8String), false, 5);
  Field value = column("value", DataType(DataTypeTag::Uuid), true, 6);
  // The entries struct gets no id of its own, because a map type object has room for just "key-id"
  // and "value-id".
  Field entries("entries", *DataType::new_struct({key, value}), false);
  const Field item = column("element", DataType::with_width(DataTypeTag::FixedBinary, 16), false, 8);
  // `type` is JSON text spliced into the expected document, so primitive names carry their own
  // quotes and nested types are whole objects.
  struct Case {
    DataType dtype;
    std::string type;
  };
  // Several of our types share one Iceberg name: AsciiStringView and Country both become "string",
  // so writing doesn't keep them apart. A Uuid stays "uuid", whereas a 16-byte FixedBinary becomes
  // "fixed[16]".
  const Case cases[] = {
      {DataType::datetime64_unchecked(TimeUnit::Microsecond, offset), R"j("timestamptz")j"},
      {DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone()), R"j("timestamp_ns")j"},
      {*DataType::decimal128(38, 10), R"j("decimal(38, 10)")j"},
      {DataType(DataTypeTag::AsciiStringView), R"j("string")j"},
      {DataType(DataTypeTag::Country), R"j("string")j"},
      {DataType(DataTypeTag::Variant), R"j("variant")j"},
      {*DataType::new_map(entries, false),
       R"j({"key":"string","key-id":5,"type":"map","value":"uuid","value-id":6,"value-required":false})j"},
      {DataType::new_large_serie(item), R"j({"element":"fixed[16]","element-id":8,"element-required":true,"type":"list"})j"},
  };
  for (const Case& c : cases) {
    const std::string text = written(root_of({column("c", c.dtype, true, 1)}));
    EXPECT_EQ(text, R"j({"fields":[{"id":1,"name":"c","required":false,"type":)j" + c.type + R"j(}],"type":"struct"})j")
        << c.dtype.display();
  }
  // The rows fail at different stages. The first four are refused with our own messages, for the
  // datatype, the nullability or the missing id. The last repeats id 1 on a column and its nested
  // child, and its message carries the model's "invalid schema JSON: " prefix.
  const std::pair<Field, std::string> refused[] = {
      {column("t", DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone()), true, 1),
       "invalid iceberg datatype: expected a datatype Iceberg can express (boolean, int, long, float, double, decimal, "
       "date, time, timestamp, timestamptz, timestamp_ns, timestamptz_ns, string, uuid, fixed, binary, unknown, "
       "variant), got datetime64(ms); into_scheme_compat(&Scheme::ICEBERG) widens the ones that widen losslessly"},
      {column("d", *DataType::decimal64(10, -2), true, 1),
       "invalid iceberg datatype: expected a decimal scale of 0 or more (Iceberg spells no negative scale), got "
       "decimal(10, -2)"},
      {column("n", DataType(DataTypeTag::Null), false, 1),
       "invalid iceberg data at byte 0: expected the unknown column \"n\" to be optional (an unknown column is always "
       "null), got a required column"},
      {Field("x", DataType(DataTypeTag::Int32), true),
       "invalid iceberg data at byte 0: expected a PARQUET:field_id on \"x\"; call assign_field_ids first"},
      {column("dup", *DataType::new_struct({column("y", DataType(DataTypeTag::Int32), true, 1)}), true, 1),
       "invalid schema JSON: DataInvalid => Found duplicate 'field.id' 1. Field ids must be unique."},
  };
  for (const auto& [field, message] : refused) EXPECT_EQ(written(root_of({field})), "error: " + message);
  // Built by hand because root_of can't make a nullable root.
  EXPECT_EQ(written(Field("r", *DataType::new_struct({}), true)),
            "error: invalid record value at $: expected a non-null struct root, got nullable field \"r\"");
}

// A document as pyiceberg writes one, with every kind of nesting.
constexpr const char* kPyicebergDocument =
    R"j({"type":"struct","schema-id":7,"identifier-field-ids":[3,1,2],"fields":[
  {"id":1,"name":"id","required":true,"type":"long","doc":"the key"},
  {"id":2,"name":"day","required":true,"type":"date"},
  {"id":3,"name":"code","required":true,"type":"string"},
  {"id":4,"name":"tags","required":false,"type":{"type":"list","element-id":5,"element":"unknown","element-required":false}},
  {"id":6,"name":"props","required":false,"type":{"type":"map","key-id":7,"key":"string","value-id":8,
   "value":{"type":"struct","fields":[{"id":9,"name":"x","required":true,"type":"decimal(9, 2)"},
   {"id":10,"name":"y","required":false,"type":"decimal(10,2)"}]},"value-required":true}},
  {"id":11,"name":"v","required":false,"type":"variant"},
  {"id":12,"name":"b","required":false,"type":"binary","initial-default":"AQ==","write-default":null},
  {"id":13,"name":"f","required":false,"type":"fixed[16]"},
  {"id":14,"name":"ts","required":false,"type":"timestamptz_ns"}]})j";

TEST(IcebergSchemaJson, ReadsPyicebergDocumentsAndWritesThemBack) {
  // The root's name comes from this argument, as the document holds none.
  auto root = schema_from_json("row", doc(kPyicebergDocument));
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_EQ(root->name(), "row");
  EXPECT_FALSE(root->nullable());
  EXPECT_EQ(root->metadata().get_by_key("ICEBERG:schema-id"), "7");
  // The document lists 3, 1, 2; the metadata holds them in ascending order.
  EXPECT_EQ(root->metadata().get_by_key("ICEBERG:identifier-field-ids"), "1,2,3");
  const DataType& row = root->dtype();
  EXPECT_EQ(row.child_at(0).metadata().get_by_key("ICEBERG:doc"), "the key");
  const Field& tags = row.child_at(3);
  EXPECT_EQ(tags.dtype().tag(), DataTypeTag::Serie);
  // "unknown" passes through the model as "binary" and must come back by its element id, 5, to end
  // as Null here.
  EXPECT_EQ(tags.dtype().item().dtype().tag(), DataTypeTag::Null);
  EXPECT_TRUE(tags.dtype().item().nullable());
  EXPECT_EQ(*tags.dtype().item().parquet_field_id(), 5);
  const Field& entries = row.child_at(4).dtype().entries();
  // The document has no entries field, so the reader supplies one: named "entries", non-null and
  // without an id. Key and value keep theirs.
  EXPECT_EQ(entries.name(), "entries");
  EXPECT_FALSE(entries.nullable());
  EXPECT_EQ(*entries.parquet_field_id(), std::nullopt);
  EXPECT_EQ(*entries.dtype().child_at(0).parquet_field_id(), 7);
  EXPECT_FALSE(entries.dtype().child_at(1).nullable());
  // Precision picks the storage: nine digits reach 999999999, which fits a signed 32-bit integer,
  // while ten digits may not. So decimal(9, 2) is Decimal32 and decimal(10,2) is Decimal64. The
  // space after the comma makes no difference.
  EXPECT_EQ(entries.dtype().child_at(1).dtype().child_at(0).dtype().tag(), DataTypeTag::Decimal32);
  EXPECT_EQ(entries.dtype().child_at(1).dtype().child_at(1).dtype().tag(), DataTypeTag::Decimal64);
  EXPECT_EQ(row.child_at(5).dtype().tag(), DataTypeTag::Variant);
  // A genuine "binary" was never recorded as a replacement, so it must not turn into another type
  // on the way back.
  EXPECT_EQ(row.child_at(6).dtype().tag(), DataTypeTag::Binary);
  // The default is kept as JSON text, with its quotes, so that writing can parse it again.
  EXPECT_EQ(row.child_at(6).metadata().get_by_key("ICEBERG:initial-default"), "\"AQ==\"");
  EXPECT_EQ(row.child_at(8).dtype(), DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()));
  // What we write reads back to the same root.
  auto json = schema_to_json(*root);
  ASSERT_TRUE(json.ok()) << json.error().display();
  auto again = schema_from_json("row", *json);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_TRUE(Field::equals(*again, *root, true)) << again->display() << "\n" << root->display();
  // The second writing is compared with the first, not with the source document, whose members
  // stand in another order.
  EXPECT_EQ(text_of(*schema_to_json(*again)), text_of(*json));
}

TEST(IcebergSchemaJson, ReadingRefusals) {
  // The prefixes tell who refuses: "invalid iceberg data" is ours, "invalid schema JSON" wraps the
  // model's text, and the zero width is refused by the bytes datatype. Several rows omit "type"
  // and still get as far as these later checks, so a missing "type" is accepted where "record" is
  // not.
  const std::pair<const char*, const char*> cases[] = {
      {R"j([1])j", "invalid iceberg data at byte 0: expected an Iceberg schema object, got serie"},
      {R"j({"type":"record","fields":[]})j",
       R"j(invalid iceberg data at byte 0: expected an Iceberg schema of type "struct", got "record")j"},
      {R"j({"type":"struct","schema-id":1,"fields":[{"id":1,"name":"a","required":true,"type":"long"},{"id":1,"name":"b","required":true,"type":"long"}]})j",
       "invalid schema JSON: DataInvalid => Found duplicate 'field.id' 1. Field ids must be unique."},
      {R"j({"schema-id":1,"identifier-field-ids":[1],"fields":[{"id":1,"name":"a","required":false,"type":"long"}]})j",
       "invalid schema JSON: DataInvalid => Cannot add identifier field: a is an optional field"},
      {R"j({"schema-id":1,"fields":[{"id":1,"name":"a","required":true,"type":"fixed[0]"}]})j",
       "invalid bytes datatype: expected a width of at least one byte, got 0"},
      {R"j({"schema-id":1,"fields":[{"id":1,"name":"a","required":true,"type":"long"},{"id":2,"name":"a","required":true,"type":"long"}]})j",
       nullptr},
  };
  for (const auto& [text, message] : cases) {
    auto root = schema_from_json("row", doc(text));
    ASSERT_FALSE(root.ok()) << text;
    // A null message means that the refusal is required but its wording isn't fixed, as for the
    // repeated column name.
    if (message != nullptr) {
      EXPECT_EQ(root.error().display(), message) << text;
    }
  }
}

TEST(IcebergSchemaJson, TypesSurviveTheModelWithoutASchemaId) {
  // No "schema-id": the model numbers the schema 0, the names were recorded
  // under the absent id; they come back all the same.
  auto root = schema_from_json("row", doc(R"j({"fields":[{"id":1,"name":"v","required":false,"type":"variant"},
      {"id":2,"name":"u","required":false,"type":"unknown"},{"id":3,"name":"b","required":false,"type":"binary"}]})j"));
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_EQ(root->dtype().child_at(0).dtype().tag(), DataTypeTag::Variant);
  EXPECT_EQ(root->dtype().child_at(1).dtype().tag(), DataTypeTag::Null);
  EXPECT_EQ(root->dtype().child_at(2).dtype().tag(), DataTypeTag::Binary);
  EXPECT_EQ(root->metadata().get_by_key("ICEBERG:schema-id"), "0");
  // An absent identifier list leaves no metadata entry, rather than an empty one.
  EXPECT_EQ(root->metadata().get_by_key("ICEBERG:identifier-field-ids"), std::nullopt);
}

TEST(IcebergSchemaJson, WalksRecordAndRestoreByLocation) {
  const Scalar schema = doc(R"j({"schema-id":3,"fields":[{"id":7,"name":"v","required":false,"type":"variant"},
      {"id":8,"name":"b","required":false,"type":"binary"},
      {"id":9,"name":"l","required":false,"type":{"type":"list","element-id":10,"element":"unknown","element-required":true}}]})j");
  TypeNameMemory memory;
  auto to = types_to_official(schema, memory);
  ASSERT_TRUE(to.ok());
  // The two entries are "variant" at id 7 and "unknown" at id 10, the list element's own id rather
  // than the column's 9. The plain "binary" at id 8 adds nothing.
  EXPECT_EQ(memory.size(), 2u);
  // A location is the pair of schema id and field id, here 3 and 7.
  EXPECT_EQ(memory.on_write({3, 7}, "binary"), std::optional<std::string_view>("variant"));
  EXPECT_EQ(text_of(*to).find("variant"), std::string::npos);
  EXPECT_EQ(text_of(*to).find("unknown"), std::string::npos);
  auto back = types_from_official(*to, memory);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(text_of(*back), text_of(schema));
}

TEST(IcebergSchemaJson, WalksReachNestedTypesAndLeaveTheRestAsItIs) {
  const Scalar nested = doc(R"j({"schema-id":1,"fields":[{"id":1,"name":"a","required":false,"type":"long"},
      {"id":2,"name":"m","required":false,"type":{"type":"map","key-id":3,"key":"string","value-id":4,
        "value":"unknown","value-required":false}},
      {"id":5,"name":"s","required":false,"type":{"type":"struct","fields":[
        {"id":6,"name":"x","required":false,"type":"long"},{"id":7,"name":"v","required":false,"type":"variant"}]}}]})j");
  const Scalar plain = doc(R"j({"schema-id":1,"fields":[{"id":1,"name":"a","required":false,"type":"long"},
      {"id":2,"name":"l","required":false,"type":{"type":"list","element-id":3,"element":"string","element-required":true}}]})j");
  for (const Scalar& schema : {nested, plain}) {
    // Fresh for each document: both use schema id 1, so a shared memory would mix their locations.
    TypeNameMemory memory;
    auto to = types_to_official(schema, memory);
    ASSERT_TRUE(to.ok());
    EXPECT_EQ(text_of(*to).find("unknown"), std::string::npos);
    EXPECT_EQ(text_of(*to).find("variant"), std::string::npos);
    auto back = types_from_official(*to, memory);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(text_of(*back), text_of(schema));
  }
  TypeNameMemory memory;
  EXPECT_EQ(text_of(*types_to_official(plain, memory)), text_of(plain));
  EXPECT_EQ(memory.size(), 0u);
  EXPECT_EQ(text_of(*types_to_official(nested, memory)).find("\"value\":\"binary\"") != std::string::npos, true);
  // The map value at id 4 and the struct member at id 7; the plain document before it had left the
  // memory empty.
  EXPECT_EQ(memory.size(), 2u);
}

TEST(IcebergSchemaJson, UuidAsFixed16EverywhereAndItsRefusals) {
  // The nested types carry no "element-id", "key-id" or "value-id", so this rewrite must manage
  // without the ids that the recording walks rely on.
  const Scalar type = doc(R"j({"type":"struct","fields":[{"id":1,"name":"a","type":"uuid"},
      {"id":2,"name":"l","type":{"type":"list","element":"uuid"}},
      {"id":3,"name":"m","type":{"type":"map","key":"uuid","value":{"type":"struct","fields":[{"id":4,"type":"uuid"}]}}}]})j");
  auto rewritten = uuid_as_fixed16(type);
  ASSERT_TRUE(rewritten.ok());
  const std::string text = text_of(*rewritten);
  EXPECT_EQ(text.find("uuid"), std::string::npos) << text;
  EXPECT_EQ(text_of(*uuid_as_fixed16(doc(R"j("uuid")j"))), R"j("fixed[16]")j");
  // Each input lacks one required member. A struct without "fields" is an error here, unlike in
  // walk_field_types, which hands such an object back.
  const std::pair<const char*, const char*> refused[] = {
      {R"j({"type":"map","value":"uuid"})j", "expected an Iceberg map key type"},
      {R"j({"type":"map","key":"uuid"})j", "expected an Iceberg map value type"},
      {R"j({"type":"list"})j", "expected an Iceberg list element type"},
      {R"j({"type":"struct"})j", "expected Iceberg struct fields"},
      {R"j({"type":"struct","fields":[{"id":1}]})j", "expected an Iceberg field type"},
  };
  for (const auto& [input, message] : refused) {
    auto out = uuid_as_fixed16(doc(input));
    ASSERT_FALSE(out.ok()) << input;
    EXPECT_EQ(out.error().display(), std::string("invalid iceberg data at byte 0: ") + message);
  }
}

TEST(IcebergSchemaJson, NarrowingMessages) {
  // 2147483648 is one above the largest 32-bit value, and -2147483649 below is one under the
  // smallest.
  EXPECT_EQ(field_id_from_i64(2147483648LL, "a").error().display(),
            "invalid iceberg data at byte 0: expected a field identifier that fits 32 bits on \"a\", got 2147483648");
  EXPECT_EQ(id_from_i64(-2147483649LL, "schema-id").error().display(),
            "invalid iceberg data at byte 0: expected an Iceberg schema-id that fits 32 bits, got -2147483649");
  // Signed and unsigned integers are both taken and the text is skipped. The order stays 3, 1:
  // this helper doesn't sort.
  const ScalarList items = {Scalar::i64(3), Scalar::utf8("x"), Scalar::u64(1)};
  EXPECT_EQ(*identifier_field_ids_from_json(items), (std::vector<std::int32_t>{3, 1}));
}

TEST(IcebergSchemaPieces, FieldTypesRecordsAndMissingMembers) {
  // The converter sees each "type" in order; a field object without one ends the walk.
  std::vector<std::string> seen;
  const TypeConverter upper = [&](const Scalar& type) -> Result<Scalar> {
    // A nested type has no text, so it is logged as "object". It reaches the converter whole, and
    // its inner types are not visited by convert_field_types itself.
    seen.emplace_back(type.as_text().value_or("object"));
    return Scalar::utf8("long");
  };
  const Scalar fields = doc(R"([{"id":1,"name":"a","type":"int"},{"id":2,"name":"b","type":{"type":"list"}}])");
  auto converted = convert_field_types(*fields.items(), upper);
  ASSERT_TRUE(converted.ok()) << converted.error().display();
  EXPECT_EQ(seen, (std::vector<std::string>{"int", "object"}));
  EXPECT_EQ(text_of(Scalar::serie(*converted)),
            R"([{"id":1,"name":"a","type":"long"},{"id":2,"name":"b","type":"long"}])");
  const Scalar untyped = doc(R"([{"id":1,"name":"a"}])");
  auto refused = convert_field_types(*untyped.items(), upper);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "invalid iceberg data at byte 0: expected an Iceberg field type");

  ScalarPairs object;
  object.emplace_back(Scalar::utf8("b"), Scalar::i64(1));
  object.emplace_back(Scalar::utf8("a"), Scalar::utf8("x"));
  auto record = object_to_record(object);
  ASSERT_TRUE(record.ok()) << record.error().display();
  // A non-null fields() shows that the result is a record and not a map.
  ASSERT_NE(record->fields(), nullptr);
  EXPECT_EQ(record->fields()->size(), 2u);
  EXPECT_EQ(record->lookup("b")->as_i64(), 1);
  ScalarPairs repeated;
  repeated.emplace_back(Scalar::utf8("k"), Scalar::i64(1));
  repeated.emplace_back(Scalar::utf8("k"), Scalar::i64(2));
  auto duplicate = object_to_record(repeated);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_NE(duplicate.error().display().find("record contains a duplicate field name"), std::string::npos);

  // The column name ends in a quote, to show that messages escape it. The map rows also lack their
  // ids, yet the missing type member is what gets reported.
  for (const auto& [type, message] : {std::pair{R"({"type":"list","element-id":3})", R"(expected a list "element" type on "col\"")"},
                                      std::pair{R"({"type":"map","value":"int"})", R"(expected a map "key" type on "col\"")"},
                                      std::pair{R"({"type":"map","key":"int"})", R"(expected a map "value" type on "col\"")"}}) {
    auto read = field_from_json_type("col\"", doc(type), true);
    ASSERT_FALSE(read.ok()) << type;
    EXPECT_EQ(read.error().display(), std::string("invalid iceberg data at byte 0: ") + message);
  }
}

}  // namespace
}  // namespace tessmar::iceberg::schema
