/*
 * Exercises scans, plans, row counts and metadata tables against small Iceberg tables written to a
 * temporary directory. The fixture makes a new root for each test; create puts an empty table
 * below it, append commits rows to that table, and reopen loads the same directory as a second
 * Table whose metadata a test may swap for an edited copy. drain and view turn the resulting
 * readers into values to compare. The order of the appends matters, since the expected ids,
 * snapshots and log rows follow it.
 */
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "field/field.h"
#include "iceberg/table/sources.h"
#include "iceberg/table/table.h"
#include "iobase/record_options.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::table_scan_test {
namespace {

namespace stdfs = std::filesystem;

// The directory lives for one test and is removed with whatever was written below it, so a test
// may keep several tables in subdirectories but cannot build on one from another test.
class TableScan : public ::testing::Test {
 protected:
  // Runs once for the suite. Where Arrow ships its compute kernels as a separate library, they are
  // registered only by this call, and a lookup of a kernel by name would fail without it.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-scan-XXXXXX").string();
    // mkdtemp writes the generated name over the X characters in the buffer it is given, so
    // pattern has to be a mutable string. root_ keeps its own copy of the path.
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // With an error_code argument remove_all reports a filesystem error there instead of throwing,
    // so a failed cleanup does not fail a test.
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  // The table is unpartitioned and has the columns id and name. append builds its Arrow batches
  // with the same two columns, so the two schemas must change together. A test that needs more
  // than one table passes a different `at` for each.
  Table create(FormatVersion version = FormatVersion::V2, const std::string& at = "t") {
    stdfs::create_directories(root_ / at);
    const Field schema("row",
                       *DataType::new_struct({Field(SmallString("id"), DataType(DataTypeTag::Int64), false),
                                              Field(SmallString("name"), DataType(DataTypeTag::Utf8String), true)}),
                       false);
    auto folder = *local::LocalFolder::from_local_url(*Url::from_path((root_ / at).string() + "/"));
    return *Table::create(std::move(folder), version, schema, PartitionSpec());
  }

  // The table stored at `at` opened again, holding `metadata` when given.
  Table reopen(std::optional<TableMetadata> metadata = std::nullopt, const std::string& at = "t") {
    auto folder = *local::LocalFolder::from_local_url(*Url::from_path((root_ / at).string() + "/"));
    // std::get throws if open gives another alternative of its variant than a Table.
    Table table = std::get<Table>(*Table::open(std::move(folder)));
    // Version and document name stay those that open found, so the edited metadata is the one
    // difference from the stored table.
    if (metadata) table.replace_state(std::move(*metadata), table.version(), table.document_name());
    return table;
  }

  // Both arguments are JSON arrays and must have the same length, as the batch's row count is
  // taken from ids alone. Each call adds one data file and one snapshot, which the expected task
  // and row counts rely on. ASSERT_TRUE returns from this function only, so the calling test runs
  // on after a failure.
  static void append(Table& table, const std::string& ids, const std::string& names) {
    const auto schema = arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8())});
    const auto id_array = ArrayFromJson(arrow::int64(), ids);
    auto batch = arrow::RecordBatch::Make(schema, id_array->length(), {id_array, ArrayFromJson(arrow::utf8(), names)});
    const Status appended = table.append_reader(*arrow::RecordBatchReader::Make({batch}, schema));
    ASSERT_TRUE(appended.ok()) << appended.error().display();
  }

  stdfs::path root_;
};

// The ids a reader gives, in order, with the column names it declares.
std::pair<std::vector<std::string>, std::vector<std::int64_t>> drain(Result<ScanReader> reader) {
  std::pair<std::vector<std::string>, std::vector<std::int64_t>> out;
  // A function that returns a value cannot use ASSERT_TRUE, so a failure is recorded here and an
  // empty result returned by the next line.
  EXPECT_TRUE(reader.ok()) << reader.error().display();
  if (!reader.ok()) return out;
  // The names come from the reader's schema before any batch is read, so a scan without rows still
  // reports its columns.
  for (const auto& f : (*reader)->schema()->fields()) out.first.push_back(f->name());
  auto table = (*reader)->ToTable();
  EXPECT_TRUE(table.ok()) << table.status().ToString();
  if (!table.ok() || (*table)->num_columns() == 0) return out;
  const int at = (*table)->schema()->GetFieldIndex("id");
  // A projection without id gives the names and no ids.
  if (at < 0) return out;
  for (const auto& chunk : (*table)->column(at)->chunks()) {
    // The cast is unchecked and holds only while id is read as int64.
    const auto& ids = static_cast<const arrow::Int64Array&>(*chunk);
    for (std::int64_t i = 0; i < ids.length(); ++i) out.second.push_back(ids.Value(i));
  }
  return out;
}

