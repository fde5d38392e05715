/*
 * Builds footer statistics in memory and checks what the metrics functions make of them, without
 * reading or writing a Parquet file. Small builders assemble a schema root and the row groups with
 * their column chunks, which go through file_metrics and are compared with complete expected
 * lists, so a surplus entry fails as surely as a missing one. The remaining tests call
 * leaf_columns, merge_bound and bound_eligible directly, to pin down the rules for columns, bounds
 * and types one at a time. The tests share no state and can run in any order.
 */
#include "iceberg/statistics/metrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "parquet/footer_statistics.h"

namespace tessmar::iceberg::statistics {
namespace {

using parquet::ParquetColumnStatistics;
using parquet::ParquetFileStatistics;
using parquet::ParquetRowGroupStatistics;

// Copies the value's in-memory bytes, so T must be trivially copyable, and the result is
// little-endian only on a little-endian host. The string is as long as the type, which lets the
// tests treat any other length as undecodable.
template <class T>
std::string le(T value) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// Passing no id leaves the field unnumbered, which is how the failing cases of leaf_columns are
// set up.
Field column(std::string name, DataType dtype, std::optional<std::int32_t> id) {
  Field f(SmallString(name), std::move(dtype), true);
  if (id) f.set_parquet_field_id(*id);
  return f;
}

Field root_of(std::vector<Field> columns) { return Field("table", *DataType::new_struct(std::move(columns)), false); }

// A statistic that is left out stays nullopt, meaning the footer recorded none. That differs from
// a recorded null count of 0, which does produce an entry.
ParquetColumnStatistics chunk(std::string path, std::int64_t size, std::optional<std::uint64_t> nulls = std::nullopt,
                              std::optional<std::string> min = std::nullopt,
                              std::optional<std::string> max = std::nullopt) {
  ParquetColumnStatistics c;
  c.path = std::move(path);
  c.compressed_size = size;
  c.null_count = nulls;
  c.min_bytes = std::move(min);
  c.max_bytes = std::move(max);
  return c;
}

// Offsets pair with row groups by index, and groups past the end of the list keep their default
// offset. The row count of each group is not set here; a test that depends on it fills it in
// afterwards.
ParquetFileStatistics file(std::int64_t rows, std::vector<std::vector<ParquetColumnStatistics>> groups,
                           std::vector<std::optional<std::int64_t>> offsets = {}) {
  ParquetFileStatistics f;
  f.num_rows = rows;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    ParquetRowGroupStatistics g;
    g.columns = std::move(groups[i]);
    if (i < offsets.size()) g.file_offset = offsets[i];
    f.row_groups.push_back(std::move(g));
  }
  return f;
}

using Counts = std::vector<std::pair<std::int32_t, std::int64_t>>;
using Bounds = std::vector<std::pair<std::int32_t, std::string>>;

// Of the four columns only "a" and the list "l" are measured, so the second leaf has id 4 and not
// 2 or 3.
TEST(IcebergMetrics, LeafColumnsNeedIdsAndSkipStructsAndNulls) {
  const DataType i64(DataTypeTag::Int64);
  const DataType inner = *DataType::new_struct({column("x", i64, 5)});
  auto leaves = leaf_columns(root_of({column("a", i64, 1), column("s", inner, 2), column("n", DataType(), 3),
                                      column("l", DataType::new_serie(column("item", i64, 6)), 4)}));
  ASSERT_TRUE(leaves.ok()) << leaves.error().display();
  ASSERT_EQ(leaves->size(), 2u);
  EXPECT_EQ((*leaves)[0].name, "a");
  EXPECT_EQ((*leaves)[1].field_id, 4);
  // A struct is never measured, yet it fails without an id just as a plain column does. The quote
  // inside the first name checks that the message shows the name in quoted form.
  for (const Field& unnumbered : {column("s\"", inner, std::nullopt), column("a", i64, std::nullopt)}) {
    auto failed = leaf_columns(root_of({column("b", i64, 1), unnumbered}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "invalid iceberg data at byte 0: expected a PARQUET:field_id on " +
                                            quoted_form(unnumbered.name()) + "; call assign_field_ids first");
  }
  auto not_struct = leaf_columns(column("a", i64, 1));
  ASSERT_TRUE(not_struct.ok());
  EXPECT_TRUE(not_struct->empty());
}

// Three row groups cover the merging rules in one pass. The nested chunks "s.v" and
// "l.list.element" must not be credited to the columns "v" and "l", because only a path equal to
// the column's name matches.
TEST(IcebergMetrics, FromFooterStatistics) {
  const DataType i64(DataTypeTag::Int64);
  const Field schema =
      root_of({column("v", i64, 1), column("f", DataType(DataTypeTag::Float64), 2),
               column("d", DataType::decimal_unchecked(DataTypeTag::Decimal128, 20, 2), 3),
               column("s", *DataType::new_struct({column("v", i64, 9)}), 4), column("n", DataType(), 5),
               column("l", DataType::new_serie(column("element", i64, 10)), 6),
               column("t", DataType(DataTypeTag::Utf8String), 7), column("z", i64, 8)});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ParquetFileStatistics stats = file(
      12,
      {{chunk("v", 10, 0, le<std::int64_t>(5), le<std::int64_t>(7)), chunk("f", 4, 1, le(nan), le(2.5)),
        chunk("d", 3, 2, le<std::int64_t>(1), le<std::int64_t>(9)), chunk("s.v", 100, 5), chunk("l.list.element", 8, 1),
        chunk("t", 6, 0, "b", "q"), chunk("z", 0, std::nullopt)},
       {chunk("v", 11, 0, le<std::int64_t>(-2), le<std::int64_t>(4)), chunk("f", 4, 0, le(-1.0), le(nan)),
        chunk("d", 3, 2), chunk("t", 6, 0, "a\xff", "zz"), chunk("z", 0, std::nullopt)},
       {chunk("v", 12, 3, le<std::int64_t>(9), le<std::int64_t>(30)), chunk("f", 4, 0, std::string("bad"), le(0.5)),
        chunk("d", 3, 2), chunk("t", 6, 0, "a", std::string(1, '\0')), chunk("z", 0, std::nullopt)}},
      {std::nullopt, 40, 90});
  auto metrics = file_metrics(schema, stats);
  ASSERT_TRUE(metrics.ok()) << metrics.error().display();
  EXPECT_EQ(metrics->record_count, 12);
  EXPECT_EQ(metrics->split_offsets, (std::vector<std::int64_t>{40, 90}));
  // Sizes add up over the row groups, for "v" 10 + 11 + 12 = 33; the 100 bytes of "s.v" stay out.
  // Column 8 totals 0 and column 6 has no matching chunk, so neither gets an entry.
  EXPECT_EQ(metrics->column_sizes, (Counts{{1, 33}, {2, 12}, {3, 9}, {7, 18}}));
  // Value counts come from the file's row count and not from the chunks, so even the list without
  // a matching chunk gets 12.
  EXPECT_EQ(metrics->value_counts, (Counts{{1, 12}, {2, 12}, {3, 12}, {6, 12}, {7, 12}, {8, 12}}));
  // Column 7 recorded zeros and keeps its entry of 0, whereas column 8 recorded no counts and has
  // none.
  EXPECT_EQ(metrics->null_value_counts, (Counts{{1, 3}, {2, 1}, {3, 6}, {7, 0}}));
  EXPECT_TRUE(metrics->nan_value_counts.empty());
  // NaN and undecodable bytes (a short float, text that is not UTF-8) never
  // become bounds, and leave the column's bound unknown, as does a row group
  // of values recording none (z); decimals get none.
  EXPECT_EQ(metrics->lower_bounds, (Bounds{{1, le<std::int64_t>(-2)}}));
  // Lower and upper bounds are judged separately: column 7 loses its lower bound to the invalid
  // "a\xff", but its three maxima all decode and "zz" is the greatest.
  EXPECT_EQ(metrics->upper_bounds, (Bounds{{1, le<std::int64_t>(30)}, {7, "zz"}}));
}

TEST(IcebergMetrics, ARowGroupWithoutBoundsLeavesTheFilesUnknown) {
  const Field schema = root_of({column("s", DataType(DataTypeTag::Utf8String), 1)});
  // Row group 1 records no bound (a value past the writer's statistics
  // limit); row group 2 only nulls, which need none.
  ParquetFileStatistics stats =
      file(9, {{chunk("s", 5, 0, "m", "m")}, {chunk("s", 5, 0)}, {chunk("s", 5, 3)}}, {std::nullopt, 3, 6});
  // With 3 rows in each group, a null count of 3 marks a group that holds no values, while a count
  // of 0 marks one whose missing bound matters.
  for (ParquetRowGroupStatistics& group : stats.row_groups) group.num_rows = 3;
  auto metrics = file_metrics(schema, stats);
  ASSERT_TRUE(metrics.ok()) << metrics.error().display();
  EXPECT_TRUE(metrics->lower_bounds.empty());
  EXPECT_TRUE(metrics->upper_bounds.empty());
  ParquetFileStatistics nulls_only = file(6, {{chunk("s", 5, 0, "a", "m")}, {chunk("s", 5, 3)}}, {std::nullopt, 3});
  for (ParquetRowGroupStatistics& group : nulls_only.row_groups) group.num_rows = 3;
  auto kept = file_metrics(schema, nulls_only);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->lower_bounds, (Bounds{{1, "a"}}));
  EXPECT_EQ(kept->upper_bounds, (Bounds{{1, "m"}}));
}

TEST(IcebergMetrics, CountsSaturate) {
  const Field schema = root_of({column("v", DataType(DataTypeTag::Int32), 1)});
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t umax = std::numeric_limits<std::uint64_t>::max();
  // The null counts are summed unsigned and would wrap, as umax - 1 + 7 exceeds the range. The sum
  // must stop at its maximum and then be clamped to the largest signed value.
  auto big = file_metrics(schema, file(1, {{chunk("v", max, umax - 1)}, {chunk("v", 5, 7)}}));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->column_sizes, (Counts{{1, max}}));
  EXPECT_EQ(big->null_value_counts, (Counts{{1, max}}));
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The sizes saturate at the negative end too, and a total that is not positive yields no entry.
  auto negative = file_metrics(schema, file(1, {{chunk("v", min)}, {chunk("v", -5)}}));
  ASSERT_TRUE(negative.ok());
  EXPECT_TRUE(negative->column_sizes.empty());
  EXPECT_TRUE(negative->split_offsets.empty());
  EXPECT_EQ(negative->null_value_counts, Counts{});
}

