/*
 * Checks the merge keys, key ranges and bounds test on hand-built values, then runs overwrite,
 * merge and compaction on whole tables held in memory. The table tests share a pattern: append
 * rows, note the live file paths, run the rewrite, then compare rows, paths and file opens with
 * what was expected. The opens are counted by the file system under the table, which tells a
 * carried file from one that was read back. Because reading the table's contents opens files too,
 * open counts have to be checked before the contents. New tables use the same folder of the
 * fixture's current file system, so a second table in a test needs a fresh one first.
 */
#include "iceberg/table/rewrite.h"

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "iceberg/single_value.h"
#include "iceberg/table/table.h"
#include "log/log.h"

namespace tessmar::iceberg::rewrite_test {
namespace {

using expression::Selector;

Field column(std::string name, DataType dtype, bool nullable, std::optional<std::int32_t> id) {
  Field field(SmallString(name), std::move(dtype), nullable);
  // Without an id the field stays unnumbered, which merge_key_ranges answers with an unbounded
  // range.
  if (id) field.set_parquet_field_id(*id);
  return field;
}

// id (1) long, k (2) int, v (3) string.
Field table_schema() {
  return Field("row",
               *DataType::new_struct({column("id", DataType(DataTypeTag::Int64), false, 1),
                                      column("k", DataType(DataTypeTag::Int32), true, 2),
                                      column("v", DataType(DataTypeTag::Utf8String), true, 3)}),
               false);
}

std::shared_ptr<arrow::RecordBatch> batch(const std::string& ids, const std::string& ks, const std::string& vs) {
  const auto schema = arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("k", arrow::int32()), arrow::field("v", arrow::utf8())});
  const auto id_array = ArrayFromJson(arrow::int64(), ids);
  // The row count comes from the ids alone, so the three JSON lists must have the same length.
  return arrow::RecordBatch::Make(schema, id_array->length(),
                                  {id_array, ArrayFromJson(arrow::int32(), ks), ArrayFromJson(arrow::utf8(), vs)});
}

// A reader can be consumed only once, so each write needs its own call.
std::shared_ptr<arrow::RecordBatchReader> rows(const std::string& ids, const std::string& ks, const std::string& vs) {
  auto one = batch(ids, ks, vs);
  return *arrow::RecordBatchReader::Make({one}, one->schema());
}

std::string iceberg_message(const std::string& text) { return "invalid iceberg data at byte 0: " + text; }

// ---- keys, ranges and the bounds test ----

TEST(MergeKeys, IdentityColumnsComeFirstAndCountOnce) {
  const Field schema = table_schema();
  // The bucket on id is no identity transform, so id stays in the row key. It also moves k to
  // position 1, which lets the test tell the spec position from the index in identity_columns.
  const PartitionSpec spec(0, {PartitionField{"id_bucket", *PartitionTransform::parse("bucket[4]"), 1, 1000},
                               PartitionField{"k", PartitionTransform{}, 2, 1001}});
  // "K" differs from the column k in case only, so it must be taken as the partition column and
  // not appear twice.
  auto keys = table::merge_keys(schema, spec, *Selector::parse("K, id"));
  ASSERT_TRUE(keys.ok()) << keys.error().display();
  EXPECT_EQ(keys->match_key.display(), "k, id");
  EXPECT_EQ(keys->row_key.display(), "id");
  ASSERT_EQ(keys->identity_columns.size(), 1u);
  EXPECT_EQ(keys->identity_columns[0].second, 1u) << "the position of k in the spec";

  // Partition key alone: no row key.
  auto partition_only = table::merge_keys(schema, spec, Selector());
  ASSERT_TRUE(partition_only.ok());
  EXPECT_TRUE(partition_only->row_key.empty());

  // With neither an identity column nor a merge term there is nothing to match on. The case before
  // passes because k alone is enough.
  auto empty = table::merge_keys(schema, PartitionSpec(), Selector());
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().display().find("$.merge_by"), std::string::npos) << empty.error().display();
  EXPECT_NE(empty.error().display().find(
                "expected at least one column to merge on, got an empty match key on an unpartitioned table"),
            std::string::npos);
}

TEST(MergeKeys, TouchedPartitionsOfOneIdentityColumn) {
  const Field schema = table_schema();
  const PartitionSpec spec(0, {PartitionField{"id_bucket", *PartitionTransform::parse("bucket[4]"), 1, 1000},
                               PartitionField{"k", PartitionTransform{}, 2, 1001}});
  auto keys = table::merge_keys(schema, spec, *Selector::parse("id"));
  ASSERT_TRUE(keys.ok());
  // Each tuple holds the bucket first and k second. Only position 1 may be read: 1, 2, 2 and null
  // become the list of 1 and 2 plus a null test.
  const std::vector<ScalarList> tuples = {{Scalar::i32(0), Scalar::i32(1)},
                                          {Scalar::i32(1), Scalar::i32(2)},
                                          {Scalar::i32(2), Scalar::i32(2)},
                                          {Scalar::i32(3), Scalar()}};
  EXPECT_EQ(table::touched_partitions(*keys, tuples).display(), "k in (int32 '1', int32 '2') or k is null");
  // Only a null arrives, so no list may appear in the predicate, not even an empty one.
  EXPECT_EQ(table::touched_partitions(*keys, std::vector<ScalarList>{{Scalar::i32(3), Scalar()}}).display(),
            "k is null");

  const PartitionSpec two(0, {PartitionField{"k", PartitionTransform{}, 2, 1000},
                              PartitionField{"v", PartitionTransform{}, 3, 1001}});
  auto both = table::merge_keys(schema, two, *Selector::parse("id"));
  ASSERT_TRUE(both.ok());
  // The second tuple has no v, which must become "v is null" within its own group and not loosen
  // the first group.
  EXPECT_EQ(table::touched_partitions(*both, std::vector<ScalarList>{{Scalar::i32(1), Scalar::utf8("a")},
                                                                     {Scalar::i32(2), Scalar()}})
                .display(),
            "k = int32 '1' and v = 'a' or k = int32 '2' and v is null");
  // The tuples are ignored here, since there is no identity column to compare them with.
  auto unpartitioned = table::merge_keys(schema, PartitionSpec(), *Selector::parse("id"));
  EXPECT_EQ(table::touched_partitions(*unpartitioned, tuples).display(), "true");
}