// Having no snapshot is not an error: the plan is empty without a manifest being read, the reader
// still declares both columns, and the count is 0 with or without a pair.
TEST_F(TableScan, ANeverWrittenTableGivesEmptyPlansAndReaders) {
  Table table = create();
  Result<scan::PlannedScan> plan = table.plan(Term::literal_bool(true));
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  EXPECT_TRUE(plan->tasks.empty());
  EXPECT_EQ(plan->manifests_read, 0u);
  EXPECT_EQ(drain(table.scan_where({}, std::nullopt)).first, (std::vector<std::string>{"id", "name"}));
  EXPECT_TRUE(table.data_files()->empty());
  EXPECT_EQ(*table.logical_row_count({}), 0u);
  EXPECT_EQ(*table.logical_row_count({{"id", "1"}}), 0u);
}

TEST_F(TableScan, FilesReadInPlanOrderAndFiltersSettled) {
  for (const FormatVersion version : {FormatVersion::V1, FormatVersion::V2}) {
    // Both versions run below the same root_, so each needs its own subdirectory.
    Table table = create(version, "v" + std::to_string(version_number(version)));
    append(table, "[1, 2, 3]", R"(["a", "b", null])");
    append(table, "[10, 11]", R"(["c", "d"])");
    append(table, "[20]", R"(["e"])");

    // Every file, one job each, batches in plan order whatever the workers do.
    EXPECT_EQ(drain(table.scan_where({}, std::nullopt)).second, (std::vector<std::int64_t>{1, 2, 3, 10, 11, 20}));
    std::vector<std::string> planned;
    const auto files = table.data_files();
    ASSERT_TRUE(files.ok());
    for (const auto& [file, spec] : *files) planned.push_back(file.path);
    EXPECT_EQ(planned.size(), 3u);

    struct Case {
      const char* where;
      std::vector<std::int64_t> ids;
      // The number of files left after planning, which shows pruning apart from the rows returned.
      std::size_t planned;
    };
    // The files hold ids 1 to 3, 10 to 11, and 20. For id >= 10 the first file's upper bound of 3
    // rules it out and two files remain; id = 2 lies within the first file's range alone; id > 100
    // is above the upper bound of each file, so no task is left.
    for (const Case& c : std::vector<Case>{{"id >= 10", {10, 11, 20}, 2},
                                           {"id = 2", {2}, 1},
                                           // Null counts of 0 rule out the other files.
                                           {"name is null", {3}, 1},
                                           {"id > 100", {}, 0}}) {
      SCOPED_TRACE(c.where);
      const Term predicate = *Term::parse(c.where);
      // Planning keeps or drops whole files, so the rows need a check of their own: id = 2 keeps
      // the file with 1, 2 and 3, yet only 2 may come back.
      EXPECT_EQ(drain(table.scan_matching(predicate, std::nullopt)).second, c.ids);
      EXPECT_EQ(table.plan(predicate)->tasks.size(), c.planned);
    }
    // Pairs: the value text cast to the column's type.
    EXPECT_EQ(drain(table.scan_where({{"id", "11"}}, std::nullopt)).second, std::vector<std::int64_t>{11});
    // The value text null asks for rows where the column is null, here the third row of the first
    // file.
    EXPECT_EQ(drain(table.scan_where({{"name", "null"}}, std::nullopt)).second, std::vector<std::int64_t>{3});
    // An unknown column is an error at this level. The record source drops such pairs in
    // column_pairs before it gets to the table.
    EXPECT_FALSE(table.scan_where({{"nope", "1"}}, std::nullopt).ok());

    // A projection casts the rows at the end.
    const Field projection("row", *DataType::new_struct({Field(SmallString("id"), DataType(DataTypeTag::Int64), true)}),
                           false);
    EXPECT_EQ(drain(table.scan_where({{"id", "20"}}, projection)).first, std::vector<std::string>{"id"});

    // Counts: the summary, the manifests' counts, or the matching rows.
    EXPECT_EQ(*table.logical_row_count({}), 6u);
    // The one file that can hold id 2 has three rows, so its record count cannot be the answer and
    // the rows must be matched. For 500 no file survives planning.
    EXPECT_EQ(*table.logical_row_count({{"id", "2"}}), 1u);
    EXPECT_EQ(*table.logical_row_count({{"id", "500"}}), 0u);
  }
}

