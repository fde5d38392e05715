/*
 * Pins what partition columns, values and paths come out of a spec and its source values, down to
 * the exact text of most refusals. The column and lookup tests draw on one small schema from
 * table_schema. Value tests first build a PartitionColumnPlan from a transform and a source type,
 * then hand it to partition_value together with a scalar. Path tests write a tuple in both forms
 * and read the stored one back through storage_path_pairs. The tests share helpers and constants
 * but no mutable state, so their order does not matter.
 */
#include "iceberg/partition_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal_value.h"
#include "field/field.h"
#include "iceberg/single_value.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::partition {
namespace {

using TKind = PartitionTransform::Kind;

Field column(std::string_view name, DataType dtype, std::optional<std::int32_t> id) {
  Field field(SmallString(name), std::move(dtype), true);
  // Without an id the field stays unnumbered, which the refusal of column "b" as a partition
  // source depends on.
  if (id) field.set_parquet_field_id(*id);
  return field;
}

Field struct_column(std::string_view name, std::vector<Field> children, std::optional<std::int32_t> id) {
  // The result of new_struct is dereferenced at once, so `children` must be a list it accepts.
  return column(name, *DataType::new_struct(std::move(children)), id);
}

// ts (id 1), id (2), s (3) holding child (7), f (4, a float), b (no id).
Field table_schema() {
  // Id 7 sits inside the struct with id 3, so finding it takes a descent. Ids 8 and 99 must stay
  // unused, since tests look them up and expect a refusal.
  return struct_column(
      "row",
      {column("ts", DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone()), 1),
       column("id", DataType(DataTypeTag::Int64), 2),
       struct_column("s", {column("child", DataType(DataTypeTag::Utf8String), 7)}, 3),
       column("f", DataType(DataTypeTag::Float64), 4), column("b", DataType(DataTypeTag::Int32), std::nullopt)},
      std::nullopt);
}

std::string message_of(const Error& error) { return error.display(); }
// What display puts before the detail of an invalid-data error. Refusals that come from the
// Iceberg model start with "Iceberg error: " instead, so their cases spell out the whole message.
constexpr std::string_view kCodec = "invalid iceberg data at byte 0: ";

TEST(IcebergPartitionColumns, PartitionFieldTypesAndMetadata) {
  // The two numbers of a PartitionField are the source column id, then the partition field id:
  // ts_day reads column 1 and is itself field 1000. Source 7 is nested, so the spec must resolve
  // it through the struct "s".
  const PartitionSpec spec(2, {PartitionField{"ts_day", {TKind::Day, 0}, 1, 1000},
                               PartitionField{"id_bucket", {TKind::Bucket, 16}, 2, 1001},
                               PartitionField{"child", {TKind::Identity, 0}, 7, 1002}});
  auto partition = spec.partition_field(table_schema());
  ASSERT_TRUE(partition.ok()) << partition.error().display();
  EXPECT_EQ(partition->name(), "partition");
  EXPECT_FALSE(partition->nullable());
  EXPECT_EQ(partition->metadata_map().size(), 1u);
  EXPECT_EQ(partition->dtype().children().size(), 3u);
  // Rows follow the order of the spec's fields, because the loop pairs them with the partition
  // children by index.
  const struct {
    DataTypeTag tag;
    std::string_view field_id, source_id, transform;
  } expected[] = {{DataTypeTag::Date32, "1000", "1", "day"},
                  {DataTypeTag::Int32, "1001", "2", "bucket[16]"},
                  {DataTypeTag::Utf8String, "1002", "7", "identity"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Field& child = partition->dtype().children()[i];
    EXPECT_EQ(child.dtype().tag(), expected[i].tag);
    EXPECT_TRUE(child.nullable());
    std::vector<std::pair<std::string, std::string>> entries;
    // Entries are compared as an ordered list, so `want` has to follow the iteration order of the
    // metadata map, and an extra key fails the test as much as a missing one.
    for (const auto& [key, value] : child.metadata_map()) entries.emplace_back(std::string(key), std::string(value));
    const std::vector<std::pair<std::string, std::string>> want = {
        {"FIELD:partition", "true"},
        {"ICEBERG:partition-source-id", std::string(expected[i].source_id)},
        {"ICEBERG:transform", std::string(expected[i].transform)},
        {"PARQUET:field_id", std::string(expected[i].field_id)}};
    EXPECT_EQ(entries, want) << child.name();
  }
  // A spec without fields is valid and gives a struct with no children.
  auto empty = PartitionSpec(0, {}).partition_field(table_schema());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->dtype().children().empty());

  // One refusal for each stage: a source id not in the schema, a parameter out of range, and a
  // valid bucket count on a float column, which the model itself rejects.
  const struct {
    PartitionField field;
    std::string message;
  } refused[] = {
      {{"x", {TKind::Identity, 0}, 99, 1000}, std::string(kCodec) + "expected a schema column with field id 99 to partition on, got none"},
      {{"x", {TKind::Bucket, 0}, 2, 1000}, std::string(kCodec) + "expected a positive bucket count, got bucket[0]"},
      {{"x", {TKind::Bucket, 4}, 4, 1000}, "Iceberg error: DataInvalid => transform bucket[4] cannot be applied to type double"},
  };
  for (const auto& c : refused) {
    auto out = PartitionSpec(0, {c.field}).partition_field(table_schema());
    // Must be an ASSERT, because the next line reads error(), which a successful result does not
    // have.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(message_of(out.error()), c.message);
  }
}