std::string long_bytes(std::int64_t value) {
  // The single-value encoding of a long, as file bounds hold it. The bytes are copied into a
  // string because the encoded value is a temporary.
  return std::string(types::value_to_bytes(Scalar::i64(value), DataType(DataTypeTag::Int64))->as_slice());
}

TEST(MergeKeyRanges, RangesOfTheIncomingRows) {
  // Each column takes another way through merge_key_ranges: usable bounds, a unit that does not
  // fit, one that does, no field id, and a column that the batches lack.
  const Field schema("row",
                     *DataType::new_struct({column("id", DataType(DataTypeTag::Int64), true, 1),
                                            column("ms", DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone()),
                                                   true, 2),
                                            column("us", DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone()),
                                                   true, 3),
                                            column("loose", DataType(DataTypeTag::Int64), true, std::nullopt),
                                            column("ts", DataType(DataTypeTag::Int64), true, 5)}),
                     false);
  const auto arrow_schema = arrow::schema({arrow::field("id", arrow::int64()),
                                           arrow::field("ms", arrow::timestamp(arrow::TimeUnit::MILLI)),
                                           arrow::field("us", arrow::timestamp(arrow::TimeUnit::MICRO)),
                                           arrow::field("loose", arrow::int64())});
  // Both timestamp columns get the same numbers, so a difference between their ranges can come
  // only from the unit.
  auto make = [&](const char* ids, const char* stamps) {
    const auto id_array = ArrayFromJson(arrow::int64(), ids);
    return arrow::RecordBatch::Make(arrow_schema, id_array->length(),
                                    {id_array, ArrayFromJson(arrow::timestamp(arrow::TimeUnit::MILLI), stamps),
                                     ArrayFromJson(arrow::timestamp(arrow::TimeUnit::MICRO), stamps),
                                     ArrayFromJson(arrow::int64(), ids)});
  };
  const std::vector<std::shared_ptr<arrow::RecordBatch>> batches = {make("[7, null]", "[5, 6]"),
                                                                    make("[3, 9]", "[1, null]")};
  auto ranges = table::merge_key_ranges(batches, schema, Selector::parse("id, ms, us, loose, ts, id + 1")->projections());
  ASSERT_TRUE(ranges.ok()) << ranges.error().display();
  ASSERT_EQ(ranges->size(), 6u);
  const table::MergeKeyRange& id = (*ranges)[0];
  // The first batch gives 7 and a null, the second 3 and 9. The lower bound must be replaced by
  // the second batch and the upper bound raised from 7 to 9.
  EXPECT_EQ(id.lower, long_bytes(3));
  EXPECT_EQ(id.upper, long_bytes(9));
  EXPECT_EQ(id.field_id, 1);
  EXPECT_TRUE(id.has_null);
  EXPECT_FALSE(id.unbounded);
  EXPECT_TRUE((*ranges)[1].unbounded) << "milliseconds do not order as Iceberg's microseconds";
  // Microseconds match the unit of the file bounds, so this range stays usable although its
  // numbers equal those of the millisecond column.
  EXPECT_FALSE((*ranges)[2].unbounded);
  EXPECT_TRUE((*ranges)[2].has_null);
  EXPECT_TRUE((*ranges)[3].unbounded) << "no field id";
  // No batch carries ts: no bounds, still bounded.
  EXPECT_FALSE((*ranges)[4].lower || (*ranges)[4].upper);
  EXPECT_FALSE((*ranges)[4].unbounded);
  EXPECT_TRUE((*ranges)[5].unbounded) << "an expression key";
  EXPECT_EQ((*ranges)[5].field_id, 0);

  // Only nulls: no bounds, bounded, has_null.
  const std::vector<std::shared_ptr<arrow::RecordBatch>> nulls = {make("[null]", "[null]")};
  auto null_ranges = table::merge_key_ranges(nulls, schema, Selector::parse("id")->projections());
  ASSERT_TRUE(null_ranges.ok());
  EXPECT_TRUE((*null_ranges)[0].has_null);
  // No value was seen, so missing bounds are the correct result and must not turn the range
  // unbounded.
  EXPECT_FALSE((*null_ranges)[0].lower);
  EXPECT_FALSE((*null_ranges)[0].unbounded);

  // A schema of two columns keeps the expected message short, since it lists every column name.
  const Field two("row",
                  *DataType::new_struct({column("id", DataType(DataTypeTag::Int64), true, 1),
                                         column("ts", DataType(DataTypeTag::Int64), true, 2)}),
                  false);
  auto missing = table::merge_key_ranges(batches, two, Selector::parse("name")->projections());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            iceberg_message("expected a merge_by column the table schema declares, got name; it has id, ts"));
}