TEST_F(TableScan, SnapshotsByIdAndRef) {
  Table table = create();
  append(table, "[1]", R"(["a"])");
  // The newest snapshot is last in the list, so each id has to be taken right after its append.
  const std::int64_t first = table.metadata().snapshots.back().snapshot_id;
  append(table, "[2]", R"(["b"])");
  const std::int64_t second = table.metadata().snapshots.back().snapshot_id;
  EXPECT_EQ(drain(table.scan_at(first, {}, std::nullopt)).second, std::vector<std::int64_t>{1});
  // An append keeps the earlier files, so the second snapshot plans both while the first one sees
  // only its own.
  EXPECT_EQ(table.plan_at(second, {})->tasks.size(), 2u);
  // Neither snapshot has the id 7. The message lists the retained ids in the order they were
  // added.
  Result<scan::PlannedScan> missing = table.plan_at(7, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().display().find("expected a retained snapshot id, got 7; the table retains [" +
                                           std::to_string(first) + ", " + std::to_string(second) + "]"),
            std::string::npos)
      << missing.error().display();
  // Appends move main along, so it names the second snapshot although the test sets no branch.
  EXPECT_EQ((*table::snapshot_by_ref(table.metadata(), "main"))->snapshot_id, second);
  Result<const Snapshot*> dev = table::snapshot_by_ref(table.metadata(), "dev");
  ASSERT_FALSE(dev.ok());
  EXPECT_NE(dev.error().display().find("expected a branch or tag this table has, got dev; it has [main]"),
            std::string::npos);
  EXPECT_NE(table::snapshot_schema(table.metadata(), 9).error().display().find(
                "expected the snapshot's schema 9 among the table's schemas, got none"),
            std::string::npos);
}

TEST_F(TableScan, TotalRecordsOfTheSummary) {
  Table table = create();
  append(table, "[1, 2, 3]", R"(["a", "b", "c"])");
  append(table, "[4, 5, 6, 7]", R"(["a", "b", "c", "d"])");
  struct Case {
    std::optional<std::string> value;  // none removes the key
    std::optional<std::uint64_t> count;
  };
  // The files hold 3 + 4 = 7 rows, so 42 can only come from the edited summary and 7 shows the
  // fallback when the key is missing. One leading plus and leading zeros are accepted; spaces, a
  // minus sign and trailing letters are not. 18446744073709551615 is the largest 64-bit unsigned
  // value, and one more must fail rather than wrap.
  const std::vector<Case> cases = {
      {"+42", 42}, {"0042", 42}, {"18446744073709551615", 18446744073709551615ull}, {std::nullopt, 7},
      {"42x", {}}, {"-1", {}}, {"++42", {}}, {" 42", {}}, {"42 ", {}}, {"+", {}}, {"", {}},
      {"18446744073709551616", {}},
  };
  for (const Case& c : cases) {
    // Each case edits its own copy, so no change carries over to the next. The reference into it
    // is used only before the copy is moved into reopen.
    TableMetadata metadata = table.metadata();
    Snapshot& current = metadata.snapshots.back();
    // The summary is a list of pairs, so the old entry has to go first or the key would be there
    // twice.
    std::erase_if(current.summary, [](const auto& pair) { return pair.first == "total-records"; });
    if (c.value) current.summary.emplace_back("total-records", *c.value);
    Table edited = reopen(std::move(metadata));
    Result<std::uint64_t> count = edited.logical_row_count({});
    if (c.count) {
      ASSERT_TRUE(count.ok()) << count.error().display();
      EXPECT_EQ(*count, *c.count);
    } else {
      // The case without a value expects a count, so c.value is set in this branch.
      ASSERT_FALSE(count.ok()) << *c.value;
      EXPECT_NE(count.error().display().find("summary total-records to be a non-negative integer, got \"" + *c.value +
                                             "\""),
                std::string::npos)
          << count.error().display();
    }
  }
}