TEST(IcebergPartitionColumns, PlacementIdentitySpecsAndSourceLookup) {
  // place_row sees the spec and no schema, so these cases turn on the transform alone. Bucket
  // counts stop at 2147483647, the largest signed 32-bit number; one more is refused with its own
  // message.
  const struct {
    PartitionTransform transform;
    std::string message;  // empty: placed
  } placements[] = {
      {{TKind::Void, 0}, ""},
      {{TKind::Bucket, 2147483647}, ""},
      {{TKind::Bucket, 0}, "expected a positive bucket count, got bucket[0]"},
      {{TKind::Bucket, 2147483648u}, "expected a bucket count of at most 2147483647, got bucket[2147483648]"},
      {{TKind::Truncate, 0}, "expected a positive truncate width, got truncate[0]"},
      {{TKind::Unknown, 0}, "expected a supported partition transform to place a row, got unknown on \"u\""},
  };
  for (const auto& c : placements) {
    const Status placed = place_row(PartitionSpec(0, {PartitionField{"u", c.transform, 1, 1000}}));
    // A placed spec gives an empty string on both sides; a refused one must match the prefix plus
    // the listed detail.
    EXPECT_EQ(placed.ok() ? "" : message_of(placed.error()), c.message.empty() ? "" : std::string(kCodec) + c.message);
  }

  // Asked for in the reverse of schema order, to show that field ids follow the request: "id" gets
  // 1000 although its source id is 2, and "ts" gets 1001 with source id 1.
  const std::vector<std::string> ba = {"id", "ts"};
  auto identity = resolve_source_column(5, table_schema(), ba);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(*identity, PartitionSpec(5, {PartitionField{"id", {}, 2, 1000}, PartitionField{"ts", {}, 1, 1001}}));
  // Two different failures: "nope" is no column at all, while "b" exists but carries no field id
  // to refer to.
  const std::vector<std::string> missing = {"nope"}, unnumbered = {"b"};
  EXPECT_EQ(message_of(resolve_source_column(0, table_schema(), missing).error()),
            std::string(kCodec) + "expected a schema column to partition on, got \"nope\"");
  EXPECT_EQ(message_of(resolve_source_column(0, table_schema(), unnumbered).error()),
            std::string(kCodec) + "expected a PARQUET:field_id on the partition source \"b\"; call assign_field_ids first");

  // Kept in a local because nested->field is a plain pointer and is read in later statements; a
  // temporary schema would be gone by then.
  const Field schema = table_schema();
  auto nested = source_primitive(schema, 7);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->field->name(), "child");
  EXPECT_EQ(nested->path, (std::vector<std::string>{"s", "child"}));
  // Id 3 is the struct "s" itself, so the lookup does not insist on a leaf even though its refusal
  // speaks of a primitive.
  EXPECT_EQ(source_primitive(table_schema(), 3)->path, (std::vector<std::string>{"s"}));
  EXPECT_EQ(message_of(source_primitive(table_schema(), 8).error()),
            std::string(kCodec) + "expected a schema primitive reachable through structs with field id 8, got none");
  EXPECT_EQ(message_of(source_type(DataType(DataTypeTag::Null)).error()),
            std::string(kCodec) + "expected a concrete Iceberg partition source type, got unknown");
}

