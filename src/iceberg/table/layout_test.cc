/*
 * Checks how a stream of Arrow record batches is split into groups by Iceberg partition value.
 * Most tests take a two-column schema whose field ids are assigned first, pair it with a spec that
 * names its source column by id, turn JSON columns into a reader and run the grouping on it. The v
 * column labels the rows, so reading it back from a group's pieces shows which rows landed there
 * and in what order. The tests cover empty input, nulls, casts, selections, bucket, truncate and
 * calendar transforms, nested sources, a mismatched partition struct, and batches of over a
 * million rows checked against a plain one-pass grouping.
 */
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "iceberg/table/write.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace {

using Kind = PartitionTransform::Kind;

class PartitionLayout : public ::testing::Test {
 protected:
  // Registers Arrow's compute functions once for the whole suite, before a test can need a kernel.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
};

// The table schema "row" {k: key type (id 1), v: int64 (id 2)}.
Field schema_with(DataType key) {
  // Both columns are nullable, so tests may put nulls in k; the row itself is not.
  Field root("row",
             *DataType::new_struct({Field(SmallString("k"), std::move(key), true),
                                    Field(SmallString("v"), DataType(DataTypeTag::Int64), true)}),
             false);
  // Ids are handed out from 1 in field order, and spec_on_k relies on that when it names source id
  // 1.
  EXPECT_TRUE(schema::assign_field_ids(root, 1).ok());
  return root;
}

// A spec with id 0 and one partition field: source id 1, which is k in schema_with, and partition
// field id 1000. It fits only schemas where k holds id 1.
PartitionSpec spec_on_k(PartitionTransform transform) {
  return PartitionSpec(0, {PartitionField{"k_part", transform, 1, 1000}});
}

// Batches of (k, v) columns: each pair is the JSON of one batch's k and v.
std::shared_ptr<arrow::RecordBatchReader> batches(const std::shared_ptr<arrow::DataType>& key,
                                                  const std::vector<std::pair<std::string, std::string>>& columns) {
  // The key type is the caller's and may differ from the table's, which lets a test check the
  // cast.
  auto arrow_schema = arrow::schema({arrow::field("k", key), arrow::field("v", arrow::int64())});
  std::vector<std::shared_ptr<arrow::RecordBatch>> made;
  for (const auto& [k, v] : columns) {
    // The row count is taken from k alone and RecordBatch::Make does not validate it, so both JSON
    // arrays of a pair must have the same number of elements.
    auto ks = ArrayFromJson(key, k);
    made.push_back(arrow::RecordBatch::Make(arrow_schema, ks->length(), {ks, ArrayFromJson(arrow::int64(), v)}));
  }
  // The schema is passed explicitly because Arrow cannot infer one from an empty list of batches,
  // a case the empty-stream test uses.
  return *arrow::RecordBatchReader::Make(std::move(made), arrow_schema);
}

// Derives the partition struct from the spec and schema, then groups with it, so the two always
// match here. An error from either step is returned to the test.
Result<std::vector<PartitionGroup>> layout(const Field& schema, const PartitionSpec& spec,
                                           std::shared_ptr<arrow::RecordBatchReader> reader) {
  TM_ASSIGN_OR_RETURN(Field partition, spec.partition_field(schema));
  return partition::group_rows(std::move(reader), schema, spec, partition, false);
}

// The v values of a group, piece by piece with the selections applied.
std::vector<std::int64_t> values_of(const PartitionGroup& group) {
  // Pieces are read in order and rows in order within each, so comparing the result with a vector
  // checks the row order as well as membership. The batches must carry an int64 column named v, as
  // the cast below is unchecked.
  std::vector<std::int64_t> out;
  for (const PartitionPiece& piece : group.pieces) {
    auto rows = piece.rows();
    EXPECT_TRUE(rows.ok());
    const auto& v = static_cast<const arrow::Int64Array&>(*(*rows)->GetColumnByName("v"));
    for (std::int64_t i = 0; i < v.length(); ++i) out.push_back(v.Value(i));
  }
  return out;
}