TEST(MergeKeyRanges, BoundsTestRulesOutOnlyDisjointDecodedRanges) {
  // A file of ids 10 to 20, its null count recorded as `nulls` (or not).
  auto file = [](std::optional<std::int64_t> nulls, std::optional<std::string> lower, std::optional<std::string> upper) {
    manifest::DataFile f;
    f.path = "data/f.parquet";
    // An absent argument leaves the statistic out altogether, which differs from a recorded 0:
    // only a recorded 0 proves that the file has no nulls.
    if (nulls) f.metrics.null_value_counts = {{1, *nulls}};
    if (lower) f.metrics.lower_bounds = {{1, *lower}};
    if (upper) f.metrics.upper_bounds = {{1, *upper}};
    return f;
  };
  auto range = [](std::optional<std::int64_t> low, std::optional<std::int64_t> high, bool has_null) {
    table::MergeKeyRange r;
    if (low) r.lower = long_bytes(*low);
    if (high) r.upper = long_bytes(*high);
    r.datatype = DataType(DataTypeTag::Int64);
    r.field_id = 1;
    r.has_null = has_null;
    return r;
  };
  const std::string ten = long_bytes(10);
  const std::string twenty = long_bytes(20);
  struct Case {
    const char* name;
    manifest::DataFile file;
    table::MergeKeyRange range;
    bool may_hold;
  };
  // The incoming range 1 to 9 lies below the file's 10 to 20, so in the cases using it each true
  // result comes from a null or from a bound that is missing or does not decode. The range 5 to 10
  // meets the file in the single value 10, which checks that the ends count as inside.
  const std::vector<Case> cases = {
      {"below", file(0, ten, twenty), range(1, 9, false), false},
      {"above", file(0, ten, twenty), range(21, 30, false), false},
      {"overlapping", file(0, ten, twenty), range(5, 10, false), true},
      {"inside", file(0, ten, twenty), range(12, 13, false), true},
      {"nulls, file records none", file(0, ten, twenty), range(1, 9, true), false},
      {"nulls, file records some", file(2, ten, twenty), range(1, 9, true), true},
      {"nulls, no recorded count", file(std::nullopt, ten, twenty), range(1, 9, true), true},
      {"only nulls, file records none", file(0, ten, twenty), range(std::nullopt, std::nullopt, true), false},
      {"no file bounds", file(0, std::nullopt, std::nullopt), range(1, 9, false), true},
      {"file lower only", file(0, ten, std::nullopt), range(1, 9, false), true},
      {"undecodable file bound", file(0, "\x01\x02", twenty), range(1, 9, false), true},
      {"oversized file bound", file(0, ten + "xx", twenty), range(1, 9, false), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table::may_hold_merge_keys(c.file, std::vector<table::MergeKeyRange>{c.range}), c.may_hold) << c.name;
  }
  // The same numbers as the "below" case, which is ruled out. The flag alone must turn the answer
  // around.
  table::MergeKeyRange loose = range(1, 9, false);
  loose.unbounded = true;
  EXPECT_TRUE(table::may_hold_merge_keys(file(0, ten, twenty), std::vector<table::MergeKeyRange>{loose}));
  EXPECT_TRUE(table::may_hold_merge_keys(file(0, ten, twenty), {})) << "no key bound at all";
  // Several ranges: any disjoint one rules the file out.
  EXPECT_FALSE(table::may_hold_merge_keys(file(0, ten, twenty),
                                          std::vector<table::MergeKeyRange>{loose, range(30, 40, false)}));
}

TEST(CompactionBytes, SumOrOverflowNamingTheFile) {
  manifest::DataFile a;
  a.path = "data/a.parquet";
  // One below the maximum, so adding the 1 of the second file reaches the maximum exactly and
  // still fits.
  a.file_size_in_bytes = std::numeric_limits<std::int64_t>::max() - 1;
  manifest::DataFile b;
  b.path = "data/b.parquet";
  b.file_size_in_bytes = 1;
  std::vector<const manifest::DataFile*> files = {&a, &b};
  EXPECT_EQ(*table::compacted_byte_size(files), std::numeric_limits<std::int64_t>::max());
  // The third entry adds 1 to a full sum. The message must name the file at which the sum fails,
  // not the largest one.
  files.push_back(&b);
  auto overflow = table::compacted_byte_size(files);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().display(),
            iceberg_message("expected compacted byte size fitting i64, overflowed at data/b.parquet"));
}

// ---- rewrites of stored tables ----

