/*
 * Checks the transforms value by value, then the binding of partition specs and sort orders to a
 * schema. The value tests run tables of cases through the public calls, mainly apply, because the
 * hashing, flooring and cutting helpers cannot be reached from here. apply answers a result around
 * an optional, so a double dereference reaches the datum and needs a call that succeeded and gave
 * a value.
 */
#include "iceberg/official/transform.h"

#include <gtest/gtest.h>

#include "iceberg/official/partition_spec.h"
#include "iceberg/official/schema.h"

namespace tessmar::iceberg::official {
namespace {

using PrimitiveKind = IcebergPrimitive::Kind;

IcebergPrimitive model_type(PrimitiveKind kind) { return IcebergPrimitive::of(kind); }

// Dereferences without a check, so the kind and the alternative must fit: an Int or Date with an
// int32, a Long, Time or timestamp with an int64.
Literal model_literal(PrimitiveKind kind, Literal::Value value) { return *Literal::of(model_type(kind), std::move(value)); }

// The reference hashes the Iceberg table format lists for its bucket transform.
TEST(IcebergTransform, BucketHashesAreTheReferenceOnes) {
  // 1420 is 0x058c, so the hash runs over the two bytes 05 8c.
  const DecimalLiteral decimal{IcebergPrimitive::decimal(9, 2), 1420};  // 14.20
  const unsigned __int128 uuid = (static_cast<unsigned __int128>(0xf79c3e09677c4bbdULL) << 64) | 0xa4793f349cb785e7ULL;
  // Some rows matter as pairs with equal hashes: int and long 34, the timestamp kinds, and fixed
  // and binary of the same bytes.
  const struct {
    Datum value;
    std::int32_t hash;
  } cases[] = {
      {model_literal(PrimitiveKind::Int, std::int32_t{34}), 2017239379},
      {model_literal(PrimitiveKind::Long, std::int64_t{34}), 2017239379},
      {decimal, -500754589},
      {model_literal(PrimitiveKind::Date, std::int32_t{17486}), -653330422},
      {model_literal(PrimitiveKind::Time, std::int64_t{81068000000}), -662762989},
      {model_literal(PrimitiveKind::Timestamp, std::int64_t{1510871468000000}), -2047944441},
      {model_literal(PrimitiveKind::Timestamptz, std::int64_t{1510871468000000}), -2047944441},
      // Nanoseconds hash as the microsecond instant they fall in.
      {model_literal(PrimitiveKind::TimestampNs, std::int64_t{1510871468000000999}), -2047944441},
      {model_literal(PrimitiveKind::String, SmallBytes(std::string_view("iceberg"))), 1210000089},
      {model_literal(PrimitiveKind::Uuid, uuid), 1488055340},
      {Literal::fixed(std::string_view("\x00\x01\x02\x03", 4)), -188683207},
      {model_literal(PrimitiveKind::Binary, SmallBytes(std::string_view("\x00\x01\x02\x03", 4))), -188683207},
  };
  for (const auto& c : cases) {
    // The hash shows only through its bucket, so the count is large: two different hashes seldom
    // share a bucket, and a wrong one is very likely noticed.
    const std::uint32_t n = 1000003;
    auto bucket = Transform::bucket(n).apply(c.value);
    ASSERT_TRUE(bucket.ok()) << datum_display(c.value);
    // Repeats the masking of the sign bit. For the decimal, -500754589 becomes 1646729059 and
    // lands in bucket 724121.
    const auto expected = static_cast<std::int32_t>((static_cast<std::uint32_t>(c.hash) & 0x7FFFFFFFu) % n);
    EXPECT_EQ(std::get<std::int32_t>(std::get<Literal>(**bucket).value()), expected) << datum_display(c.value);
  }
  EXPECT_EQ(murmur3_32(""), 0);
  // Seven bytes cover one full block and a tail of three. The value matches the string case above,
  // so a string hashes as its bare bytes.
  EXPECT_EQ(murmur3_32("iceberg"), 1210000089);
}

TEST(IcebergTransform, DecimalsUseTheFewestTwosComplementBytes) {
  const IcebergPrimitive type = IcebergPrimitive::decimal(38, 0);
  // The cases sit on both sides of the points where a sign byte becomes necessary: 127 fits in 7f
  // but 128 needs 00 80, and -128 fits in 80 but -129 needs ff 7f. Bytes holding 00 give their
  // length, since a plain literal would end at the first zero.
  const struct {
    __int128 unscaled;
    std::string_view bytes;
  } cases[] = {{0, std::string_view("\x00", 1)}, {-1, "\xff"}, {127, "\x7f"}, {128, std::string_view("\x00\x80", 2)},
               {-128, "\x80"}, {-129, "\xff\x7f"}, {32768, std::string_view("\x00\x80\x00", 3)}};
  for (const auto& c : cases) {
    const Datum value = DecimalLiteral{type, c.unscaled};
    EXPECT_EQ(datum_to_bytes(value).as_slice(), c.bytes) << datum_display(value);
    // Reading back checks the sign extension: 80 must come out as -128 rather than 128.
    auto back = datum_from_bytes(type, c.bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::get<DecimalLiteral>(*back).unscaled, c.unscaled);
  }
  EXPECT_FALSE(datum_from_bytes(type, "").ok());
  EXPECT_FALSE(datum_from_bytes(type, std::string(17, '\x01')).ok());
  EXPECT_EQ(datum_display(DecimalLiteral{IcebergPrimitive::decimal(9, 2), -5}), "-0.05");
}

TEST(IcebergTransform, TruncateFloorsNumbersAndCutsCodePoints) {
  const auto truncate = [](std::uint32_t w, Datum value) { return Transform::truncate(w).apply(value); };
  // The floored remainder of -1 by 10 is 9, and -1 - 9 is -10; rounding toward zero would give 0.
  EXPECT_EQ(std::get<Literal>(**truncate(10, model_literal(PrimitiveKind::Int, std::int32_t{-1}))), model_literal(PrimitiveKind::Int, std::int32_t{-10}));
  EXPECT_EQ(std::get<Literal>(**truncate(10, model_literal(PrimitiveKind::Long, std::int64_t{12345}))),
            model_literal(PrimitiveKind::Long, std::int64_t{12340}));
  // The width counts units of the unscaled number, so -0.05 becomes -0.50: -5 less its remainder
  // of 45.
  EXPECT_EQ(std::get<DecimalLiteral>(**truncate(50, DecimalLiteral{IcebergPrimitive::decimal(9, 2), -5})).unscaled,
            -50);
  // Two code points are three bytes here, as c3 a9 is one of them.
  EXPECT_EQ(std::get<Literal>(**truncate(2, model_literal(PrimitiveKind::String, SmallBytes(std::string_view("\xc3\xa9t\xc3\xa9"))))),
            model_literal(PrimitiveKind::String, SmallBytes(std::string_view("\xc3\xa9t"))));
  // Results that leave their type are refused, not wrapped.
  EXPECT_FALSE(truncate(3, model_literal(PrimitiveKind::Int, std::int32_t{INT32_MIN})).ok());
  EXPECT_FALSE(truncate(3, model_literal(PrimitiveKind::Long, std::int64_t{INT64_MIN})).ok());
  EXPECT_FALSE(truncate(0, model_literal(PrimitiveKind::Int, std::int32_t{1})).ok());
}

TEST(IcebergTransform, CalendarCountsRoundTowardNegativeInfinity) {
  // A value of -1 is the last day, microsecond or nanosecond before 1970. The timestamp in
  // November 2017 is 47 * 12 + 10 = 574 months in. Day -365 is 1969-01-01, so -366 falls in 1968
  // and counts as -2 years.
  const struct {
    Transform::Kind kind;
    Literal value;
    std::int32_t count;
  } cases[] = {
      {Transform::Kind::Year, model_literal(PrimitiveKind::Date, std::int32_t{-1}), -1},
      {Transform::Kind::Month, model_literal(PrimitiveKind::Date, std::int32_t{-1}), -1},
      {Transform::Kind::Day, model_literal(PrimitiveKind::Timestamp, std::int64_t{-1}), -1},
      {Transform::Kind::Hour, model_literal(PrimitiveKind::Timestamptz, std::int64_t{-1}), -1},
      {Transform::Kind::Hour, model_literal(PrimitiveKind::TimestampNs, std::int64_t{-1}), -1},
      {Transform::Kind::Month, model_literal(PrimitiveKind::Timestamp, std::int64_t{1510871468000000}), 574},
      {Transform::Kind::Year, model_literal(PrimitiveKind::Date, std::int32_t{-366}), -2},
  };
  for (const auto& c : cases) {
    auto out = Transform::of(c.kind).apply(c.value);
    ASSERT_TRUE(out.ok()) << c.value.display();
    const Literal& result = std::get<Literal>(**out);
    // Day answers a date and the others an int, yet both hold an int32, so the next line reads
    // either.
    EXPECT_EQ(result.type().kind, c.kind == Transform::Kind::Day ? PrimitiveKind::Date : PrimitiveKind::Int);
    EXPECT_EQ(std::get<std::int32_t>(result.value()), c.count) << c.value.display();
  }
  // Hours of far instants leave the int range.
  EXPECT_FALSE(Transform::of(Transform::Kind::Hour).apply(model_literal(PrimitiveKind::Timestamp, std::int64_t{INT64_MAX})).ok());
}

TEST(IcebergTransform, AcceptedSourcesAndResultTypes) {
  const struct {
    Transform transform;
    PrimitiveKind source;
    std::optional<PrimitiveKind> result;  // none: refused
  } cases[] = {
      {Transform::bucket(4), PrimitiveKind::Boolean, std::nullopt}, {Transform::bucket(4), PrimitiveKind::Double, std::nullopt},
      {Transform::bucket(4), PrimitiveKind::Uuid, PrimitiveKind::Int},       {Transform::truncate(4), PrimitiveKind::Uuid, std::nullopt},
      {Transform::truncate(4), PrimitiveKind::Binary, PrimitiveKind::Binary}, {Transform::of(Transform::Kind::Hour), PrimitiveKind::Date, std::nullopt},
      {Transform::of(Transform::Kind::Day), PrimitiveKind::TimestamptzNs, PrimitiveKind::Date},
      {Transform::of(Transform::Kind::Year), PrimitiveKind::Timestamp, PrimitiveKind::Int},
      {Transform::of(Transform::Kind::Void), PrimitiveKind::Boolean, PrimitiveKind::Boolean},
      {Transform::of(Transform::Kind::Unknown), PrimitiveKind::Long, PrimitiveKind::String},
      {Transform::of(Transform::Kind::Identity), PrimitiveKind::Variant, std::nullopt},
  };
  for (const auto& c : cases) {
    auto type = c.transform.result_type(model_type(c.source));
    ASSERT_EQ(type.ok(), c.result.has_value()) << c.transform.text();
    if (c.result) EXPECT_EQ(type->kind, *c.result) << c.transform.text();
  }
  // Void succeeds with no value, which differs from the refusal that unknown gives next.
  EXPECT_FALSE(Transform::of(Transform::Kind::Void).apply(model_literal(PrimitiveKind::Int, std::int32_t{1}))->has_value());
  EXPECT_FALSE(Transform::of(Transform::Kind::Unknown).apply(model_literal(PrimitiveKind::Int, std::int32_t{1})).ok());
}

TEST(IcebergModelPartitionSpec, BindsToASchema) {
  auto schema = Schema::from_json(
      R"({"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"},)"
      R"({"id":2,"name":"ts","required":false,"type":"timestamp"},)"
      R"({"id":3,"name":"tags","required":false,"type":{"type":"list","element-id":4,"element":"string","element-required":false}}]})");
  ASSERT_TRUE(schema.ok()) << schema.error().display();
  // The first and last fields leave their ids out and the middle one sets 1005; the spec id is
  // left out too.
  UnboundPartitionSpec unbound{std::nullopt,
                               {{2, std::nullopt, "ts_day", Transform::of(Transform::Kind::Day)},
                                {1, 1005, "id_bucket", Transform::bucket(16)},
                                {1, std::nullopt, "id", Transform::of(Transform::Kind::Identity)}}};
  auto spec = unbound.bind(*schema);
  ASSERT_TRUE(spec.ok()) << spec.error().display();
  EXPECT_EQ(spec->spec_id, 0);
  ASSERT_EQ(spec->fields.size(), 3u);
  // The first left-out id becomes 1000 and the last 1006, one past the explicit 1005.
  EXPECT_EQ(spec->fields[0].field_id, 1000);
  EXPECT_EQ(spec->fields[2].field_id, 1006);
  EXPECT_EQ(spec->fields[0].result_type.kind, PrimitiveKind::Date);
  const StructType tuple = spec->partition_type();
  EXPECT_EQ(tuple.fields[1].name, "id_bucket");
  EXPECT_EQ(Type{tuple.fields[1].type->node}.text(), "int");

  // Binds a spec of one field, so the refusal does not come from a clash between fields.
  const auto refused = [&](UnboundPartitionField field) {
    return !UnboundPartitionSpec{1, {std::move(field)}}.bind(*schema).ok();
  };
  EXPECT_TRUE(refused({9, std::nullopt, "x", Transform::bucket(2)}));                         // no such column
  EXPECT_TRUE(refused({3, std::nullopt, "x", Transform::of(Transform::Kind::Identity)}));     // a list
  EXPECT_TRUE(refused({1, std::nullopt, "x", Transform::of(Transform::Kind::Hour)}));         // hour of a long
  EXPECT_TRUE(refused({1, std::nullopt, "", Transform::of(Transform::Kind::Identity)}));
  // The fields differ in name and bucket count but share the field id 1000.
  const UnboundPartitionSpec twice{1, {{1, 1000, "a", Transform::bucket(2)}, {1, 1000, "b", Transform::bucket(3)}}};
  EXPECT_FALSE(twice.bind(*schema).ok());

  auto order = UnboundSortOrder{std::nullopt, {{2, Transform::of(Transform::Kind::Day), true, false}}}.bind(*schema);
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->order_id, 1);
  // Order id 0 goes with an order without fields, as the last check shows, so giving it to one
  // with a field is refused.
  const UnboundSortOrder sorted_zero{0, {{1, Transform::bucket(2), false, true}}};
  // Month takes dates and timestamps, and column 1 is a long.
  const UnboundSortOrder month_of_long{2, {{1, Transform::of(Transform::Kind::Month), false, true}}};
  EXPECT_FALSE(sorted_zero.bind(*schema).ok());
  EXPECT_FALSE(month_of_long.bind(*schema).ok());
  EXPECT_EQ(UnboundSortOrder{}.bind(*schema)->order_id, 0);
}

}  // namespace
}  // namespace tessmar::iceberg::official