TEST_F(PartitionLayout, EmptyStreamsGiveNoGroupWhetherPartitionedOrNot) {
  const Field schema = schema_with(DataType(DataTypeTag::Int64));
  // Runs an unpartitioned spec and an identity spec, each against a stream with no batches and one
  // with two batches of zero rows. An unpartitioned spec must not produce one empty group either.
  for (const PartitionSpec& spec : {PartitionSpec(), spec_on_k(PartitionTransform{})}) {
    for (const auto& input : {std::vector<std::pair<std::string, std::string>>{},
                              std::vector<std::pair<std::string, std::string>>{{"[]", "[]"}, {"[]", "[]"}}}) {
      auto groups = layout(schema, spec, batches(arrow::int64(), input));
      ASSERT_TRUE(groups.ok()) << groups.error().display();
      EXPECT_TRUE(groups->empty());
    }
  }
}

TEST_F(PartitionLayout, AnUnpartitionedSpecPassesEveryNonEmptyBatchWhole) {
  const Field schema = schema_with(DataType(DataTypeTag::Int64));
  // The incoming k is int32 while the table says int64, so the pieces show whether batches are
  // cast even when no partition value is needed.
  auto groups = layout(schema, PartitionSpec(),
                       batches(arrow::int32(), {{"[1, 2]", "[10, 20]"}, {"[]", "[]"}, {"[3]", "[30]"}}));
  ASSERT_TRUE(groups.ok()) << groups.error().display();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_TRUE(groups->front().partition.empty());
  // Three batches go in and two pieces come out: the empty middle batch leaves none.
  ASSERT_EQ(groups->front().pieces.size(), 2u);
  for (const PartitionPiece& piece : groups->front().pieces) {
    // A missing selection means that the piece covers its whole batch.
    EXPECT_FALSE(piece.selection.has_value());
    EXPECT_TRUE(piece.batch->schema()->field(0)->type()->Equals(arrow::int64())) << "cast to the table schema";
  }
  EXPECT_EQ(values_of(groups->front()), (std::vector<std::int64_t>{10, 20, 30}));
}

TEST_F(PartitionLayout, GroupsKeepFirstAppearanceOrderAndNullsShareAGroup) {
  const Field schema = schema_with(DataType(DataTypeTag::Utf8String));
  auto groups = layout(schema, spec_on_k(PartitionTransform{}),
                       batches(arrow::utf8(), {{R"(["A", null, "B", null, "A"])", "[1, 2, 3, 4, 5]"},
                                               {R"(["B", "C", "B"])", "[6, 7, 8]"},
                                               {R"(["C", "C"])", "[9, 10]"}}));
  ASSERT_TRUE(groups.ok()) << groups.error().display();
  ASSERT_EQ(groups->size(), 4u);
  // The order is that of first sight across the stream: "A", null and "B" in the first batch, "C"
  // in the second. A default Scalar stands for null.
  const std::vector<Scalar> expected = {Scalar::utf8("A"), Scalar(), Scalar::utf8("B"), Scalar::utf8("C")};
  // The v values run on across batches: "B" is the third row of the first batch (3) and the first
  // and third of the second (6 and 8).
  const std::vector<std::vector<std::int64_t>> rows = {{1, 5}, {2, 4}, {3, 6, 8}, {7, 9, 10}};
  for (std::size_t g = 0; g < expected.size(); ++g) {
    ASSERT_EQ((*groups)[g].partition.size(), 1u);
    EXPECT_TRUE((*groups)[g].partition[0] == expected[g]) << g;
    EXPECT_EQ(values_of((*groups)[g]), rows[g]) << g;
  }
  const PartitionGroup& b = (*groups)[2];
  ASSERT_EQ(b.pieces.size(), 2u);
  // Selections index into their own batch, not the stream: the second batch is B, C, B, so B's
  // piece selects positions 0 and 2. The optional holds a pointer to a UInt32 array, hence the
  // double dereference.
  ASSERT_TRUE(b.pieces[1].selection.has_value());
  const auto& selection = static_cast<const arrow::UInt32Array&>(**b.pieces[1].selection);
  ASSERT_EQ(selection.length(), 2);
  EXPECT_EQ(selection.Value(0), 0u);
  EXPECT_EQ(selection.Value(1), 2u);
  // A batch wholly in one partition is passed on without a selection.
  EXPECT_FALSE((*groups)[3].pieces.back().selection.has_value());
}