// The memory file system, counting every open for reading by path.
class CountingFileSystem final : public fs::FileSystem {
 public:
  std::string type_name() const override { return "counting"; }
  // Equal only to itself: two instances hold separate stores and separate counts.
  Result<bool> equals(const FileSystem& other) const override { return &other == this; }
  Result<std::string> normalize_path(std::string_view path) const override { return inner_.normalize_path(path); }
  Result<fs::FileInfo> get_file_info(std::string_view path) const override { return inner_.get_file_info(path); }
  Result<std::vector<fs::FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                           bool allow_not_found) const override {
    return inner_.get_file_info_selector(base, recursive, allow_not_found);
  }
  Status create_dir(std::string_view path, bool recursive) override { return inner_.create_dir(path, recursive); }
  Status delete_dir(std::string_view path) override { return inner_.delete_dir(path); }
  Status delete_dir_recursive(std::string_view path) override { return inner_.delete_dir_recursive(path); }
  Status delete_dir_contents(std::string_view path, bool missing_ok) override {
    return inner_.delete_dir_contents(path, missing_ok);
  }
  Status delete_root_dir_contents() override { return inner_.delete_root_dir_contents(); }
  Status delete_file(std::string_view path) override { return inner_.delete_file(path); }
  Status copy_file(std::string_view from, std::string_view to) override { return inner_.copy_file(from, to); }
  Status move(std::string_view from, std::string_view to) override { return inner_.move(from, to); }
  Result<std::unique_ptr<fs::InputFile>> open_input_file(std::string_view path) override {
    // Counted before the open is tried, so a failed open is counted as well.
    count(path);
    return inner_.open_input_file(path);
  }
  Result<std::unique_ptr<fs::InputStream>> open_input_stream(std::string_view path) override {
    count(path);
    return inner_.open_input_stream(path);
  }
  // Writes are passed on without counting, so a file that was only written still shows 0 opens.
  Result<std::unique_ptr<fs::OutputStream>> open_output_stream(std::string_view path) override {
    return inner_.open_output_stream(path);
  }
  Result<std::unique_ptr<fs::OutputStream>> open_append_stream(std::string_view path) override {
    return inner_.open_append_stream(path);
  }

  // How often the files whose path ends with one of `paths` were opened.
  int opens_of(const std::set<std::string>& paths) {
    std::lock_guard guard(lock_);
    int all = 0;
    for (const auto& [path, n] : opens_) {
      for (const std::string& p : paths) {
        // The length is tested first, since the subtraction would wrap around for a path shorter
        // than the ending.
        if (path.size() >= p.size() && path.compare(path.size() - p.size(), p.size(), p) == 0) all += n;
      }
    }
    return all;
  }

 private:
  void count(std::string_view path) {
    // Every use of opens_ takes the lock, so opens from several threads are counted correctly.
    std::lock_guard guard(lock_);
    ++opens_[std::string(path)];
  }
  fs::MemoryFileSystem inner_;
  std::mutex lock_;
  std::map<std::string, int> opens_;
};

// Gives each test a new file system and the helpers to fill a table and look at it. Helpers that
// return a value report failures with EXPECT or ADD_FAILURE, since ASSERT needs a void function.
class Rewrite : public ::testing::Test {
 protected:
  // Registers Arrow's compute functions once, before the first test of the suite.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }

  iobase::IOBase root() const {
    // Binds the file system that fs_ holds at the time of the call. Tables created after fs_ is
    // replaced start in an empty store.
    return iobase::IOBase(std::make_unique<fs::FsFolder>(*fs::FsBinding::make(fs_, "t", std::nullopt)));
  }
  Table create(const std::vector<std::string>& partition_by = {}, FormatVersion version = FormatVersion::V2) {
    // An empty list gives a spec without fields, so the table is unpartitioned.
    return create_with(*PartitionSpec::identity(table_schema(), partition_by, 0), version);
  }
  Table create_with(const PartitionSpec& spec, FormatVersion version = FormatVersion::V2) {
    auto table = Table::create(root(), version, table_schema(), spec);
    EXPECT_TRUE(table.ok()) << table.error().display();
    return std::move(table).value();
  }
  // The live data file (its path from "data/") whose id bounds start at `low`.
  std::string file_from(const Table& table, std::int64_t low) const {
    // Finds a file by its recorded statistics and not by opening it, so the open counts stay
    // untouched.
    for (const auto& [file, spec] : files_of(table)) {
      for (const auto& [id, bound] : file.metrics.lower_bounds) {
        if (id == 1 && bound == long_bytes(low)) return file.path.substr(file.path.rfind("data/"));
      }
    }
    ADD_FAILURE() << "no file with ids from " << low;
    return "";
  }
  static void append(Table& table, const std::string& ids, const std::string& ks, const std::string& vs) {
    const Status appended = table.append_reader(rows(ids, ks, vs));
    // A failed ASSERT leaves this helper only; the calling test goes on and is still marked as
    // failed.
    ASSERT_TRUE(appended.ok()) << appended.error().display();
  }
  // The table's rows as "id:k:v" sorted by id.
  static std::vector<std::string> contents(const Table& table) {
    auto reader = table.scan_where({}, std::nullopt);
    EXPECT_TRUE(reader.ok()) << reader.error().display();
    std::vector<std::pair<std::int64_t, std::string>> found;
    auto all = (*reader)->ToTable();
    EXPECT_TRUE(all.ok()) << all.status().ToString();
    // Joins the chunks into one batch so that a single row index reaches the rows of every file.
    auto combined = (*all)->CombineChunksToBatch();
    EXPECT_TRUE(combined.ok());
    const auto& b = **combined;
    for (std::int64_t i = 0; i < b.num_rows(); ++i) {
      const auto id = std::static_pointer_cast<arrow::Int64Scalar>(*b.GetColumnByName("id")->GetScalar(i))->value;
      const auto k = *b.GetColumnByName("k")->GetScalar(i);
      const auto v = *b.GetColumnByName("v")->GetScalar(i);
      // A null prints as "null", which the expected strings rely on.
      found.emplace_back(id, std::to_string(id) + ":" + k->ToString() + ":" + v->ToString());
    }
    // Sorts by the number first, so 2 comes before 10, and then by the text, which gives rows with
    // equal ids a fixed order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [id, text] : found) out.push_back(std::move(text));
    return out;
  }
  static std::vector<PlannedDataFile> files_of(const Table& table) {
    auto files = table.data_files();
    EXPECT_TRUE(files.ok()) << files.error().display();
    return files.ok() ? std::move(files).value() : std::vector<PlannedDataFile>{};
  }
  static std::set<std::string> live_paths(const Table& table) {
    std::set<std::string> out;
    // Cuts off the table's location, leaving the form that opens_of compares with.
    for (const auto& [file, spec] : files_of(table)) out.insert(file.path.substr(file.path.rfind("data/")));
    return out;
  }
  static std::string operation(const Table& table) {
    // Takes the last snapshot in the list as the newest, so the table must have at least one.
    for (const auto& [key, value] : table.metadata().snapshots.back().summary) {
      if (key == "operation") return value;
    }
    return "<none>";
  }