TEST(IcebergMetrics, MergeBound) {
  const DataType i32(DataTypeTag::Int32);
  std::optional<std::string> lower, upper;
  for (std::int32_t v : {3, 1, 2}) {
    merge_bound(lower, le(v), i32, true);
    merge_bound(upper, le(v), i32, false);
  }
  // Five bytes are not an Int32, so both candidates must be refused and the bounds stay at 1 and
  // 3.
  merge_bound(lower, std::string(5, '\0'), i32, true);
  merge_bound(upper, std::string(5, '\x7f'), i32, false);
  EXPECT_EQ(lower, le<std::int32_t>(1));
  EXPECT_EQ(upper, le<std::int32_t>(3));

  std::optional<std::string> empty;
  merge_bound(empty, "abc", i32, true);
  EXPECT_FALSE(empty);
  // Floats order totally (-0.0 below 0.0); a NaN never enters, not even an
  // empty bound.
  const DataType f32(DataTypeTag::Float32);
  std::optional<std::string> held;
  merge_bound(held, le(std::numeric_limits<float>::quiet_NaN()), f32, true);
  EXPECT_FALSE(held);
  merge_bound(held, le(0.0f), f32, true);
  merge_bound(held, le(-0.0f), f32, true);
  merge_bound(held, le(std::numeric_limits<float>::quiet_NaN()), f32, true);
  // The comparison is on bytes, where the two zeros differ in the sign bit; comparing them as
  // floats would call them equal and prove nothing.
  EXPECT_EQ(held, le(-0.0f));
}

