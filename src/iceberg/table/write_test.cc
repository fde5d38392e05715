/*
 * Tests writing into Iceberg tables on the local disk, from Arrow record batches through a write
 * layout to the committed snapshot. The fixture gives each test a fresh temporary folder; the test
 * creates a table there, appends or writes, and then compares the files on disk with the table's
 * metadata, snapshot summary or manifests. Shared helpers build a two-column schema, make readers
 * from JSON text and list files. The failure tests look at the folder and the version after a
 * refused write, because a write that does not commit must leave neither data files nor a new
 * version behind.
 */
#include "iceberg/table/write.h"

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/manifest/readers.h"
#include "iceberg/table/table.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "parquet/footer.h"
#include "uri/uri.h"

namespace tessmar::iceberg::write_test {
namespace {

namespace stdfs = std::filesystem;

class IcebergWrite : public ::testing::Test {
 protected:
  // Registers Arrow's compute kernels once for the suite, before the first test runs.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the pattern has to be a mutable
    // string and not a temporary path.
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-write-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown and failing a
    // test that has passed.
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  stdfs::path root_;
};

iobase::IOBase folder(const stdfs::path& at) {
  return *local::LocalFolder::from_local_url(*Url::from_path(at.string() + "/"));
}

Field column(std::string name, DataTypeTag tag, bool nullable) {
  return Field(SmallString(name), DataType(tag), nullable);
}

// The columns carry no ids of their own here. The tests expect the created table to number them 1
// for id and 2 for name, and the partition fields below use those numbers as source ids.
Field schema() {
  return Field("row", *DataType::new_struct({column("id", DataTypeTag::Int64, false),
                                             column("name", DataTypeTag::Utf8String, true)}),
               false);
}

// Rows typed narrower than the table, so the layout has a cast to make.
std::shared_ptr<arrow::RecordBatchReader> rows(std::vector<std::pair<std::string, std::string>> batches) {
  // Each pair holds the JSON arrays of one batch, ids first. Both arrays must be equally long,
  // since the batch length is taken from the ids alone.
  const auto arrow_schema = arrow::schema({arrow::field("id", arrow::int32(), false), arrow::field("name", arrow::utf8())});
  std::vector<std::shared_ptr<arrow::RecordBatch>> made;
  for (const auto& [ids, names] : batches) {
    const auto id_array = ArrayFromJson(arrow::int32(), ids);
    made.push_back(arrow::RecordBatch::Make(arrow_schema, id_array->length(),
                                            {id_array, ArrayFromJson(arrow::utf8(), names)}));
  }
  // With the schema passed explicitly, an empty batch list still makes a reader, which the
  // empty-stream test depends on.
  return *arrow::RecordBatchReader::Make(std::move(made), arrow_schema);
}

std::vector<stdfs::path> files_in(const stdfs::path& at) {
  std::vector<stdfs::path> out;
  // A folder that does not exist counts as empty, so a test can assert that nothing was written
  // without knowing whether the folder was created.
  if (!stdfs::exists(at)) return out;
  for (const auto& entry : stdfs::directory_iterator(at)) out.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string summary_value(const Snapshot& snapshot, std::string_view key) {
  for (const auto& [k, v] : snapshot.summary) {
    if (k == key) return v;
  }
  // A marker instead of an empty string, so a failed comparison tells a missing key from an empty
  // value.
  return "<absent>";
}

TEST_F(IcebergWrite, AnAppendWritesOneParquetFileWithFieldIdsAndOneManifest) {
  for (const FormatVersion version : {FormatVersion::V1, FormatVersion::V2, FormatVersion::V3}) {
    // Each format version gets its own subfolder, so the file counts below see one table only.
    const stdfs::path at = root_ / std::to_string(version_number(version));
    stdfs::create_directories(at);
    auto table = Table::create(folder(at), version, schema(), PartitionSpec());
    ASSERT_TRUE(table.ok()) << table.error().display();
    // Three batches of 2, 0 and 1 rows. They must end up in one file of 3 rows, with the empty
    // batch in the middle adding nothing.
    const Status appended = table->append_reader(rows({{"[1, 2]", R"(["a", null])"}, {"[]", "[]"}, {"[3]", R"(["c"])"}}));
    ASSERT_TRUE(appended.ok()) << appended.error().display();

    const std::vector<stdfs::path> data = files_in(at / "data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.front().extension(), ".parquet");
    // A UUID in text form has 32 hex digits and 4 hyphens, so 36 characters is the least the stem
    // can have.
    EXPECT_GE(data.front().stem().string().size(), 36u) << "a name ending in a UUID";
    auto file = local::LocalFile::from_path(data.front().string());
    ASSERT_TRUE(file.ok());
    auto footer = parquet::read_footer(**file);
    ASSERT_TRUE(footer.ok()) << footer.error().display();
    EXPECT_EQ((*footer)->num_rows(), 3);
    ASSERT_EQ((*footer)->schema()->num_columns(), 2);
    EXPECT_EQ((*footer)->schema()->Column(0)->schema_node()->field_id(), 1);
    EXPECT_EQ((*footer)->schema()->Column(1)->schema_node()->field_id(), 2);
    EXPECT_EQ((*footer)->schema()->Column(0)->physical_type(), ::parquet::Type::INT64) << "cast to the table's long";

    const TableMetadata& md = table->metadata();
    ASSERT_EQ(md.snapshots.size(), 1u);
    const Snapshot& snapshot = md.snapshots.front();
    EXPECT_GE(snapshot.snapshot_id, 0);
    EXPECT_TRUE(stdfs::exists(at / "metadata" / (std::to_string(snapshot.snapshot_id) + "-m0.avro")));
    EXPECT_EQ(summary_value(snapshot, "added-records"), "3");
    EXPECT_EQ(summary_value(snapshot, "added-data-files"), "1");
    // The summary must agree with the size on disk, which holds only if the size is taken after
    // the Parquet footer has been written.
    EXPECT_EQ(summary_value(snapshot, "added-files-size"), std::to_string(stdfs::file_size(data.front())));
    EXPECT_EQ(summary_value(snapshot, "total-records"), "3");
    if (version == FormatVersion::V3) {
      // Row ids are handed out from 0, so after 3 rows the next free id is 3.
      EXPECT_EQ(md.next_row_id, 3);
    }

    // A second append carries the first manifest and totals both.
    const std::int64_t first_id = snapshot.snapshot_id;
    // The first id was copied out above because the snapshot reference points into the table's
    // metadata, which this append replaces.
    ASSERT_TRUE(table->append_reader(rows({{"[4, 5]", R"(["d", "e"])"}})).ok());
    const Snapshot& second = table->metadata().snapshots.back();
    EXPECT_EQ(second.parent_snapshot_id, first_id);
    // Totals build on the parent snapshot: 3 rows plus 2 make 5, and 1 file plus 1 make 2.
    EXPECT_EQ(summary_value(second, "total-records"), "5");
    EXPECT_EQ(summary_value(second, "total-data-files"), "2");
    auto listed = manifest::current_manifests(*table);
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->back().added_rows_count, 2);
    if (version == FormatVersion::V3) {
      // The new snapshot starts at the previous next_row_id, 3, and its two rows move the counter
      // to 5.
      EXPECT_EQ(second.first_row_id, 3);
      EXPECT_EQ(table->metadata().next_row_id, 5);
    }
  }
}

TEST_F(IcebergWrite, AnEmptyStreamCommitsASnapshotWithoutFiles) {
  auto table = Table::create(folder(root_), FormatVersion::V2, schema(), PartitionSpec());
  ASSERT_TRUE(table.ok());
  // No batch at all, not even an empty one. The append still commits a snapshot, but neither a
  // data file nor an added-files manifest is written.
  ASSERT_TRUE(table->append_reader(rows({})).ok());
  ASSERT_EQ(table->metadata().snapshots.size(), 1u);
  const Snapshot& snapshot = table->metadata().snapshots.front();
  EXPECT_EQ(summary_value(snapshot, "added-records"), "0");
  EXPECT_EQ(summary_value(snapshot, "total-data-files"), "0");
  EXPECT_TRUE(files_in(root_ / "data").empty());
  EXPECT_FALSE(stdfs::exists(root_ / "metadata" / (std::to_string(snapshot.snapshot_id) + "-m0.avro")));
}

TEST_F(IcebergWrite, AnUnencodedDataFormatIsRefusedBeforeAnyFile) {
  auto orc = Table::create(folder(root_), FormatVersion::V2, schema(), PartitionSpec());
  ASSERT_TRUE(orc.ok());
  // The property change itself commits version 2, so the version check at the end shows that the
  // refused append added no third one.
  ASSERT_TRUE(orc->update_properties({{"write.format.default", "orc"}}, {}).ok());
  const Status refused = orc->append_reader(rows({{"[1]", R"(["a"])"}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("expected a data MIME type this build encodes (application/vnd.apache.parquet "
                                           "or application/avro), got application/vnd.apache.orc"),
            std::string::npos)
      << refused.error().display();
  EXPECT_TRUE(files_in(root_ / "data").empty());
  EXPECT_EQ(orc->version(), 2u);
}

TEST_F(IcebergWrite, AStagingFolderOfThePropertiesLeavesNothingBehind) {
  const stdfs::path staging = root_ / "staging";
  auto table = Table::create(folder(root_ / "t"), FormatVersion::V2, schema(), PartitionSpec());
  ASSERT_TRUE(table.ok());
  ASSERT_TRUE(table->update_properties({{"write.staging", staging.string()}}, {}).ok());
  const Status appended = table->append_reader(rows({{"[1]", R"(["a"])"}}));
  ASSERT_TRUE(appended.ok()) << appended.error().display();
  EXPECT_TRUE(stdfs::is_directory(staging));
  for (const auto& entry : stdfs::recursive_directory_iterator(staging)) {
    // Empty subfolders may stay in the staging folder; only regular files count as leftovers.
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
  const std::string& list = table->metadata().snapshots.back().manifest_list;
  // The manifest list is recorded as a location, so just its file name is looked up in the
  // metadata folder.
  EXPECT_TRUE(stdfs::exists(root_ / "t" / "metadata" / stdfs::path(list).filename()));
}

TEST_F(IcebergWrite, AFailedCommitRemovesTheFilesItWrote) {
  auto created = Table::create(folder(root_), FormatVersion::V2, schema(), PartitionSpec());
  ASSERT_TRUE(created.ok());
  TableMetadata md = created->metadata();
  // With the counter at the largest 64-bit value no higher sequence number exists, so the layout
  // still succeeds and the failure comes later, in the write.
  md.last_sequence_number = std::numeric_limits<std::int64_t>::max();
  // The table is built by hand around the altered metadata. The document on disk stays as created,
  // and the version and document name still match it.
  Table table(folder(root_), md, created->version(), created->document_name());
  auto layout = table.write_layout(rows({{"[1]", R"(["a"])"}}));
  ASSERT_TRUE(layout.ok()) << layout.error().display();
  const Result<std::size_t> written = table.write(std::move(*layout), "append");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().display().find("expected last-sequence-number below"), std::string::npos);
  EXPECT_TRUE(files_in(root_ / "data").empty());
  for (const stdfs::path& name : files_in(root_ / "metadata")) {
    // Manifests and manifest lists end in .avro, so only the table documents and the version hint
    // may remain.
    EXPECT_TRUE(name.extension() == ".json" || name.filename() == "version-hint.text") << name;
  }
  EXPECT_EQ(table.version(), 1u);
}


// Unlike files_in this descends into subfolders and keeps regular files only, because partitioned
// data lies in folders below data.
std::vector<stdfs::path> files_below(const stdfs::path& at) {
  std::vector<stdfs::path> out;
  if (!stdfs::exists(at)) return out;
  for (const auto& entry : stdfs::recursive_directory_iterator(at)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(IcebergWrite, PartitionedAppendsWriteOneFilePerPartitionBelowData) {
  auto table = Table::create(folder(root_), FormatVersion::V2, schema(),
                             PartitionSpec(0, {PartitionField{"name", PartitionTransform{}, 2, 1000}}));
  ASSERT_TRUE(table.ok()) << table.error().display();
  // Four rows with three distinct partition values: "a/b" occurs twice and null forms a group of
  // its own, hence three files.
  auto layout = table->write_layout(rows({{"[1, 2, 3, 4]", R"(["a/b", "..", null, "a/b"])"}}));
  ASSERT_TRUE(layout.ok()) << layout.error().display();
  auto written = table->write(std::move(*layout), "append");
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, 3u);
  const std::vector<stdfs::path> data = files_below(root_ / "data");
  ASSERT_EQ(data.size(), 3u);
  std::vector<std::string> folders;
  for (const stdfs::path& p : data) folders.push_back(stdfs::relative(p.parent_path(), root_ / "data").string());
  std::sort(folders.begin(), folders.end());
  // Values are percent-escaped in folder names. A raw slash would add a folder level, and a raw
  // ".." would lead out of the data folder.
  EXPECT_EQ(folders, (std::vector<std::string>{"name=%2E%2E", "name=a%2Fb", "name=null"}));
  auto files = table->data_files();
  ASSERT_TRUE(files.ok()) << files.error().display();
  ASSERT_EQ(files->size(), 3u);
  std::int64_t records = 0;
  for (const auto& [file, spec] : *files) records += file.metrics.record_count;
  EXPECT_EQ(records, 4);
}

TEST_F(IcebergWrite, AFailureInALaterGroupLeavesNoFileOfTheEarlierOnes) {
  auto table = Table::create(folder(root_), FormatVersion::V2, schema(),
                             PartitionSpec(0, {PartitionField{"id", PartitionTransform{}, 1, 1000}}));
  ASSERT_TRUE(table.ok());
  // Runs once with a single worker and once with as many workers as there are groups. The same
  // table serves both rounds, since the failed write must leave it at version 1.
  for (const std::uint64_t parallelism : {1u, 3u}) {
    IcebergOptions options;
    options.write_parallelism = parallelism;
    table->set_explicit_options(options);
    auto layout = table->write_layout(rows({{"[1, 2, 3]", R"(["a", "b", "c"])"}}));
    ASSERT_TRUE(layout.ok());
    // Atomic because the group writers may run on different threads.
    std::atomic<int> written_files{0};
    const GroupWriter third_fails = [&](GroupWriteTask task, const WriteContext& context)
        -> Result<std::vector<manifest::DataFile>> {
      // The table is partitioned by id, so the first partition value tells the groups apart. With
      // one worker the wait below ends only if groups 1 and 2 are written before group 3.
      if (*task.group.partition[0].as_i64() == 3) {
        // Fail only once the others have put their files down.
        while (written_files.load() < 2) std::this_thread::yield();
        return Error::iceberg("the third group failed");
      }
      auto files = staging::write_data_files(std::move(task), context);
      // Counted after the files are down, so the third group cannot fail too early.
      ++written_files;
      return files;
    };
    auto written = table->write_with(std::move(*layout), "append", std::nullopt, third_fails);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().display().find("the third group failed"), std::string::npos);
    EXPECT_TRUE(files_below(root_ / "data").empty()) << parallelism;
    EXPECT_EQ(table->version(), 1u);
  }
}

TEST_F(IcebergWrite, CarriedFilesOfTwoSpecsGetOneManifestEachInFirstAppearanceOrder) {
  auto table = Table::create(folder(root_), FormatVersion::V2, schema(), PartitionSpec());
  ASSERT_TRUE(table.ok());
  const PartitionSpec unpartitioned;
  // Spec 1 partitions by id while the table's own spec has no fields, so the carried files belong
  // to two specs.
  const PartitionSpec by_id(1, {PartitionField{"id", PartitionTransform{}, 1, 1000}});
  auto carried_file = [](std::string path, ScalarList partition, std::int64_t rows) {
    manifest::ManifestEntry entry;
    entry.status = manifest::EntryStatus::Added;
    entry.snapshot_id = 5;
    entry.sequence_number = 1;
    entry.file_sequence_number = 1;
    entry.data_file.path = std::move(path);
    entry.data_file.partition = std::move(partition);
    entry.data_file.metrics.record_count = rows;
    entry.data_file.file_size_in_bytes = 10;
    return entry;
  };
  CarriedBase base;
  base.data_files = {CarriedFile{carried_file("file:///t/data/a.parquet", {}, 2), unpartitioned},
                     CarriedFile{carried_file("file:///t/data/b.parquet", {Scalar::i64(7)}, 3), by_id},
                     CarriedFile{carried_file("file:///t/data/c.parquet", {}, 4), unpartitioned}};
  // existing_entry turns an Added entry into an Existing one and keeps its sequence number.
  EXPECT_EQ(table::existing_entry(base.data_files[1].entry).status, manifest::EntryStatus::Existing);
  EXPECT_EQ(table::existing_entry(base.data_files[1].entry).sequence_number, 1);
  // The layout is empty, so no data file is written and the result is 0; the snapshot consists of
  // carried files alone.
  auto written = table->write(WriteLayout{}, "overwrite", std::move(base));
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, 0u);
  auto listed = manifest::current_manifests(*table);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  const std::string id = std::to_string(table->metadata().snapshots.back().snapshot_id);
  // The numbering starts at m1 here, while m0 is the name the append test expects for the manifest
  // of newly added files.
  EXPECT_EQ(stdfs::path((*listed)[0].path).filename().string(), id + "-m1.avro");
  EXPECT_EQ(stdfs::path((*listed)[1].path).filename().string(), id + "-m2.avro");
  EXPECT_EQ((*listed)[0].partition_spec_id, 0);
  EXPECT_EQ((*listed)[0].existing_files_count, 2);
  // Files a and c share the unpartitioned spec, giving 2 + 4 = 6 rows. That spec comes first
  // because a is the first carried file.
  EXPECT_EQ((*listed)[0].existing_rows_count, 6);
  EXPECT_EQ((*listed)[1].partition_spec_id, 1);
  EXPECT_EQ((*listed)[1].existing_rows_count, 3);
  EXPECT_EQ(summary_value(table->metadata().snapshots.back(), "operation"), "overwrite");
}

// Every file under the table folder, relative to it.
std::vector<std::string> tree(const stdfs::path& at) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(at)) {
    if (entry.is_regular_file()) out.push_back(stdfs::relative(entry.path(), at).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(IcebergWrite, ALostRaceWithoutRetriesLeavesNoFileAndNoVersion) {
  auto created = Table::create(folder(root_), FormatVersion::V2, schema(), PartitionSpec());
  ASSERT_TRUE(created.ok()) << created.error().display();
  Table loser = std::get<Table>(*Table::open(folder(root_)));
  IcebergOptions options;
  // Without retries the first lost race ends the append, which is why the message below counts one
  // beating.
  options.commit_retries = 0;
  loser.set_explicit_options(options);
  // The winner publishes version 2 after the loser opened version 1.
  ASSERT_TRUE(created->append_reader(rows({{"[1]", R"(["a"])"}})).ok());
  // Taken after the winner's append, so the winner's files are part of it and any difference later
  // comes from the loser.
  const std::vector<std::string> before = tree(root_);

  const Status lost = loser.append_reader(rows({{"[2, 3]", R"(["b", "c"])"}}));
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(is_lost_commit_race(lost.error())) << lost.error().display();
  EXPECT_NE(lost.error().display().find("got beaten 1 times"), std::string::npos) << lost.error().display();
  EXPECT_EQ(tree(root_), before) << "no data file, manifest, list or version of the loser";
  // The losing table object must also keep its in-memory state: still version 1, without the
  // snapshot it tried to add.
  EXPECT_EQ(loser.version(), 1u);
  EXPECT_TRUE(loser.metadata().snapshots.empty());
  Table reopened = std::get<Table>(*Table::open(folder(root_)));
  EXPECT_EQ(reopened.version(), 2u);
  EXPECT_EQ(reopened.metadata().snapshots.size(), 1u);
}

}  // namespace
}  // namespace tessmar::iceberg::write_test