  // A test may replace it to start over with an empty store and counts at 0.
  std::shared_ptr<CountingFileSystem> fs_ = std::make_shared<CountingFileSystem>();
};

using Rows = std::vector<std::string>;

TEST_F(Rewrite, OverwriteWithoutFiltersReplacesEveryFile) {
  Table table = create({"k"});
  append(table, "[1, 2]", "[1, 2]", R"(["a", "b"])");
  // Partition k = 1 now has a file from each append, so three files must disappear.
  append(table, "[3]", "[1]", R"(["c"])");
  const std::set<std::string> before = live_paths(table);
  const Status done = table.overwrite({}, rows("[10]", "[5]", R"(["x"])"));
  ASSERT_TRUE(done.ok()) << done.error().display();
  // Replacing every row needs nothing from the old files. The check comes before contents(), which
  // opens files itself.
  EXPECT_EQ(fs_->opens_of(before), 0) << "no replaced file is read";
  EXPECT_EQ(contents(table), (Rows{"10:5:x"}));
  EXPECT_EQ(operation(table), "overwrite");
  // The new file must have its own path and not reuse one that an older snapshot still refers to.
  for (const std::string& path : live_paths(table)) EXPECT_EQ(before.count(path), 0u);
}

TEST_F(Rewrite, OverwriteCarriesWhatTheFiltersRuleOut) {
  Table table = create({"k"});
  append(table, "[1, 2]", "[1, 2]", R"(["a", "b"])");
  const auto old_files = files_of(table);
  const std::set<std::string> before = live_paths(table);
  // No stored row has k = 9: every file is carried, the new rows join them.
  ASSERT_TRUE(table.overwrite({{"k", "9"}}, rows("[3]", "[9]", R"(["c"])")).ok());
  // The stored partitions are 1 and 2, so their values alone rule out k = 9.
  EXPECT_EQ(fs_->opens_of(before), 0);
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "2:2:b", "3:9:c"}));
  for (const auto& [old_file, spec] : old_files) {
    bool kept = false;
    for (const auto& [file, s] : files_of(table)) {
      if (file.path != old_file.path) continue;
      kept = true;
      // Equal statistics and size show that the old entry was taken over and not computed again
      // from a rewritten file.
      EXPECT_EQ(file.metrics, old_file.metrics) << "statistics carried";
      EXPECT_EQ(file.file_size_in_bytes, old_file.file_size_in_bytes);
    }
    EXPECT_TRUE(kept) << old_file.path;
  }
  // Sequence numbers stay those of the first commit.
  auto plan = table.plan_where({{"k", "1"}});
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->tasks.size(), 1u);
  // The overwrite is a later commit, but a carried file has to keep the number of the commit that
  // added it.
  EXPECT_EQ(plan->tasks[0].entry.sequence_number, std::optional<std::int64_t>(1));

  // An identity pair drops its partition's files whole, reading nothing.
  const int read_before = fs_->opens_of(before);
  ASSERT_TRUE(table.overwrite({{"k", "1"}}, rows("[4]", "[1]", R"(["d"])")).ok());
  EXPECT_EQ(fs_->opens_of(before), read_before) << "identity filters read no stored file";
  // Row 1 goes because its whole partition k = 1 is replaced, although no incoming row has its id.
  EXPECT_EQ(contents(table), (Rows{"2:2:b", "3:9:c", "4:1:d"}));
}

TEST_F(Rewrite, FilteredOverwriteKeepsTheRowsItDoesNotSelect) {
  Table table = create({"k"});
  // Partition k = 1 holds a, b and a null, so it must be split, while partition k = 2 holds only a
  // selected row and disappears.
  append(table, "[1, 2, 3, 4]", "[1, 1, 1, 2]", R"(["a", "b", null, "b"])");
  // v is no partition source: the files are read back and every row whose
  // v is not "b" (nulls included) stays.
  const Status done = table.overwrite({{"v", "b"}}, rows("[9]", "[1]", R"(["z"])"));
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "3:1:null", "9:1:z"}));
  // Both pairs must hold to select a row.
  ASSERT_TRUE(table.overwrite({{"k", "1"}, {"v", "a"}}, rows("[]", "[]", "[]")).ok());
  EXPECT_EQ(contents(table), (Rows{"3:1:null", "9:1:z"}));
  // A filter that does not bind fails before anything is written.
  const std::uint32_t version = table.version();
  EXPECT_FALSE(table.overwrite({{"nope", "1"}}, rows("[5]", "[1]", R"(["q"])")).ok());
  // An unchanged version shows that the failed call committed nothing.
  EXPECT_EQ(table.version(), version);
}