TEST(IcebergPartitionValues, ValuesOfBytesDecimalsAndRefusals) {
  // For binary the width counts bytes: 40 bytes are cut to the first 16, and a 10-byte value
  // shorter than the width comes back whole.
  auto bytes_plan = PartitionColumnPlan::of({TKind::Truncate, 16}, DataType(DataTypeTag::Binary));
  ASSERT_TRUE(bytes_plan.ok());
  const std::string forty(40, 'x');
  EXPECT_EQ(partition_value(*bytes_plan, Scalar::bytes_of(ScalarKind::Binary, forty))->byte_payload(), forty.substr(0, 16));
  EXPECT_EQ(partition_value(*bytes_plan, Scalar::bytes_of(ScalarKind::Binary, "0123456789"))->byte_payload(), "0123456789");

  const DataType decimal = *DataType::decimal(10, 2);
  // The width applies to the unscaled coefficient and rounds toward negative infinity. At scale 2
  // the value -0.05 has coefficient -5, and the multiple of 50 at or below it is -50, that is
  // -0.50.
  auto truncate = PartitionColumnPlan::of({TKind::Truncate, 50}, decimal);
  ASSERT_TRUE(truncate.ok());
  auto cut = partition_value(*truncate, Scalar::d64(Decimal64{-5, 2}));
  ASSERT_TRUE(cut.ok()) << cut.error().display();
  EXPECT_EQ(cut->as_d64().value_or(Decimal64{}).coefficient, -50) << cut->debug();
  // A decimal at another scale is refused, not rescaled, since its coefficient would mean a
  // different number at the column's scale.
  EXPECT_EQ(message_of(partition_value(*truncate, Scalar::d128(Decimal128{5, 3})).error()),
            std::string(kCodec) + "expected a decimal scalar at scale 2, got scale 3");
  EXPECT_EQ(message_of(partition_value(*truncate, Scalar::f64(1.5)).error()),
            std::string(kCodec) + "expected a decimal scalar at scale 2, got f64");
  auto bucket = PartitionColumnPlan::of({TKind::Bucket, 16}, DataType(DataTypeTag::Int64));
  ASSERT_TRUE(bucket.ok());
  // Int and date results are the scalars their single-value bytes decode to.
  const Scalar three = *partition_value(*bucket, Scalar::i64(34));
  EXPECT_EQ(three.kind(), ScalarKind::I32);
  // The bytes are the number 3 with the low byte first. The explicit length 4 is needed because a
  // string_view made from the bare literal would end at the first zero byte.
  EXPECT_EQ(three, *types::value_from_bytes(std::string_view("\x03\x00\x00\x00", 4), DataType(DataTypeTag::Int32)));
  EXPECT_EQ(message_of(partition_value(*bucket, Scalar::utf8("x")).error()),
            std::string(kCodec) + "expected a scalar compatible with Iceberg type int64, got string");
  // place_row accepts void and a plan for it can be built, but asking for a value is an error,
  // because void yields null and partition_value returns non-null results.
  auto voided = PartitionColumnPlan::of({TKind::Void, 0}, DataType(DataTypeTag::Int64));
  EXPECT_EQ(message_of(partition_value(*voided, Scalar::i64(1)).error()),
            std::string(kCodec) + "expected void to produce a partition value, got null");
  EXPECT_EQ(message_of(result_type({TKind::Bucket, 0}, DataType(DataTypeTag::Int64)).error()),
            std::string(kCodec) + "expected a positive bucket count, got bucket[0]");
  // The plan of an unknown transform is built without a function, so the refusal comes only when a
  // value is asked for.
  auto unknown = PartitionColumnPlan::of({TKind::Unknown, 0}, DataType(DataTypeTag::Int64));
  EXPECT_EQ(message_of(partition_value(*unknown, Scalar::i64(1)).error()),
            std::string(kCodec) + "expected a partition transform");
  auto day = PartitionColumnPlan::of({TKind::Day, 0}, DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone()));
  // One microsecond before the epoch is 23:59:59.999999 on 1969-12-31, so the day is -1. Division
  // that rounds toward zero would give day 0, 1970-01-01.
  auto before_1970 = partition_value(*day, Scalar::temporal(ScalarKind::DateTime64, -1, TimeUnit::Microsecond));
  ASSERT_TRUE(before_1970.ok()) << before_1970.error().display();
  EXPECT_EQ(segment_text(*before_1970), "1969-12-31");
  // Four 0xff bytes are -1 in two's complement, the same day number as above.
  const std::optional<Scalar> decoded = types::value_from_bytes(std::string_view("\xff\xff\xff\xff", 4), DataType(DataTypeTag::Date32));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(before_1970->kind(), decoded->kind());
  EXPECT_EQ(*before_1970, *decoded);
}