TEST_F(PartitionLayout, KeysOfOneBucketShareAGroupInRowOrder) {
  const Field schema = schema_with(DataType(DataTypeTag::Int64));
  // With a single bucket, any hash modulo 1 is 0, so 5, 7 and 9 share a group although the keys
  // differ. Null is not hashed into the bucket; it keeps a null partition of its own.
  auto groups = layout(schema, spec_on_k(PartitionTransform{Kind::Bucket, 1}),
                       batches(arrow::int64(), {{"[5, 7, 5, 9, null]", "[1, 2, 3, 4, 5]"}}));
  ASSERT_TRUE(groups.ok()) << groups.error().display();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_TRUE(groups->front().partition[0] == Scalar::i32(0));
  EXPECT_EQ(values_of(groups->front()), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(groups->back().partition[0].is_null());
}

TEST_F(PartitionLayout, CalendarTransformsRoundTowardTheEarlierPeriod) {
  const DataType micros = DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone());
  // The first and third keys of each case lie before the epoch in the same period, the second at
  // the epoch. Rounding toward zero would merge them all: date -1 is 1969-12-31, so year and month
  // must be -1, not 0. In the last case -1 and -86400000000 microseconds are the two ends of day
  // -1.
  const struct {
    DataType source;
    std::shared_ptr<arrow::DataType> arrow_type;
    Kind kind;
    std::string keys;
    std::vector<Scalar> tuples;
  } cases[] = {
      {DataType(DataTypeTag::Date32), arrow::date32(), Kind::Day, "[-1, 0, -1]",
       {Scalar::temporal(ScalarKind::Date32, -1, TimeUnit::Day), Scalar::temporal(ScalarKind::Date32, 0, TimeUnit::Day)}},
      {DataType(DataTypeTag::Date32), arrow::date32(), Kind::Year, "[-1, 0, -1]", {Scalar::i32(-1), Scalar::i32(0)}},
      {DataType(DataTypeTag::Date32), arrow::date32(), Kind::Month, "[-1, 0, -1]", {Scalar::i32(-1), Scalar::i32(0)}},
      // One microsecond and one second before the epoch lie in hour -1.
      {micros, arrow::timestamp(arrow::TimeUnit::MICRO), Kind::Hour, "[-1, 0, -1000000]",
       {Scalar::i32(-1), Scalar::i32(0)}},
      {micros, arrow::timestamp(arrow::TimeUnit::MICRO), Kind::Day, "[-1, 0, -86400000000]",
       {Scalar::temporal(ScalarKind::Date32, -1, TimeUnit::Day), Scalar::temporal(ScalarKind::Date32, 0, TimeUnit::Day)}},
  };
  for (const auto& c : cases) {
    const Field schema = schema_with(c.source);
    auto groups = layout(schema, spec_on_k(PartitionTransform{c.kind, 0}),
                         batches(c.arrow_type, {{c.keys, "[1, 2, 3]"}}));
    ASSERT_TRUE(groups.ok()) << groups.error().display();
    ASSERT_EQ(groups->size(), c.tuples.size()) << c.keys;
    for (std::size_t g = 0; g < c.tuples.size(); ++g) {
      EXPECT_TRUE((*groups)[g].partition[0] == c.tuples[g]) << c.keys << " group " << g;
    }
    // Rows 1 and 3 belong together in every case, with row 2 in the group for period 0.
    EXPECT_EQ(values_of(groups->front()), (std::vector<std::int64_t>{1, 3})) << c.keys;
  }
}