TEST_F(Rewrite, MergeReadsOnlyFilesAKeyCanReach) {
  Table table = create({"k"});
  append(table, "[1, 2]", "[1, 1]", R"(["a", "b"])");
  append(table, "[10, 11]", "[1, 1]", R"(["c", "d"])");
  append(table, "[20]", "[2]", R"(["e"])");
  std::set<std::string> low;
  std::set<std::string> other;
  // Separates the file of ids 1 and 2 from the other two. Of these, one shares the partition k = 1
  // but holds ids 10 and 11, the other lies in k = 2.
  for (const auto& [file, spec] : files_of(table)) {
    const std::string path = file.path.substr(file.path.rfind("data/"));
    (file.metrics.record_count == 2 && file.metrics.lower_bounds[0].second == long_bytes(1) ? low : other).insert(path);
  }
  ASSERT_EQ(low.size(), 1u);
  // Keys 2 (update) and 5 (new) in k = 1: only the file of ids 1 and 2 is read.
  const Status merged =
      table.merge({}, rows("[2, 5]", "[1, 1]", R"(["B", "N"])"), *Selector::parse("id"), true);
  ASSERT_TRUE(merged.ok()) << merged.error().display();
  // At least 1, because one read of a file may open it more than once.
  EXPECT_GE(fs_->opens_of(low), 1);
  // The two files are left out for different reasons: the ids 10 and 11 lie above the incoming 2
  // to 5, and k = 2 is a partition that no incoming row touches.
  EXPECT_EQ(fs_->opens_of(other), 0) << "files whose bounds or partition no key reaches stay unread";
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "2:1:B", "5:1:N", "10:1:c", "11:1:d", "20:2:e"}));
  EXPECT_EQ(operation(table), "overwrite");
  for (const std::string& path : other) EXPECT_EQ(live_paths(table).count(path), 1u) << "carried " << path;

  // A key column of another letter case than the partition column matches once.
  ASSERT_TRUE(table.merge({}, rows("[20]", "[2]", R"(["E"])"), *Selector::parse("K, id"), true).ok());
  EXPECT_EQ(contents(table).back(), "20:2:E");
}

TEST_F(Rewrite, MergeDropsAKeyStoredInAnotherPartition) {
  // Partitions by k truncated to tens: the key id does not fix the partition.
  const PartitionTransform tens_of = *PartitionTransform::parse("truncate[10]");
  Table table = create_with(PartitionSpec(0, {PartitionField{"k_trunc", tens_of, 2, 1000}}));
  // Truncated to tens, k = 1 goes to partition 0, 25 to 20 and 12 to 10, so each append writes one
  // file in a partition of its own.
  append(table, "[1, 2]", "[1, 1]", R"(["a", "b"])");
  append(table, "[30, 31]", "[25, 25]", R"(["x", "y"])");
  append(table, "[5, 6]", "[12, 12]", R"(["c", "d"])");
  const std::string low = file_from(table, 1);
  const std::string beyond = file_from(table, 30);
  const std::string tens = file_from(table, 5);
  // No stored file has been opened so far, so the counts below belong to the merge alone.
  ASSERT_EQ(fs_->opens_of({low, beyond, tens}), 0);
  // Key 2 moves from k_trunc 0 to 10, key 5 from 10 to 40, key 9 is new.
  const Status merged = table.merge({}, rows("[2, 5, 9]", "[15, 45, 41]", R"(["B", "N", "M"])"),
                                    *Selector::parse("id"), true);
  ASSERT_TRUE(merged.ok()) << merged.error().display();
  // The incoming ids run from 2 to 9. They overlap the files of 1 to 2 and 5 to 6 but end before
  // 30.
  EXPECT_EQ(fs_->opens_of({beyond}), 0) << "a file the key ranges rule out is not read";
  EXPECT_GE(fs_->opens_of({low}), 1);
  EXPECT_GE(fs_->opens_of({tens}), 1);
  // Ids 1 and 6 were not sent but share files with 2 and 5, so they have to be written back. Ids 2
  // and 5 must not remain in their old partitions.
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "2:15:B", "5:45:N", "6:12:d", "9:41:M", "30:25:x", "31:25:y"}))
      << "one row per key";
  const std::set<std::string> live = live_paths(table);
  EXPECT_EQ(live.count(beyond), 1u) << "carried";
  EXPECT_EQ(live.count(low), 0u) << "replaced by its remaining rows";
  EXPECT_EQ(live.count(tens), 0u);
  EXPECT_EQ(operation(table), "overwrite");
  // Three appends and one merge: dropping the old rows and adding the new ones is a single commit.
  EXPECT_EQ(table.metadata().snapshots.size(), 4u) << "one snapshot";

  // A partition left without rows loses its file.
  ASSERT_TRUE(table.merge({}, rows("[30, 31]", "[1, 2]", R"(["X", "Y"])"), *Selector::parse("id"), true).ok());
  EXPECT_EQ(live_paths(table).count(beyond), 0u);
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "2:15:B", "5:45:N", "6:12:d", "9:41:M", "30:1:X", "31:2:Y"}));
}

TEST_F(Rewrite, MergeMatchesAcrossPartitionsOnlyWithinTheIdentityValues) {
  // v partitions by identity, k by tens: the match key is v, id.
  const PartitionTransform tens_of = *PartitionTransform::parse("truncate[10]");
  Table table = create_with(PartitionSpec(
      0, {PartitionField{"v", PartitionTransform{}, 3, 1000}, PartitionField{"k_trunc", tens_of, 2, 1001}}));
  // Both appends store the ids 1 and 2, so the id bounds cannot tell their files apart and only
  // the value of v can.
  append(table, "[1, 2]", "[1, 1]", R"(["a", "a"])");
  append(table, "[1, 2]", "[1, 1]", R"(["b", "b"])");
  std::set<std::string> in_b;
  for (const auto& [file, spec] : files_of(table)) {
    // Position 0 of the partition tuple is v, as it comes first in the spec.
    if (Scalar::compare(file.partition[0], Scalar::utf8("b")) != 0) continue;
    in_b.insert(file.path.substr(file.path.rfind("data/")));
  }
  ASSERT_EQ(in_b.size(), 1u);
  const Status merged = table.merge({}, rows("[2]", "[15]", R"(["a"])"), *Selector::parse("id"), true);
  ASSERT_TRUE(merged.ok()) << merged.error().display();
  EXPECT_EQ(fs_->opens_of(in_b), 0) << "another identity value holds no matching key";
  // The incoming row (a, 2) replaces 2:1:a, and its k moves from 1 to 15. The row 2:1:b has the
  // same id but another v and stays.
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "1:1:b", "2:15:a", "2:1:b"}));
  EXPECT_EQ(live_paths(table).count(*in_b.begin()), 1u);
}