// Values whose texts would add levels, climb out or break a location.
TEST(IcebergPartitionPaths, DisplayedAsWrittenStoredAsPlainSegments) {
  // Escaping works on bytes, so the two-byte UTF-8 letter becomes two escapes. Dots inside a
  // longer text stay, while a text that is just "." or ".." is escaped whole. The zero byte uses
  // the count constructor because a literal would read as empty.
  const struct {
    std::string value;
    std::string stored;
  } cases[] = {
      {"a/b", "a%2Fb"},     {"..", "%2E%2E"}, {".", "%2E"},        {" ", "%20"},   {"%", "%25"},
      {"\xc3\xa9", "%C3%A9"}, {std::string(1, '\0'), "%00"},      {"a.b-c_d~", "a.b-c_d~"}, {"x+y", "x%2By"},
  };
  // The space in "p q" shows that names are encoded as well as values.
  const PartitionSpec spec(0, {PartitionField{"p q", {}, 1, 1000}, PartitionField{"n", {}, 2, 1001}});
  for (const auto& c : cases) {
    const Scalar values[] = {Scalar::utf8(c.value), Scalar()};
    auto shown = partition_path(spec, values);
    ASSERT_TRUE(shown.ok());
    // For "a/b" this gives "p q=a/b/n=null", whose slashes no longer mark the fields; the stored
    // form "p%20q=a%2Fb/n=null" still splits into two segments.
    EXPECT_EQ(*shown, "p q=" + c.value + "/n=null");
    auto stored = storage_path(spec, values);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, "p%20q=" + c.stored + "/n=null");
    auto pairs = storage_path_pairs(*stored);
    ASSERT_TRUE(pairs.ok()) << *stored;
    // Null is spelled "null" and comes back as that text, so a path alone cannot tell a null from
    // the string "null".
    const std::vector<std::pair<std::string, std::string>> want = {{"p q", c.value}, {"n", "null"}};
    EXPECT_EQ(*pairs, want);
  }
  // Other writers spell a space as "+".
  EXPECT_EQ(*decode_storage_text("a+b%2b"), "a b+");
  // An escape needs two hex digits after the percent sign, and a segment needs an "=" to split
  // name from value.
  EXPECT_FALSE(decode_storage_text("%4").ok());
  EXPECT_FALSE(storage_path_pairs("plain").ok());
  // Two values for three fields: the counts must agree, and the message names the spec by its id,
  // 4.
  const Scalar two[] = {Scalar::i64(1), Scalar::i64(2)};
  const PartitionSpec three(4, {PartitionField{"a", {}, 1, 1000}, PartitionField{"b", {}, 1, 1001},
                                PartitionField{"c", {}, 1, 1002}});
  EXPECT_EQ(message_of(partition_path(three, two).error()),
            std::string(kCodec) + "expected 3 partition values for spec 4, got 2");
  EXPECT_EQ(*partition_path(PartitionSpec(0, {}), {}), "");
}

}  // namespace
}  // namespace tessmar::iceberg::partition