TEST(IcebergMetrics, BoundEligibleTypes) {
  // The datetime64 and time64 pairs differ only in their unit, which shows that eligibility
  // depends on the unit as well as on the type tag.
  const std::vector<std::pair<DataType, bool>> cases = {
      {DataType(DataTypeTag::Boolean), true},
      {DataType(DataTypeTag::Int16), false},
      {DataType(DataTypeTag::Float16), false},
      {*DataType::datetime64(TimeUnit::Nanosecond, Timezone()), true},
      {*DataType::datetime64(TimeUnit::Millisecond, Timezone()), false},
      {*DataType::time64(TimeUnit::Microsecond), true},
      {*DataType::time64(TimeUnit::Nanosecond), false},
      {DataType(DataTypeTag::LargeBinaryView), true},
      {DataType(DataTypeTag::SizedAsciiString), true},
      {DataType(DataTypeTag::Cp1252String), false},
      {DataType(DataTypeTag::Uuid), true},
      {DataType(DataTypeTag::FIGICode), true},
      {DataType(DataTypeTag::Url), false},
      {DataType::decimal_unchecked(DataTypeTag::Decimal32, 9, 2), false},
  };
  for (const auto& [dtype, eligible] : cases) EXPECT_EQ(bound_eligible(dtype), eligible) << dtype.display();
}

}  // namespace
}  // namespace tessmar::iceberg::statistics