TEST_F(Rewrite, PartitionKeyMergeReplacesTouchedPartitionsUnread) {
  Table table = create({"k"});
  append(table, "[1, 2, 3]", "[1, 1, 2]", R"(["a", "b", "c"])");
  const std::set<std::string> before = live_paths(table);
  // The empty selector leaves k as the whole match key. Every row with k = 1 counts as matched, so
  // ids 1 and 2 go although only id 7 arrives.
  const Status merged = table.merge({}, rows("[7]", "[1]", R"(["n"])"), Selector(), true);
  ASSERT_TRUE(merged.ok()) << merged.error().display();
  // Whole partitions are replaced, so no old row has to be looked at.
  EXPECT_EQ(fs_->opens_of(before), 0);
  EXPECT_EQ(contents(table), (Rows{"3:2:c", "7:1:n"}));
}

TEST_F(Rewrite, MergeRefusalsAndEmptyInput) {
  Table table = create();
  append(table, "[1]", "[1]", R"(["a"])");
  const std::uint32_t version = table.version();
  // Returns success without a new version, so a caller need not test for empty input.
  EXPECT_TRUE(table.merge({}, rows("[]", "[]", "[]"), *Selector::parse("id"), true).ok());
  EXPECT_EQ(table.version(), version) << "no incoming row commits nothing";

  // The table is unpartitioned and no key term is given, so the match key would be empty.
  auto refused = table.merge({}, rows("[1]", "[1]", R"(["x"])"), Selector(), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("$.merge_by"), std::string::npos);
  auto unknown = table.merge({}, rows("[1]", "[1]", R"(["x"])"), *Selector::parse("nope"), true);
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(table.version(), version);

  // The first table occupies the folder in the old store, so the next one gets a new store.
  fs_ = std::make_shared<CountingFileSystem>();
  Table v3 = create({}, FormatVersion::V3);
  // The table holds no data, so this refusal depends on the format version alone and not on the
  // files found.
  auto v3_merge = v3.merge({}, rows("[1]", "[1]", R"(["x"])"), *Selector::parse("id"), true);
  ASSERT_FALSE(v3_merge.ok());
  EXPECT_EQ(v3_merge.error().display(),
            iceberg_message("merge is not supported for Iceberg format v3: rewritten rows cannot yet preserve their "
                            "existing row IDs"));
  auto v3_compact = v3.compact();
  ASSERT_FALSE(v3_compact.ok());
  EXPECT_NE(v3_compact.error().display().find("compaction is not supported for Iceberg format v3"), std::string::npos);
}

// The table's default spec replaced, in memory, by a new one of id 1.
void evolve_spec(Table& table, PartitionSpec spec) {
  // Changes a copy and puts it back with the same version and document name, so the stored files
  // stay as they are and the next commit follows the stored version. The given spec must have an
  // id the table does not use yet.
  TableMetadata metadata = table.metadata();
  metadata.partition_specs.push_back(spec);
  metadata.default_spec_id = spec.spec_id();
  table.replace_state(std::move(metadata), table.version(), table.document_name());
}

TEST_F(Rewrite, FilesOfAnotherSpecRefuseTheMergeWhenAKeyCanReachThem) {
  Table table = create({"k"});
  append(table, "[1, 2]", "[1, 1]", R"(["a", "b"])");
  // The new spec has no fields, while the file of ids 1 and 2 still belongs to spec 0.
  evolve_spec(table, PartitionSpec(1, {}));
  const std::uint32_t version = table.version();
  // Key 2 lies within the old file's bounds, so the merge would have to rewrite a file of a spec
  // that is no longer the default.
  auto reached = table.merge({}, rows("[2]", "[1]", R"(["B"])"), *Selector::parse("id"), true);
  ASSERT_FALSE(reached.ok());
  EXPECT_NE(reached.error().display().find(
                "expected every live file a merge could change to belong to partition spec 1, got "),
            std::string::npos)
      << reached.error().display();
  EXPECT_NE(reached.error().display().find(" under spec 0; rewrite it into the current spec first"),
            std::string::npos);
  EXPECT_EQ(table.version(), version);
  // Beyond every key of the old file: carried, and the merge commits.
  const Status beyond = table.merge({}, rows("[50]", "[3]", R"(["z"])"), *Selector::parse("id"), true);
  ASSERT_TRUE(beyond.ok()) << beyond.error().display();
  EXPECT_EQ(contents(table), (Rows{"1:1:a", "2:1:b", "50:3:z"}));
}

// The lines logged on the table's target while installed.
struct TableLines : log::Logger {
  std::mutex lock;
  std::vector<std::string> lines;
  bool enabled(log::Level, std::string_view target) const override { return target == "tessmar::iceberg::table"; }
  void log(log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard guard(lock);
    if (level == log::Level::Info && message.find("compact") != std::string_view::npos) lines.emplace_back(message);
  }
};