namespace tessmar::iceberg::partition {
namespace {

// TKind, kCodec and message_of come from the unnamed namespace above; reopening it in the same
// translation unit reaches the same one.
TEST(IcebergPartitionTransforms, ParameterLimitsAndResultTypes) {
  // The limits differ: a bucket count must fit a signed 32-bit number, while a truncate width may
  // use the full unsigned range up to 4294967295.
  for (const PartitionTransform ok : {PartitionTransform{TKind::Bucket, 1}, PartitionTransform{TKind::Bucket, 2147483647},
                                      PartitionTransform{TKind::Truncate, 1}, PartitionTransform{TKind::Truncate, 4294967295u}}) {
    EXPECT_TRUE(check_transform(ok).ok()) << transform_text(ok);
  }
  const DataType micros = DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone());
  const DataType decimal = *DataType::decimal(10, 2);
  // The large text type shows that identity and truncate hand back the source type itself and do
  // not turn it into Utf8String.
  const DataType text(DataTypeTag::LargeUtf8String);
  const struct {
    PartitionTransform transform;
    DataType source;
    std::string answer;  // the result type's display, or the message
  } cases[] = {
      {{TKind::Day, 0}, micros, DataType(DataTypeTag::Date32).display()},
      {{TKind::Month, 0}, DataType(DataTypeTag::Date32), DataType(DataTypeTag::Int32).display()},
      {{TKind::Bucket, 8}, DataType(DataTypeTag::Int64), DataType(DataTypeTag::Int32).display()},
      {{TKind::Identity, 0}, text, text.display()},
      {{TKind::Truncate, 3}, text, text.display()},
      // Unknown never asks the model, even of a type Iceberg has no name for.
      {{TKind::Unknown, 0}, DataType(DataTypeTag::Int8), DataType(DataTypeTag::Utf8String).display()},
      {{TKind::Void, 0}, decimal, decimal.display()},
      {{TKind::Identity, 0}, DataType(DataTypeTag::Int8),
       std::string(kCodec) + "expected a concrete Iceberg partition source type, got " + DataType(DataTypeTag::Int8).display()},
      {{TKind::Identity, 0}, *DataType::decimal(38, -1),
       std::string(kCodec) + "expected a non-negative Iceberg decimal scale, got -1"},
      {{TKind::Truncate, 0}, text, std::string(kCodec) + "expected a positive truncate width, got truncate[0]"},
  };
  for (const auto& c : cases) {
    auto result = result_type(c.transform, c.source);
    // Both outcomes are reduced to text, so a single table covers types and refusals, and an
    // unexpected error shows its message in the failure.
    EXPECT_EQ(result.ok() ? result->display() : message_of(result.error()), c.answer) << transform_text(c.transform);
  }
  // The model's own refusal of a type is the Iceberg kind.
  auto refused = result_type({TKind::Day, 0}, DataType(DataTypeTag::Utf8String));
  ASSERT_FALSE(refused.ok());
  // Checks the kind of the error and not its wording, as the refusal is phrased by the model.
  EXPECT_NE(refused.error().as<err::Iceberg>(), nullptr) << refused.error().display();
}

}  // namespace
}  // namespace tessmar::iceberg::partition