// Bucket and truncate keys computed over whole columns place every row in
// the group of the value the transform gives that row alone.
TEST_F(PartitionLayout, ColumnKeysAgreeWithTheTransformOfEachRow) {
  const DataType micros = DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone());
  const DataType nanos = DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
  // Each case must list exactly eight keys, to match the v column and the final count. They
  // include nulls, type limits, repeats and values around a boundary: Iceberg's truncate by 10
  // takes -1 to -10 and -11 to -20, and strings are cut by code point, so "éa" and "éab" share a
  // group at width 2.
  const struct {
    DataType source;
    std::shared_ptr<arrow::DataType> arrow_type;
    PartitionTransform transform;
    std::string keys;
  } cases[] = {
      {DataType(DataTypeTag::Int32), arrow::int32(), {Kind::Bucket, 7}, "[0, 1, -1, 2147483647, -2147483648, 34, null, 34]"},
      {DataType(DataTypeTag::Int64), arrow::int64(), {Kind::Bucket, 16},
       "[34, -9223372036854775808, 9223372036854775807, 5, 6, 7, 8, 9]"},
      {DataType(DataTypeTag::Date32), arrow::date32(), {Kind::Bucket, 5}, "[17486, -1, 0, 1, 2, 3, null, 17486]"},
      {micros, arrow::timestamp(arrow::TimeUnit::MICRO), {Kind::Bucket, 3}, "[1510871468123456, -1, 0, 1, 2, 3, 4, 5]"},
      {nanos, arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), {Kind::Bucket, 3}, "[-1, -999, -1000, -1001, 0, 999, 1000, 1001]"},
      {*DataType::time64(TimeUnit::Microsecond), arrow::time64(arrow::TimeUnit::MICRO), {Kind::Bucket, 4},
       "[81068000000, 0, 1, 2, 3, 4, 5, 6]"},
      {DataType(DataTypeTag::Utf8String), arrow::utf8(), {Kind::Bucket, 8},
       R"(["iceberg", "", "é", "日本", null, "a", "b", "iceberg"])"},
      {DataType(DataTypeTag::Binary), arrow::binary(), {Kind::Bucket, 4}, R"(["", "AA", "AB", "ABC", null, "x", "y", "z"])"},
      {DataType(DataTypeTag::Int32), arrow::int32(), {Kind::Truncate, 10},
       "[-1, -10, -11, 9, 10, 2147483647, -2147483640, null]"},
      {DataType(DataTypeTag::Int64), arrow::int64(), {Kind::Truncate, 3}, "[-1, -3, -4, 2, 3, 9223372036854775807, 0, null]"},
      {DataType(DataTypeTag::Utf8String), arrow::utf8(), {Kind::Truncate, 2},
       R"(["éa", "éab", "a", "", "日本語", "日本", null, "ab"])"},
      {DataType(DataTypeTag::Binary), arrow::binary(), {Kind::Truncate, 1}, R"(["ab", "ac", "", "b", null, "bb", "c", "a"])"},
  };
  for (const auto& c : cases) {
    const Field schema = schema_with(c.source);
    const PartitionSpec spec = spec_on_k(c.transform);
    auto groups = layout(schema, spec, batches(c.arrow_type, {{c.keys, "[1, 2, 3, 4, 5, 6, 7, 8]"}}));
    ASSERT_TRUE(groups.ok()) << c.keys << ": " << groups.error().display();
    auto partition = spec.partition_field(schema);
    ASSERT_TRUE(partition.ok());
    // Resolves the spec's source columns once per case; row_values then uses them to compute the
    // partition tuple of a single row.
    auto columns = partition::source_columns(spec, schema, *partition);
    ASSERT_TRUE(columns.ok());
    std::size_t rows = 0;
    for (std::size_t g = 0; g < groups->size(); ++g) {
      // Partition values must differ between groups. Without this, one value split over two groups
      // would still pass the per-row comparison below.
      for (std::size_t other = 0; other < g; ++other) {
        EXPECT_FALSE((*groups)[other].partition[0] == (*groups)[g].partition[0]) << c.keys << " groups " << other << ", " << g;
      }
      for (const PartitionPiece& piece : (*groups)[g].pieces) {
        auto batch = piece.rows();
        ASSERT_TRUE(batch.ok());
        for (std::int64_t r = 0; r < (*batch)->num_rows(); ++r, ++rows) {
          // The row index refers to the batch returned by piece.rows(), with the selection already
          // applied, not to the input batch.
          auto alone = partition::row_values(**batch, *columns, static_cast<std::uint32_t>(r));
          ASSERT_TRUE(alone.ok()) << alone.error().display();
          EXPECT_TRUE((*alone)[0] == (*groups)[g].partition[0])
              << c.keys << " row " << r << " of group " << g << ": " << (*alone)[0].debug();
        }
      }
    }
    // The comparisons above only see rows that were returned, so a dropped row shows up only in
    // this count.
    EXPECT_EQ(rows, 8u) << c.keys;
  }
  // Known values: bucket[16] of the int 34 and of "iceberg".
  for (const auto& [source, arrow_type, key, bucket] :
       {std::tuple{DataType(DataTypeTag::Int32), arrow::int32(), std::string("[34]"), 3},
        std::tuple{DataType(DataTypeTag::Utf8String), arrow::utf8(), std::string(R"(["iceberg"])"), 9}}) {
    // The loop above only proves that two ways of computing a key agree; these fixed results would
    // catch both being wrong alike. For example, 34 hashes to 2017239379, which leaves 3 modulo
    // 16.
    auto groups = layout(schema_with(source), spec_on_k({Kind::Bucket, 16}), batches(arrow_type, {{key, "[1]"}}));
    ASSERT_TRUE(groups.ok());
    EXPECT_TRUE(groups->front().partition[0] == Scalar::i32(bucket)) << key;
  }
}