TEST_F(Rewrite, CompactionRewritesUndersizedGroupsOnly) {
  // Never deleted, because the logging code keeps the pointer beyond the end of this test.
  static TableLines* recorder = new TableLines;
  // When another logger is already in place, installing this one fails and the checks on log lines
  // are skipped; the rest of the test still runs.
  const bool logging = log::logger() == recorder || log::set_logger(recorder);
  if (logging) log::set_max_level(log::Level::Info);
  Table table = create({"k"});
  append(table, "[1]", "[1]", R"(["a"])");  // k = 1: one small file, kept
  auto nothing = table.compact();
  ASSERT_TRUE(nothing.ok()) << nothing.error().display();
  // A single small file is left alone, since rewriting it by itself would not reduce the number of
  // files.
  EXPECT_EQ(*nothing, Compaction{});
  EXPECT_EQ(table.metadata().snapshots.size(), 1u) << "nothing to do commits nothing";
  if (logging) {
    EXPECT_EQ(recorder->lines,
              (std::vector<std::string>{"compaction of " + table.metadata().location +
                                        " found nothing to rewrite; no snapshot committed"}));
  }

  // k = 2: a large file and a small one, both rewritten.
  std::string many_ids = "[";
  std::string many_ks = "[";
  std::string many_vs = "[";
  // Two thousand rows with differing text make this file clearly larger than the files with one
  // row.
  for (int i = 0; i < 2000; ++i) {
    const std::string sep = i == 0 ? "" : ", ";
    many_ids += sep + std::to_string(100 + i);
    many_ks += sep + "2";
    many_vs += sep + "\"value number " + std::to_string(i) + "\"";
  }
  append(table, many_ids + "]", many_ks + "]", many_vs + "]");
  append(table, "[2]", "[2]", R"(["b"])");
  std::int64_t large = 0;
  std::int64_t small = std::numeric_limits<std::int64_t>::max();
  // After the loop `large` is the size of the file with 2000 rows, which becomes the target size
  // below.
  for (const auto& [file, spec] : files_of(table)) {
    large = std::max(large, file.file_size_in_bytes);
    small = std::min(small, file.file_size_in_bytes);
  }
  IcebergOptions options;
  // The large file is not undersized itself but shares its partition with the small one, so both
  // are rewritten together.
  options.target_file_size = static_cast<std::uint64_t>(large);  // the large file is at the target
  table.set_explicit_options(options);
  EXPECT_EQ(*table.compaction_target_size(), large);
  // Takes the first path in sorted order as the file of k = 1, the group with a single file that
  // must be carried.
  const std::set<std::string> k1 = {*live_paths(table).begin()};
  auto done = table.compact();
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(done->files_before, 2u);
  EXPECT_GE(done->files_after, 1u);
  // More than the large file alone, which shows that the small file's bytes were added to the sum.
  EXPECT_GT(done->bytes_rewritten, large);
  EXPECT_EQ(fs_->opens_of(k1), 0) << "the kept group is not read";
  EXPECT_EQ(operation(table), "replace");
  // One row with k = 1, then 2000 and 1 with k = 2: rewriting loses no row and doubles none.
  EXPECT_EQ(contents(table).size(), 2002u);
  EXPECT_EQ(live_paths(table).count(*k1.begin()), 1u);

  // Two files of equal (empty) tuples under different specs: two groups.
  fs_ = std::make_shared<CountingFileSystem>();
  Table specs = create();
  append(specs, "[1]", "[1]", R"(["a"])");
  evolve_spec(specs, PartitionSpec(1, {}));
  append(specs, "[2]", "[1]", R"(["b"])");
  // Each spec has one file. Grouped by tuple alone, the two would form a pair and be rewritten.
  EXPECT_EQ(*specs.compact(), Compaction{});
  // Gives spec 1 a second file, so its group can be compacted while the file of spec 0 stays out.
  append(specs, "[3]", "[1]", R"(["c"])");
  auto grouped = specs.compact();
  ASSERT_TRUE(grouped.ok()) << grouped.error().display();
  EXPECT_EQ(grouped->files_before, 2u) << "the files of spec 1 only";
}

TEST_F(Rewrite, AutomaticCompactionAfterEnoughDataCommits) {
  struct Case {
    std::uint32_t every;
    std::vector<std::string> operations;
  };
  // With 1, the second and the third append each find a file to join and are followed by a
  // "replace". With 3, the third append triggers it and the fourth starts a new count. With 0,
  // compaction stays off.
  const std::vector<Case> cases = {
      // The first commit finds one file only: nothing committed, due again next time.
      {1, {"append", "append", "replace", "append", "replace"}},
      {3, {"append", "append", "append", "replace", "append"}},
      {0, {"append", "append", "append", "append"}},
  };
  for (const Case& c : cases) {
    fs_ = std::make_shared<CountingFileSystem>();
    Table table = create();
    IcebergOptions options;
    options.compact_after_commits = c.every;
    table.set_explicit_options(options);
    // Three appends are enough to see the repetition with 1. The other cases need a fourth, to
    // show that 3 does not trigger again at once and that 0 does not trigger.
    const int appends = c.every == 1 ? 3 : 4;
    for (int i = 0; i < appends; ++i) append(table, "[" + std::to_string(i) + "]", "[1]", R"(["a"])");
    std::vector<std::string> operations;
    for (const Snapshot& snapshot : table.metadata().snapshots) {
      for (const auto& [key, value] : snapshot.summary) {
        if (key == "operation") operations.push_back(value);
      }
    }
    EXPECT_EQ(operations, c.operations) << "every " << c.every;
    // One row for each append, whatever number of compactions ran in between.
    EXPECT_EQ(contents(table).size(), static_cast<std::size_t>(appends));
  }
}

}  // namespace
}  // namespace tessmar::iceberg::rewrite_test