TEST_F(TableScan, RecordSourcesPushTheirPairsAndFilter) {
  Table table = create();
  append(table, "[1, 2]", R"(["eu", "us"])");
  append(table, "[3]", R"([null])");
  // Opens the stored table again for each read, so no expectation depends on an earlier one.
  // Without `where` no filter is set on the options at all.
  const auto read = [&](FilterPairs pairs, std::optional<std::string> where, std::optional<std::uint64_t> rows) {
    iobase::RecordOptions options;
    if (where) options.set_filter(*Term::parse(*where));
    options.max_row_size = rows;
    catalog::TableHandle handle{reopen(), std::move(pairs)};
    return drain(catalog::open_records_reader(handle, options)).second;
  };
  EXPECT_EQ(read({}, std::nullopt, std::nullopt), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(read({{"name", "eu"}}, std::nullopt, std::nullopt), std::vector<std::int64_t>{1});
  EXPECT_EQ(read({{"name", "null"}}, std::nullopt, std::nullopt), std::vector<std::int64_t>{3});
  // A pair on a column the table lacks is ignored.
  EXPECT_EQ(read({{"region", "x"}, {"name", "us"}}, std::nullopt, std::nullopt), std::vector<std::int64_t>{2});
  EXPECT_EQ(read({}, "id > 1", std::nullopt), (std::vector<std::int64_t>{2, 3}));
  // The first file's two rows fill the limit, so id 3 is left out.
  EXPECT_EQ(read({}, std::nullopt, 2), (std::vector<std::int64_t>{1, 2}));
}

// Keeps the whole table where drain keeps ids and names; a failure is recorded and gives null.
std::shared_ptr<arrow::Table> view(Result<ScanReader> reader) {
  EXPECT_TRUE(reader.ok()) << reader.error().display();
  if (!reader.ok()) return nullptr;
  auto table = (*reader)->ToTable();
  EXPECT_TRUE(table.ok()) << table.status().ToString();
  return table.ok() ? *table : nullptr;
}

TEST_F(TableScan, MetadataTables) {
  Table table = create();
  for (const auto& made : {view(table.inspect_files()), view(table.inspect_history()), view(table.inspect_snapshots())}) {
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->num_rows(), 0);
  }
  // The text pins names, types, order and nullability. parent_id is the one nullable column,
  // because a first snapshot has no parent.
  EXPECT_EQ(view(table.inspect_snapshots())->schema()->ToString(),
            "committed_at: timestamp[ms, tz=UTC] not null\n"
            "snapshot_id: int64 not null\n"
            "parent_id: int64\n"
            "operation: string not null\n"
            "manifest_list: string not null\n"
            "summary: map<string ('keys'), string ('values')> not null");

  append(table, "[1, 2]", R"(["a", "b"])");
  append(table, "[3]", R"(["c"])");
  const TableMetadata& md = table.metadata();
  const auto files = view(table.inspect_files());
  ASSERT_EQ(files->num_rows(), 2);
  EXPECT_EQ(files->GetColumnByName("file_format")->GetScalar(0).ValueOrDie()->ToString(), "PARQUET");
  EXPECT_EQ(files->GetColumnByName("partition")->GetScalar(0).ValueOrDie()->ToString(), "");
  // Row 0 is the file of the first append, with ids 1 and 2.
  EXPECT_EQ(files->GetColumnByName("record_count")->GetScalar(0).ValueOrDie()->ToString(), "2");

  const auto history = view(table.inspect_history());
  ASSERT_EQ(history->num_rows(), 2);
  EXPECT_EQ(history->GetColumnByName("parent_id")->GetScalar(0).ValueOrDie()->is_valid, false);
  EXPECT_EQ(history->GetColumnByName("parent_id")->GetScalar(1).ValueOrDie()->ToString(),
            std::to_string(md.snapshots[0].snapshot_id));
  // The first snapshot is no longer current but is the parent of the one that is.
  EXPECT_EQ(history->GetColumnByName("is_current_ancestor")->GetScalar(0).ValueOrDie()->ToString(), "true");

  // A current id no retained snapshot has marks only its own log entries.
  TableMetadata orphaned = md;
  orphaned.current_snapshot_id = 12345;
  // History has a row for each log entry, so the unknown id needs an entry of its own to be
  // marked. The two earlier rows turn false, since no parent chain leads from 12345 to them.
  orphaned.snapshot_log.push_back({md.last_updated_ms, 12345});
  Table edited = reopen(std::move(orphaned));
  const auto marks = view(edited.inspect_history())->GetColumnByName("is_current_ancestor");
  // The text of a chunked array shows its chunk boundaries, so this also expects the marks in a
  // single chunk.
  EXPECT_EQ(marks->ToString(), arrow::ChunkedArray(ArrayFromJson(arrow::boolean(), "[false, false, true]")).ToString());

  const auto snapshots = view(table.inspect_snapshots());
  ASSERT_EQ(snapshots->num_rows(), 2);
  EXPECT_EQ(snapshots->GetColumnByName("operation")->GetScalar(1).ValueOrDie()->ToString(), "append");
  const auto summary = snapshots->GetColumnByName("summary")->GetScalar(1).ValueOrDie()->ToString();
  // The operation has its own column and must not be repeated in the map.
  EXPECT_EQ(summary.find("operation"), std::string::npos) << summary;
  EXPECT_NE(summary.find("total-records"), std::string::npos) << summary;
}

}  // namespace
}  // namespace tessmar::iceberg::table_scan_test
