/*
 * Checks the choices made before a write, the resolution of write options, and the order, threads
 * and failures of the partitioned writers. The writer tests touch no real data: tasks() stores
 * each task's index as its partition value, FakeWriter reads it back and names a file record after
 * it, and paths() lists those names so that result order can be compared with task order.
 * FakeWriter also gathers the threads and tasks it saw, which accumulate, so each write gets a
 * fresh one. Its failures and delays must be set before write_groups is called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "json/document.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "iceberg/staging/staging.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"
#include "iceberg/table_metadata.h"
#include "local/local_folder.h"
#include "parallel/worker_pool.h"
#include "uri/uri.h"

namespace tessmar::iceberg {
namespace {

using Kind = PartitionTransform::Kind;

// A string, an integer and a nested float: one column that an identity partition removes from the
// sort keys, one that stays despite it, and one whose key needs a path of two names.
Field nested_schema() {
  Field root("row",
             *DataType::new_struct(
                 {Field(SmallString("name"), DataType(DataTypeTag::Utf8String), true),
                  Field(SmallString("n"), DataType(DataTypeTag::Int32), true),
                  Field(SmallString("s"), *DataType::new_struct({Field(SmallString("x"), DataType(DataTypeTag::Float64), true)}),
                        true)}),
             false);
  // The ids must be assigned before the schema is used, since sort_keys finds columns by id alone.
  EXPECT_TRUE(schema::assign_field_ids(root, 1).ok());  // name 1, n 2, s 3, s.x 4
  return root;
}

TEST(WritePlan, SortKeysDropConstantPartitionColumnsAndReadDirectionsExactly) {
  const Field schema = nested_schema();
  // Both columns are partitioned by the same default transform, so the differing fate of their
  // keys below comes from the column type.
  const std::vector<PartitionField> spec = {PartitionField{"name", PartitionTransform{}, 1, 1000},
                                            PartitionField{"n", PartitionTransform{}, 2, 1001}};
  SortOrder order;
  order.order_id = 7;
  // Field 1 is dropped. Field 2 stays, with "desc" setting its first flag and "nulls-last" leaving
  // the second unset. Field 4 differs from the accepted words only in case, so both of its flags
  // stay false.
  order.fields = {SortField{PartitionTransform{}, "asc", "nulls-first", 1},
                  SortField{PartitionTransform{}, "desc", "nulls-last", 2},
                  SortField{PartitionTransform{}, "DESC", "NULLS-FIRST", 4}};
  auto keys = table::sort_keys(order, spec, schema);
  ASSERT_TRUE(keys.ok()) << keys.error().display();
  // The identity-partitioned string is constant within a file; the integer stays.
  EXPECT_EQ(keys->keys, (std::vector<SortKey>{SortKey{{"n"}, true, false}, SortKey{{"s", "x"}, false, false}}));
  EXPECT_EQ(keys->sort_order_id, 7);

  // Only the key on "name" is left, and the spec drops it. The order id 7 would still fit, so its
  // absence comes from the empty key list.
  order.fields.resize(1);
  auto none = table::sort_keys(order, spec, schema);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->keys.empty());
  EXPECT_FALSE(none->sort_order_id.has_value()) << "no key, no order id";

  order.fields = {SortField{PartitionTransform{}, "asc", "nulls-first", 2}};
  // 1 << 40 is 1099511627776, above the i32 maximum of 2147483647. The spec is empty here, so the
  // key itself survives and only the id is withheld.
  order.order_id = std::int64_t{1} << 40;
  auto wide = table::sort_keys(order, {}, schema);
  ASSERT_TRUE(wide.ok());
  EXPECT_FALSE(wide->sort_order_id.has_value()) << "an id beyond i32 is left out";

  // The schema has ids 1 to 4, so 99 resolves to no column and the call fails.
  order.fields = {SortField{PartitionTransform{}, "asc", "nulls-first", 99}};
  EXPECT_FALSE(table::sort_keys(order, {}, schema).ok());
}

TEST(WritePlan, SequenceNumbersByFormatVersion) {
  TableMetadata md;
  md.last_sequence_number = 41;
  md.format_version = FormatVersion::V1;
  EXPECT_EQ(*table::next_sequence_number(md), 0);
  // The same value fails under the later versions below; version 1 returns 0 before reaching the
  // limit check.
  md.last_sequence_number = INT64_MAX;
  EXPECT_EQ(*table::next_sequence_number(md), 0) << "v1 never overflows";
  for (const FormatVersion v : {FormatVersion::V2, FormatVersion::V3}) {
    md.format_version = v;
    md.last_sequence_number = 41;
    EXPECT_EQ(*table::next_sequence_number(md), 42);
    md.last_sequence_number = INT64_MAX;
    auto overflow = table::next_sequence_number(md);
    ASSERT_FALSE(overflow.ok());
    EXPECT_NE(overflow.error().display().find("expected last-sequence-number below 9223372036854775807, got "
                                              "9223372036854775807"),
              std::string::npos);
  }
}

TEST(WritePlan, ThreadsPerGroupShareTheWriteParallelism) {
  const struct {
    // The cases cover a rounded share (8 / 3 = 2, 9 / 2 = 4), more groups than threads (2 / 2 =
    // 1), no groups at all (8 / 1 = 8) and one thread for each group (8 / 8 = 1).
    std::size_t parallelism, groups, share;
  } cases[] = {{8, 3, 2}, {2, 10, 1}, {8, 0, 8}, {1, 1, 1}, {8, 8, 1}, {9, 2, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(table::threads_per_group(c.parallelism, c.groups), c.share) << c.parallelism << "/" << c.groups;
  }
}

TEST(WritePlan, DataFormatsAreParquetAndAvroAlone) {
  EXPECT_TRUE(table::require_data_mime_type(MimeType(KnownMime::Parquet)).ok());
  EXPECT_TRUE(table::require_data_mime_type(MimeType(KnownMime::Avro)).ok());
  // Orc and Puffin have their extensions on the accepted list and are refused by the checks after
  // it, while Csv falls at the list itself. The error reads the same either way.
  for (const KnownMime refused : {KnownMime::Orc, KnownMime::Puffin, KnownMime::Csv}) {
    const Status s = table::require_data_mime_type(MimeType(refused));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().display().find("write.format.default"), std::string::npos) << s.error().display();
    EXPECT_NE(s.error().display().find(
                  "expected a data MIME type this build encodes (application/vnd.apache.parquet or application/avro), "
                  "got " +
                  std::string(MimeType(refused).as_str())),
              std::string::npos)
        << s.error().display();
  }
}

TEST(WritePlan, StagingIsChosenBySettingAndRoot) {
  // A setting without a folder, which turns staging off. It is not the same as std::nullopt, which
  // leaves the choice to the root.
  WriteStaging off;
  // The trailing slash checks that the join does not double it: the expected prefix is
  // "/var/stage/tessmar-iceberg-42-".
  WriteStaging local{*Url::from_path("/var/stage/")};
  const struct {
    std::optional<WriteStaging> setting;
    bool remote;
    std::optional<std::string> under;
  } cases[] = {
      {std::nullopt, false, std::nullopt}, {off, true, std::nullopt}, {off, false, std::nullopt},
      {local, false, "/var/stage/"},        {local, true, "/var/stage/"},
  };
  for (const auto& c : cases) {
    auto record = table::open_staging(c.setting, c.remote, 42);
    ASSERT_TRUE(record.ok()) << record.error().display();
    const std::optional<std::string>& folder = (*record)->folder();
    ASSERT_EQ(folder.has_value(), c.under.has_value());
    // The assertion above has already matched presence with the expectation, so a missing folder
    // is the right answer here and there is no name to check.
    if (!folder) continue;
    const std::string prefix = *c.under + "tessmar-iceberg-42-";
    ASSERT_EQ(folder->substr(0, prefix.size()), prefix);
    // 36 characters are 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(folder->size(), prefix.size() + 36) << "a hyphenated UUID";
  }
  // Kept out of the table because the folder depends on TMPDIR; only the part of the path after it
  // can be checked.
  auto remote = table::open_staging(std::nullopt, true, 5);
  ASSERT_TRUE(remote.ok());
  ASSERT_TRUE((*remote)->folder().has_value()) << "a remote root stages in the temporary folder";
  EXPECT_NE((*remote)->folder()->find("/tessmar-iceberg-5-"), std::string::npos);
  // The setting and snapshot id are the same in both calls, so only the UUID can tell the two
  // folders apart.
  auto twice = table::open_staging(local, false, 42);
  EXPECT_NE(*(*twice)->folder(), *(*table::open_staging(local, false, 42))->folder()) << "never shared";
}

TEST(WritePlan, WriteOptionsResolveOverrideThenPropertyThenDefault) {
  // The metadata carries no properties, so the first round of expectations sees defaults alone.
  const std::string text =
      R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///w/t",)"
      R"("last-updated-ms":1,"last-column-id":1,"last-sequence-number":0,"schemas":[{"type":"struct","schema-id":0,)"
      R"("fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,)"
      R"("partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
      R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0})";
  auto parsed = TableMetadata::from_json(*json::decode_with_limits(text, codec::DecodeLimits{}));
  ASSERT_TRUE(parsed.ok()) << parsed.error().display();
  TableMetadata md = std::move(*parsed);
  auto defaults = IcebergOptions::write_options(std::nullopt, md);
  ASSERT_TRUE(defaults.ok()) << defaults.error().display();
  // With neither an override nor a property, the write parallelism equals the read one. The test
  // pins only its range, 1 to 8, and not a fixed number.
  EXPECT_EQ(defaults->write_parallelism, defaults->read.parallelism);
  EXPECT_GE(defaults->write_parallelism, 1u);
  EXPECT_LE(defaults->write_parallelism, 8u);
  EXPECT_EQ(defaults->target_file_size, 536870912u);
  EXPECT_TRUE(defaults->data_mime_type.is(KnownMime::Parquet));
  EXPECT_FALSE(defaults->staging.has_value());

  ASSERT_TRUE(md.set_property("write.parallelism", "3").ok());
  ASSERT_TRUE(md.set_property("write.format.default", "avro").ok());
  EXPECT_EQ(IcebergOptions::write_options(std::nullopt, md)->write_parallelism, 3u);
  EXPECT_TRUE(IcebergOptions::write_options(std::nullopt, md)->data_mime_type.is(KnownMime::Avro));
  // The property still says 3, so a result of 5 shows that the override wins.
  IcebergOptions override;
  override.write_parallelism = 5;
  EXPECT_EQ(IcebergOptions::write_options(override, md)->write_parallelism, 5u);

  // A property that is present but not a number is an error; it does not fall back to the default.
  ASSERT_TRUE(md.set_property("write.parallelism", "many").ok());
  EXPECT_FALSE(IcebergOptions::write_options(std::nullopt, md).ok());
}

// A writer that answers one record per task, named by the task's index,
// failing the indexes it is told to; it notes the threads it ran on.
struct FakeWriter {
  std::set<std::int32_t> failing;
  // Task 0 has a delay of its own so that a test can make it end last, or make it fail while the
  // others are still busy.
  std::chrono::milliseconds delay_of_zero{0};
  std::chrono::milliseconds delay_of_others{0};
  // Guards threads and started, which writers on several threads change. The other fields are only
  // read during a write.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // Filled before the delay and the failure check, so failed tasks are listed too.
  std::vector<std::int32_t> started;

  // The returned function holds a pointer to this object, which must therefore outlive the write.
  GroupWriter writer() {
    return [this](GroupWriteTask task, const WriteContext&) -> Result<std::vector<manifest::DataFile>> {
      const std::int32_t index = static_cast<std::int32_t>(*task.group.partition[0].as_i64());
      {
        // The block ends before the sleep; holding the lock through it would make the writers wait
        // for each other and undo the overlap the delays are meant to create.
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        started.push_back(index);
      }
      std::this_thread::sleep_for(index == 0 ? delay_of_zero : delay_of_others);
      if (failing.count(index) != 0) return Error::iceberg("task " + std::to_string(index) + " failed");
      manifest::DataFile file;
      file.path = std::to_string(index);
      return std::vector<manifest::DataFile>{file};
    };
  }
};

std::vector<GroupWriteTask> tasks(std::int32_t n) {
  std::vector<GroupWriteTask> out;
  for (std::int32_t i = 0; i < n; ++i) {
    // The partition value is the only part of a task that FakeWriter reads. Nothing is written to
    // the folder.
    out.push_back(GroupWriteTask{PartitionGroup{{Scalar::i64(i)}, {}}, "",
                                 *local::LocalFolder::from_local_url(*Url::from_path("/tmp/"))});
  }
  return out;
}

WriteContext context(std::size_t parallelism) {
  WriteContext c;
  c.options.write_parallelism = parallelism;
  return c;
}

std::vector<std::string> paths(const std::vector<manifest::DataFile>& files) {
  std::vector<std::string> out;
  for (const manifest::DataFile& f : files) out.push_back(f.path);
  return out;
}

TEST(PartitionedWriters, SmallWritesStayOnTheCallingThreadInTaskOrder) {
  // Each pair gives min(parallelism, n) of at most 1: 0 for no tasks, 1 for a single task, and 1
  // for four tasks under a parallelism of 1.
  for (const auto& [n, parallelism] : std::vector<std::pair<int, std::size_t>>{{0, 8}, {1, 8}, {4, 1}}) {
    FakeWriter fake;
    auto written = table::write_groups(tasks(n), context(parallelism), fake.writer());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->size(), static_cast<std::size_t>(n));
    // With no tasks the writer is not called, so no thread is noted.
    if (n > 0) {
      EXPECT_EQ(fake.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(fake.started, order);
  }
  FakeWriter fake;
  // Task 1 fails first and ends the loop, so task 2, though also set to fail, is not reached.
  fake.failing = {1, 2};
  auto failed = table::write_groups(tasks(4), context(1), fake.writer());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().display().find("task 1 failed"), std::string::npos);
  EXPECT_EQ(fake.started, (std::vector<std::int32_t>{0, 1})) << "nothing after the first failure";
}

TEST(PartitionedWriters, ThreadsAnswerInTaskOrderAndTheLowestFailureWins) {
  FakeWriter slow_first;
  // The delay lets tasks 1 and 2 finish while task 0 still sleeps, so records joined in order of
  // completion would begin with "1" or "2".
  slow_first.delay_of_zero = std::chrono::milliseconds(50);
  auto written = table::write_groups(tasks(3), context(8), slow_first.writer());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(paths(*written), (std::vector<std::string>{"0", "1", "2"})) << "task 0 first though it ended last";
  // Writers take tasks from one queue: a quick one may take a second task
  // before the third writer starts, but the slow first task keeps one busy.
  EXPECT_GE(slow_first.threads.size(), 2u);
  EXPECT_LE(slow_first.threads.size(), 3u) << "one writer per task, no more";
  // Once threads are used, the calling thread takes no task itself.
  EXPECT_EQ(slow_first.threads.count(std::this_thread::get_id()), 0u);

  // Thread timing differs from run to run, so the check is repeated. Task 2 leaves the queue
  // before task 5 and runs to its end even if 5 fails first, so its error is the one reported.
  for (int round = 0; round < 5; ++round) {
    FakeWriter fake;
    fake.failing = {2, 5};
    auto failed = table::write_groups(tasks(8), context(4), fake.writer());
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().display().find("task 2 failed"), std::string::npos) << failed.error().display();
  }

  // The other tasks take a while, so the failure of the first is seen
  // before the queue could drain.
  FakeWriter zero;
  zero.failing = {0};
  zero.delay_of_others = std::chrono::milliseconds(30);
  auto stopped = table::write_groups(tasks(10), context(2), zero.writer());
  ASSERT_FALSE(stopped.ok());
  // Usually only tasks 0 and 1 start: one writer fails on 0 while the other sleeps on 1, then sees
  // the stop. The bound of 3 leaves room for one more task taken before the failure is seen, still
  // far from all 10.
  EXPECT_LE(zero.started.size(), 3u) << "each writer finishes what it holds and takes no more";
}

TEST(PartitionedWriters, AThreadThatCannotStartFailsTheWrite) {
  parallel::testing::fail_thread_starts("no threads today");
  FakeWriter fake;
  // Three tasks under a parallelism of 3 make write_groups start threads; with one writer it would
  // stay on the calling thread and the forced failure would not show.
  auto written = table::write_groups(tasks(3), context(3), fake.writer());
  // Called before the assertions because a failing ASSERT leaves the test at once and would skip
  // it.
  parallel::testing::fail_thread_starts("");
  ASSERT_FALSE(written.ok());
  // The text given to the hook must come through, since write_groups puts the spawn failure's
  // message into its own error.
  EXPECT_NE(written.error().display().find("no threads today"), std::string::npos) << written.error().display();
}

}  // namespace
}  // namespace tessmar::iceberg