TEST_F(PartitionLayout, NestedSourcesCarryTheirParentsNulls) {
  Field root("row",
             *DataType::new_struct({Field(SmallString("s"),
                                          *DataType::new_struct({Field(SmallString("x"), DataType(DataTypeTag::Int64), true)}),
                                          true),
                                    Field(SmallString("v"), DataType(DataTypeTag::Int64), true)}),
             false);
  ASSERT_TRUE(schema::assign_field_ids(root, 1).ok());  // depth first: s 1, s.x 2, v 3
  // Source id 2 is the nested s.x, so the key has to be reached through its parent struct.
  const PartitionSpec spec(0, {PartitionField{"x", PartitionTransform{}, 2, 1000}});
  auto s_type = arrow::struct_({arrow::field("x", arrow::int64())});
  auto arrow_schema = arrow::schema({arrow::field("s", s_type), arrow::field("v", arrow::int64())});
  // In row 2 the struct itself is null and in row 3 only x is. Arrow lets a null struct cover any
  // child value, so reading x without its parent's validity could give row 2 a non-null key. Both
  // rows must end in the null group.
  auto batch = arrow::RecordBatch::Make(
      arrow_schema, 3, {ArrayFromJson(s_type, R"([{"x": 4}, null, {"x": null}])"), ArrayFromJson(arrow::int64(), "[1, 2, 3]")});
  auto groups = layout(root, spec, *arrow::RecordBatchReader::Make({batch}, arrow_schema));
  ASSERT_TRUE(groups.ok()) << groups.error().display();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_TRUE(groups->front().partition[0] == Scalar::i64(4));
  EXPECT_TRUE(groups->back().partition[0].is_null());
  EXPECT_EQ(values_of(groups->back()), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(PartitionLayout, APartitionStructMissingAFieldIsRefused) {
  const Field schema = schema_with(DataType(DataTypeTag::Int64));
  const PartitionSpec spec(3, {PartitionField{"a", PartitionTransform{}, 1, 1000},
                               PartitionField{"b", PartitionTransform{Kind::Bucket, 4}, 2, 1001}});
  auto two = spec.partition_field(schema);
  ASSERT_TRUE(two.ok());
  // Keeps only the first of the two derived partition fields. The test then calls group_rows
  // directly, since layout would derive a matching struct.
  const Field one("partition", *DataType::new_struct({two->dtype().children()[0]}), false);
  auto groups = partition::group_rows(batches(arrow::int64(), {{"[1]", "[1]"}}), schema, spec, one, false);
  ASSERT_FALSE(groups.ok());
  // Checking the message as well as the failure tells this refusal apart from an unrelated error.
  EXPECT_NE(groups.error().display().find("expected 2 partition fields for spec 3, got 1"), std::string::npos)
      << groups.error().display();
}

// Batches large enough to be grouped slice by slice on several threads
// answer what one pass over their rows does: groups in order of first
// appearance (one first seen in the last rows too), tuples, and each
// group's rows in order in one selection per batch.
TEST_F(PartitionLayout, LargeBatchesGroupAsOnePassOverTheirRows) {
  constexpr std::int64_t kRows = 1'300'000;
  // Row 0 is a multiple of 11, so the null group comes first. 7919 shares no factor with 400, so
  // the keys step through all 400 values in scattered order: row 1 gives 319, row 2 gives 238. Key
  // 5000 appears only when all 1'300'000 rows are used, not in the 600'000-row case.
  const auto key_of = [](std::int64_t r) -> std::optional<std::int32_t> {
    if (r == kRows - 3) return 5000;  // first and only in the last rows
    if (r % 11 == 0) return std::nullopt;
    return static_cast<std::int32_t>((r * 7919) % 400);
  };
  // The tuple function gives the expected partition value for a key independently of the code
  // under test.
  const struct {
    DataType source;
    std::shared_ptr<arrow::DataType> arrow_type;
    PartitionTransform transform;
    Scalar (*tuple)(std::int32_t);
    std::int64_t rows;
  } cases[] = {
      {DataType(DataTypeTag::Int32), arrow::int32(), PartitionTransform{}, [](std::int32_t k) { return Scalar::i32(k); },
       kRows},
      // Days key the rows and many days share a month: several ids of one
      // slice fall in one group.
      {DataType(DataTypeTag::Date32), arrow::date32(), PartitionTransform{Kind::Month, 0},
       [](std::int32_t days) {
         // The civil month of a day count (proleptic Gregorian).
         const std::int32_t z = days + 719468;
         // Division is made to round down for negative z too. Years are counted from March, which
         // puts the leap day last; January and February are moved to the next year at the end. For
         // day 5000: era 4, yoe 383, doy 193, mp 6, so September 1983 and month 164.
         const std::int32_t era = (z >= 0 ? z : z - 146096) / 146097;
         const std::int32_t doe = z - era * 146097;
         const std::int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
         const std::int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
         const std::int32_t mp = (5 * doy + 2) / 153;
         const std::int32_t month = mp < 10 ? mp + 3 : mp - 9;
         const std::int32_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
         return Scalar::i32((year - 1970) * 12 + month - 1);
       },
       kRows},
      {DataType(DataTypeTag::Int32), arrow::int32(), PartitionTransform{}, [](std::int32_t k) { return Scalar::i32(k); },
       600'000},
  };
  for (const auto& c : cases) {
    arrow::Int32Builder keys;
    arrow::Int64Builder values;
    // UnsafeAppend does no capacity check, so room for all rows must be reserved first.
    ASSERT_TRUE(keys.Reserve(c.rows).ok() && values.Reserve(c.rows).ok());
    // These two vectors run in parallel: order[g] is the tuple of the g-th group seen and
    // expected[g] its row numbers.
    std::vector<Scalar> order;
    std::vector<std::vector<std::int64_t>> expected;
    for (std::int64_t r = 0; r < c.rows; ++r) {
      const std::optional<std::int32_t> key = key_of(r);
      if (key) {
        keys.UnsafeAppend(*key);
      } else {
        keys.UnsafeAppendNull();
      }
      values.UnsafeAppend(r);
      const Scalar part = key ? c.tuple(*key) : Scalar();
      // A linear scan is enough, as there are at most 402 distinct tuples. It relies on two null
      // Scalars comparing equal, or each null row would open a group.
      auto at = std::find_if(order.begin(), order.end(), [&](const Scalar& seen) { return seen == part; });
      if (at == order.end()) {
        order.push_back(part);
        expected.emplace_back();
        // push_back may have reallocated the vector, so the iterator is taken again and now points
        // at the new last entry.
        at = std::prev(order.end());
      }
      expected[static_cast<std::size_t>(at - order.begin())].push_back(r);
    }
    auto arrow_schema = arrow::schema({arrow::field("k", c.arrow_type), arrow::field("v", arrow::int64())});
    // The keys are built as int32 and viewed as the case's type without a copy, which works
    // because date32 has the same 32-bit layout.
    auto key_values = *(*keys.Finish())->View(c.arrow_type);
    auto batch = arrow::RecordBatch::Make(arrow_schema, c.rows, {key_values, *values.Finish()});
    // The same rows once more, as a second batch: its own pieces follow.
    auto reader = *arrow::RecordBatchReader::Make({batch, batch}, arrow_schema);
    auto groups = layout(schema_with(c.source), spec_on_k(c.transform), reader);
    ASSERT_TRUE(groups.ok()) << groups.error().display();
    ASSERT_EQ(groups->size(), order.size()) << c.rows;
    for (std::size_t g = 0; g < order.size(); ++g) {
      const PartitionGroup& group = (*groups)[g];
      ASSERT_EQ(group.partition.size(), 1u);
      EXPECT_TRUE(group.partition[0] == order[g]) << g;
      // One piece per input batch, however many slices the batch was grouped in.
      ASSERT_EQ(group.pieces.size(), 2u) << g;
      // The second batch repeats the first, so each group must list its rows in order and then the
      // same rows again.
      std::vector<std::int64_t> twice = expected[g];
      twice.insert(twice.end(), expected[g].begin(), expected[g].end());
      EXPECT_EQ(values_of(group), twice) << "group " << g << " of " << c.rows << " rows";
    }
  }
}

}  // namespace
}  // namespace tessmar::iceberg
