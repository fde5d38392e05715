/*
 * Checks planning, opening and reading of data files against small tables written to a temporary
 * folder, next to in-memory checks of schema widening, rename detection, read shape and format
 * refusal. The folder-backed tests share one path: create() makes a table partitioned on region,
 * append() commits rows to it, a plan lists the files, and drain() turns a reader into column
 * names and ids that can be compared in order. Plans have to be taken after the appends they
 * should see. Parallel cases lower the minimum file size to 0, because files of a few rows would
 * not count as large otherwise. The last test swaps the folder for an object store that cannot
 * answer.
 */
#include "iceberg/table/read.h"

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <dirent.h>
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
#include "iceberg/field_ids.h"
#include "iceberg/table/table.h"
#include "local/local_folder.h"
#include "parallel/testing_threads.h"
#include "parallel/worker_pool.h"
#include "s3/client/client.h"
#include "s3/client/target.h"
#include "s3/file/s3_file.h"
#include "s3/folder/s3_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::table_read_test {
namespace {

namespace stdfs = std::filesystem;

// The id is attached as the Parquet field id, which is what identifies an Iceberg column across
// renames, so equal names with different ids are different columns in the tests below.
Field column(const char* name, DataTypeTag tag, std::int32_t id, bool nullable = true) {
  Field field(SmallString(name), DataType(tag), nullable);
  field.set_parquet_field_id(id);
  return field;
}

// The root is non-nullable because data_file_reader takes a non-null struct root; the refusal test
// derives its nullable variant from this one.
Field root(std::vector<Field> children) { return Field("row", *DataType::new_struct(std::move(children)), false); }

std::vector<std::string> names(const Field& schema) {
  std::vector<std::string> out;
  for (const Field& child : schema.dtype().children()) out.emplace_back(child.name());
  return out;
}

// Partition specs in these tests refer to region by its id 2 and to id by its id 1, so changing an
// id here means changing those specs too.
Field table_schema() {
  return root({column("id", DataTypeTag::Int64, 1, false), column("region", DataTypeTag::Utf8String, 2),
               column("note", DataTypeTag::Utf8String, 3)});
}

// Gives each test its own temporary folder and removes it afterwards, so the files and snapshots
// of one test cannot show up in another.
class TableRead : public ::testing::Test {
 protected:
  // Registers Arrow's compute kernels in the process-wide registry, so once for the suite is
  // enough.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable string
    // and not a literal.
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-read-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of the teardown.
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  static Field schema() { return table_schema(); }

  // A table identity-partitioned on "region".
  Table create() {
    auto folder = *local::LocalFolder::from_local_url(*Url::from_path(root_.string() + "/"));
    // Source column 2 is region, 1000 is the partition field's own id, and a default
    // PartitionTransform is the identity, so one file holds rows of one region.
    const PartitionSpec spec(0, {PartitionField{"region", PartitionTransform{}, 2, 1000}});
    return *Table::create(std::move(folder), FormatVersion::V2, schema(), spec);
  }

  // Rows of (id, region, a null note).
  static std::shared_ptr<arrow::RecordBatchReader> rows(const std::string& ids, const std::string& regions) {
    // Names, types and nullability mirror table_schema(), but no field ids are attached here.
    const auto arrow_schema =
        arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("region", arrow::utf8()),
                       arrow::field("note", arrow::utf8())});
    const auto id_array = ArrayFromJson(arrow::int64(), ids);
    // The null column takes its length from the ids. Ids and regions must be JSON arrays of equal
    // length, since RecordBatch::Make does not compare them.
    auto notes = *arrow::MakeArrayOfNull(arrow::utf8(), id_array->length());
    auto batch = arrow::RecordBatch::Make(arrow_schema, id_array->length(),
                                          {id_array, ArrayFromJson(arrow::utf8(), regions), notes});
    return *arrow::RecordBatchReader::Make({batch}, arrow_schema);
  }

  // One call writes a file per distinct region among its rows, so regions a, b, a give two files.
  // A failed assertion returns from this helper only; the calling test goes on.
  static void append(Table& table, const std::string& ids, const std::string& regions) {
    const Status appended = table.append_reader(rows(ids, regions));
    ASSERT_TRUE(appended.ok()) << appended.error().display();
  }

  stdfs::path root_;
};

// Ids a reader gives, in order, with the columns it declares.
std::pair<std::vector<std::string>, std::vector<std::int64_t>> drain(Result<ScanReader> reader) {
  std::pair<std::vector<std::string>, std::vector<std::int64_t>> out;
  // The fatal ASSERT macros need a function returning void, so EXPECT is paired with early
  // returns; a failed reader gives two empty lists.
  EXPECT_TRUE(reader.ok()) << reader.error().display();
  if (!reader.ok()) return out;
  // Names come from the declared schema, so they are reported even when no row follows.
  for (const auto& f : (*reader)->schema()->fields()) out.first.push_back(f->name());
  // ToTable pulls the stream to its end, so an error in a later batch surfaces here as well.
  auto table = (*reader)->ToTable();
  EXPECT_TRUE(table.ok()) << table.status().ToString();
  if (!table.ok()) return out;
  // GetFieldIndex gives -1 for a name that is missing or appears twice; the ids then stay empty
  // while the names are still returned.
  const int at = (*table)->schema()->GetFieldIndex("id");
  if (at < 0) return out;
  // Chunks keep the order in which the batches arrived, so the ids also show the order in which
  // files were read back.
  for (const auto& chunk : (*table)->column(at)->chunks()) {
    const auto& ids = static_cast<const arrow::Int64Array&>(*chunk);
    for (std::int64_t i = 0; i < ids.length(); ++i) out.second.push_back(ids.Value(i));
  }
  return out;
}

std::vector<std::string> paths(const std::vector<CarriedFile>& files) {
  std::vector<std::string> out;
  for (const CarriedFile& file : files) out.push_back(file.entry.data_file.path);
  return out;
}

// Splits plans into what they will read and what an overwrite must carry over, then performs such
// an overwrite and checks that the untouched files survive it unchanged.
TEST_F(TableRead, PlansAndTheCarriedBaseOfAnOverwrite) {
  Table table = create();
  // One manifest of three files (a, b, c), then a second one of d.
  append(table, "[1, 2, 3]", R"(["a", "b", "c"])");
  append(table, "[4]", R"(["d"])");
  const scan::PlannedScan everything = *table.plan(Term::literal_bool(true));
  ASSERT_EQ(everything.tasks.size(), 4u);
  std::map<std::string, manifest::ManifestEntry> by_region;
  for (const scan::ScanTask& task : everything.tasks) {
    // Region is the only partition field, so partition value 0 identifies it. Each region occurs
    // in a single file here, which makes it usable as a key.
    by_region.emplace(std::string(task.entry.data_file.partition[0].as_text().value_or("")), task.entry);
  }

  struct Case {
    const char* name;
    FilterPairs filters;
    // Files left to read; with the carried files and those inside skipped manifests they add up to
    // the table's four.
    std::size_t planned;
    std::size_t carried_manifests;
    std::vector<std::string> carried_regions;
  };
  for (const Case& c : std::vector<Case>{
           {"no filters", {}, 4, 0, {}},
           // Column bounds rule every file out; manifests are skipped on
           // partition summaries only, so both are read.
           {"false for every file", {{"id", "99"}}, 0, 0, {"a", "b", "c", "d"}},
           {"identity", {{"region", "b"}}, 1, 1, {"a", "c"}},
       }) {
    SCOPED_TRACE(c.name);
    Result<scan::PlannedScan> plan = table.plan_where(c.filters);
    ASSERT_TRUE(plan.ok()) << plan.error().display();
    EXPECT_EQ(plan->tasks.size(), c.planned);
    const CarriedBase base = table::carried_base(*std::move(plan));
    // For region = b the second manifest covers only d and is carried whole. The first covers a to
    // c and has to be opened, which plans b and leaves a and c as single files: 1 planned, 2
    // carried and 1 in the skipped manifest make 4.
    EXPECT_EQ(base.manifests.size(), c.carried_manifests);
    std::vector<std::string> expected;
    for (const std::string& region : c.carried_regions) expected.push_back(by_region.at(region).data_file.path);
    // The comparison is ordered, so excluded files must come out as a, b, c, d and not merely as
    // the same set.
    EXPECT_EQ(paths(base.data_files), expected);
  }
  // A filter the schema cannot bind fails in planning.
  EXPECT_FALSE(table.plan_where({{"nope", "1"}}).ok());

  // The base carried through a write: the kept file's entry is unchanged
  // in the new snapshot, the planned one is gone.
  CarriedBase base = table::carried_base(*table.plan_where({{"region", "b"}}));
  // The new row goes to region b, the partition whose old file is not in the carried base.
  Result<WriteLayout> layout = table.write_layout(rows("[20]", R"(["b"])"));
  ASSERT_TRUE(layout.ok()) << layout.error().display();
  Result<std::size_t> written = table.write(*std::move(layout), "overwrite", std::move(base));
  ASSERT_TRUE(written.ok()) << written.error().display();
  const scan::PlannedScan after = *table.plan(Term::literal_bool(true));
  std::map<std::string, manifest::ManifestEntry> now;
  for (const scan::ScanTask& task : after.tasks) now.emplace(task.entry.data_file.path, task.entry);
  // The carried a, c and d plus the new file for b make four again, so the count alone would not
  // reveal a failed replacement; the path check after it does.
  EXPECT_EQ(now.size(), 4u);
  EXPECT_EQ(now.count(by_region.at("b").data_file.path), 0u);
  for (const char* region : {"a", "c", "d"}) {
    SCOPED_TRACE(region);
    const manifest::ManifestEntry& before = by_region.at(region);
    ASSERT_EQ(now.count(before.data_file.path), 1u);
    const manifest::ManifestEntry& kept = now.at(before.data_file.path);
    EXPECT_EQ(manifest::DataFile::cmp(kept.data_file, before.data_file), std::strong_ordering::equal);
    // In Iceberg the sequence number decides which delete files apply to a data file, so a kept
    // file given a newer number could escape deletes already written against it. Files a and c
    // come from an opened manifest and d from a skipped one, and both routes must keep the
    // numbers.
    EXPECT_EQ(kept.sequence_number, before.sequence_number);
    EXPECT_EQ(kept.file_sequence_number, before.file_sequence_number);
  }
  // Rows 1, 3 and 4 were carried, and 20 took the place of 2.
  EXPECT_EQ(drain(table.scan_where({}, std::nullopt)).second.size(), 4u);
}

TEST(TableReadSchema, WidenedByTheFilterColumnsItLacks) {
  const Field table = table_schema();
  // Holds only note, so the filter region = 'a' and id > 1 has two columns to add. They follow as
  // region, id, although the table lists id first.
  const Field projection = root({column("note", DataTypeTag::Utf8String, 3)});
  struct Case {
    const char* name;
    Field read;
    const char* filter;
    std::vector<std::string> columns;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing to add", table, "id = 1 and region = 'a'", {"id", "region", "note"}},
           {"in filter order", projection, "region = 'a' and id > 1", {"note", "region", "id"}},
           {"other ASCII case held", projection, "NOTE = 'x'", {"note"}},
           {"unknown name passed over", projection, "missing = 1", {"note"}},
           {"not a struct", Field("x", DataType(DataTypeTag::Int64), false), "id = 1", {"id"}},
       }) {
    SCOPED_TRACE(c.name);
    Result<Field> widened = table::widen_read_schema(c.read, table, *Term::parse(c.filter));
    ASSERT_TRUE(widened.ok()) << widened.error().display();
    // An int64 root has no children, so in the last case widening starts from an empty list and
    // the result holds id alone.
    EXPECT_EQ(names(*widened), c.columns);
    // The root's name must come from the read schema and not from the table; the root named x
    // tells the two apart.
    EXPECT_EQ(widened->name(), c.read.name());
  }
}

// What counts as a rename is one field id carried under two names. Columns that were merely
// dropped or added must not raise the flag.
TEST(TableReadSchema, RenamedColumnsFlag) {
  TableMetadata metadata;
  Field first = root({column("a", DataTypeTag::Int64, 1), column("b", DataTypeTag::Int64, 2)});
  ASSERT_TRUE(schema::set_schema_id(first, 0).ok());
  // Id 1 is still a, b is gone, and c uses the new id 3, so no id has two names.
  Field same = root({column("a", DataTypeTag::Int64, 1), column("c", DataTypeTag::Int64, 3)});
  ASSERT_TRUE(schema::set_schema_id(same, 1).ok());
  // Id 1 goes from a to A, a change of case alone, which still has to count.
  Field renamed = root({column("A", DataTypeTag::Int64, 1), column("b", DataTypeTag::Int64, 2)});
  ASSERT_TRUE(schema::set_schema_id(renamed, 2).ok());
  struct Case {
    const char* name;
    std::vector<Field> schemas;
    std::int32_t current;
    bool flag;
  };
  for (const Case& c : std::vector<Case>{
           {"one schema", {first}, 0, false},
           {"dropped and added columns", {first, same}, 1, false},
           {"a name changed, even in case", {first, same, renamed}, 2, true},
           {"no current schema", {first}, 7, true},
       }) {
    SCOPED_TRACE(c.name);
    metadata.schemas = c.schemas;
    // The last case points at schema 7, which is not in the list; with no current schema to
    // compare against, the answer is true.
    metadata.current_schema_id = c.current;
    EXPECT_EQ(metadata.has_renamed_columns(), c.flag);
  }
}

// Workers are the smaller of file count and parallelism, and the threads are divided among them
// rounding down: 3 files with 8 threads give 3 workers at 8 / 3 = 2 each, while 10 files give 8
// workers at 1 each.
TEST(TableReadShape, ParallelOnlyForEnoughLargeFiles) {
  // Well above the 65536 bytes that the boundary case still accepts as large.
  constexpr std::int64_t kBig = 100000;
  struct Case {
    const char* name;
    std::size_t parallelism;
    std::vector<std::int64_t> sizes;
    // Expected values in the order parallel, workers, per_file. A sequential shape has one worker
    // and leaves the full parallelism to the file being decoded.
    table::ReadShape shape;
  };
  for (const Case& c : std::vector<Case>{
           {"three large files", 8, {kBig, kBig, kBig}, {true, 3, 2}},
           {"more files than threads", 8, std::vector<std::int64_t>(10, kBig), {true, 8, 1}},
           {"one file takes every thread", 8, {kBig}, {false, 1, 8}},
           {"parallelism 1", 1, {kBig, kBig}, {false, 1, 1}},
           {"small files do not count", 8, {kBig, 10, 10}, {false, 1, 8}},
           {"negative sizes do not count", 4, {kBig, -kBig}, {false, 1, 4}},
           {"exactly the minimum size", 2, {65536, 65536}, {true, 2, 1}},
           {"no files", 4, {}, {false, 1, 4}},
       }) {
    SCOPED_TRACE(c.name);
    ReadOptions options;
    options.parallelism = c.parallelism;
    const table::ReadShape shape = table::read_shape(c.sizes, options);
    EXPECT_EQ(shape.parallel, c.shape.parallel);
    EXPECT_EQ(shape.workers, c.shape.workers);
    EXPECT_EQ(shape.per_file, c.shape.per_file);
  }
  ReadOptions three;
  three.parallelism = 4;
  // Two large files were enough under the default options but fall short of three, so the two
  // checks after this differ only in the number of files.
  three.min_files = 3;
  EXPECT_FALSE(table::read_shape(std::vector<std::int64_t>{kBig, kBig}, three).parallel);
  EXPECT_TRUE(table::read_shape(std::vector<std::int64_t>{kBig, kBig, kBig}, three).parallel);
}

// The operation's name is built into the message, so the check uses a different word for the
// refused call than for the accepted ones.
TEST(TableReadRewrites, FormatV3Refused) {
  EXPECT_TRUE(table::require_row_id_free_rewrite(FormatVersion::V1, "merge").ok());
  EXPECT_TRUE(table::require_row_id_free_rewrite(FormatVersion::V2, "merge").ok());
  const Status refused = table::require_row_id_free_rewrite(FormatVersion::V3, "compaction");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("compaction is not supported for Iceberg format v3: rewritten rows "
                                           "cannot yet preserve their existing row IDs"),
            std::string::npos)
      << refused.error().display();
}

// A nullable root must be refused while the reader is being built, not at its first batch.
TEST_F(TableRead, ANullableReadSchemaIsRefused) {
  Table table = create();
  append(table, "[1]", R"(["a"])");
  Result<std::vector<table::DataFileRead>> reads = table::open_data_file_reads(
      table, table.plan(Term::literal_bool(true))->tasks, schema(), schema(), std::nullopt);
  ASSERT_TRUE(reads.ok()) << reads.error().display();
  // Only the read schema is made nullable. The widened schema stays valid, so the refusal can be
  // put down to the right argument.
  const Field nullable = schema().with_nullable(true);
  Result<ScanReader> refused =
      table::data_file_reader(*std::move(reads), nullable, schema(), std::nullopt, {}, ReadOptions{}, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("nullable"), std::string::npos) << refused.error().display();
}

TEST_F(TableRead, ConstantsKeptOnlyForReadColumns) {
  Table table = create();
  append(table, "[1, 2]", R"(["a", "b"])");
  // A second field buckets the id: only identity fields give constants.
  const PartitionSpec spec(0, {PartitionField{"id_bucket", *PartitionTransform::parse("bucket[4]"), 1, 1001},
                               PartitionField{"region", PartitionTransform{}, 2, 1000}});
  manifest::DataFile file;
  // Values belong to the spec's fields by position: 3 goes with id_bucket and is passed over, "a"
  // goes with region and becomes the constant.
  file.partition = {Scalar::i32(3), Scalar::utf8("a")};
  Result<std::vector<table::PartitionConstant>> constants =
      table::identity_partition_constants(spec, schema(), file);
  ASSERT_TRUE(constants.ok()) << constants.error().display();
  ASSERT_EQ(constants->size(), 1u);
  EXPECT_EQ((*constants)[0].field.name(), "region");
  EXPECT_EQ((*constants)[0].value, Scalar::utf8("a"));
  // Fewer values than fields: the walk stops at the shortest.
  file.partition = {Scalar::i32(3)};
  // The one value left belongs to the bucket field. Region, at position 1, has none, and the short
  // list gives an empty result instead of an error.
  EXPECT_TRUE(table::identity_partition_constants(spec, schema(), file)->empty());

  struct Case {
    const char* name;
    Field widened;
    std::size_t kept;
  };
  for (const Case& c : std::vector<Case>{
           {"region read", schema(), 1},
           {"region in another case", root({column("REGION", DataTypeTag::Utf8String, 2)}), 1},
           {"region not read", root({column("id", DataTypeTag::Int64, 1, false)}), 0},
       }) {
    SCOPED_TRACE(c.name);
    // The trailing 2 stands for a filter of two conjuncts, so each file gets positions 0 and 1 in
    // place of the residuals from its plan.
    Result<std::vector<table::DataFileRead>> reads =
        table::open_data_file_reads(table, table.plan(Term::literal_bool(true))->tasks, schema(), c.widened, 2);
    ASSERT_TRUE(reads.ok()) << reads.error().display();
    ASSERT_EQ(reads->size(), 2u);
    for (const table::DataFileRead& read : *reads) {
      EXPECT_EQ(read.constants.size(), c.kept);
      EXPECT_EQ(read.residuals, (std::vector<std::size_t>{0, 1}));
      EXPECT_EQ(read.recorded_size, read.entry.data_file.file_size_in_bytes);
    }
  }
}

// Rows of old files whose partition column was never stored take the file's
// partition value; a filter column left out of the projection is read,
// tested and cut.
TEST_F(TableRead, FilterColumnsReadAndCutConstantsFill) {
  Table table = create();
  // This append gives file a with ids 1 and 3 and file b with 2; the next one adds a second b file
  // with 4 and a c file with 5.
  append(table, "[1, 2, 3]", R"(["a", "b", "a"])");
  append(table, "[4, 5]", R"(["b", "c"])");
  // Region is left out on purpose: the filter needs it, yet it must not appear in the result.
  const Field projection = root({column("id", DataTypeTag::Int64, 1, false)});
  for (const bool sequential : {true, false}) {
    SCOPED_TRACE(sequential ? "sequential" : "parallel");
    IcebergOptions explicit_options;
    // With a minimum of 0 even these tiny files count as large, so the pass that is not sequential
    // can use workers.
    explicit_options.read_parallel_min_file_size = 0;
    explicit_options.read_parallelism = 4;
    table.set_explicit_options(explicit_options);
    // The plan's filter is always true, so all four files stay in and dropping rows is left to the
    // reader, not to partition pruning.
    auto files = table.plan(Term::literal_bool(true))->tasks;
    const auto [columns, ids] =
        drain(table.read_data_files(std::move(files), schema(), projection, *Term::parse("region = 'b'"), sequential));
    EXPECT_EQ(columns, std::vector<std::string>{"id"});
    // Ids 2 and 4 lie in files of different appends, so the same ordered result in both passes
    // shows that workers keep plan order.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4}));
  }
  // Without a projection every column comes back.
  auto files = table.plan(Term::literal_bool(true))->tasks;
  EXPECT_EQ(drain(table.read_data_files(std::move(files), schema(), std::nullopt, *Term::parse("id > 3"), false)),
            (std::pair<std::vector<std::string>, std::vector<std::int64_t>>{{"id", "region", "note"}, {4, 5}}));
  // A filter that does not bind fails before a file is read.
  EXPECT_FALSE(table.read_data_files(table.plan(Term::literal_bool(true))->tasks, schema(), std::nullopt,
                                     *Term::parse("id + 1"), false)
                   .ok());
}

TEST_F(TableRead, MissingPartitionColumnFilledFromTheConstant) {
  Table table = create();
  append(table, "[1, 2]", R"(["a", "b"])");
  // The files stored the region; read them under a table schema whose
  // region column has an id no file knows, as an imported file would.
  Field moved = root({column("id", DataTypeTag::Int64, 1, false), column("region", DataTypeTag::Utf8String, 9),
                      column("note", DataTypeTag::Utf8String, 3)});
  auto files = table.plan(Term::literal_bool(true))->tasks;
  // Constants are derived from the task's spec, so it has to name source id 9 as well; left at 2,
  // it would match no column of the moved schema.
  for (scan::ScanTask& task : files) {
    task.spec = std::make_shared<const PartitionSpec>(
        PartitionSpec(0, {PartitionField{"region", PartitionTransform{}, 9, 1000}}));
  }
  Result<ScanReader> reader =
      table.read_data_files(std::move(files), moved, std::nullopt, Term::literal_bool(true), true);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  auto rows = (*reader)->ToTable();
  ASSERT_TRUE(rows.ok()) << rows.status().ToString();
  auto regions = (*rows)->GetColumnByName("region");
  ASSERT_NE(regions, nullptr);
  // The rows come from two files and may arrive in several chunks; joining them keeps the
  // comparison independent of chunk layout.
  auto joined = arrow::Concatenate(regions->chunks());
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ((*joined)->ToString(), ArrayFromJson(arrow::utf8(), R"(["a", "b"])")->ToString());
}

TEST_F(TableRead, AReaderDroppedMidStreamLeavesNoThread) {
  Table table = create();
  // Six files against four workers, so a reader dropped after one batch still has files it has not
  // handed out.
  for (int i = 0; i < 6; ++i) append(table, "[" + std::to_string(i) + "]", R"(["a"])");
  IcebergOptions options;
  options.read_parallel_min_file_size = 0;
  options.read_parallelism = 4;
  table.set_explicit_options(options);
  // Taken after the appends, so threads started by writing belong to the baseline and are not
  // mistaken for read workers.
  const int before = parallel::testing::quiet_thread_count();
  {
    // The inner scope ends the reader's life after a single batch, so the workers have to be
    // stopped and joined by its destruction and not by reaching the end.
    Result<ScanReader> reader =
        table.read_data_files(table.plan(Term::literal_bool(true))->tasks, schema(), std::nullopt,
                              Term::literal_bool(true), false);
    ASSERT_TRUE(reader.ok()) << reader.error().display();
    std::shared_ptr<arrow::RecordBatch> batch;
    ASSERT_TRUE((*reader)->ReadNext(&batch).ok());
    ASSERT_NE(batch, nullptr);
    // Shows that workers really were started; without this the final count would pass for a
    // sequential reader too.
    EXPECT_GT(parallel::testing::thread_count(), before);
  }
  // Joined workers can stay listed for a moment while the kernel reaps them.
  EXPECT_EQ(parallel::testing::thread_count_settling_at(before), before);
}

TEST_F(TableRead, AWorkerErrorReachesTheConsumerAtItsBatch) {
  Table table = create();
  append(table, "[1]", R"(["a"])");
  append(table, "[2]", R"(["b"])");
  append(table, "[3]", R"(["c"])");
  auto files = table.plan(Term::literal_bool(true))->tasks;
  ASSERT_EQ(files.size(), 3u);
  // Only the file on disk goes. The table's metadata still lists it, so the plans made below
  // include it as their second file.
  ASSERT_TRUE(stdfs::remove(stdfs::path(*Uri::parse(files[1].entry.data_file.path)->into_path())));
  IcebergOptions options;
  options.read_parallel_min_file_size = 0;
  options.read_parallelism = 3;
  table.set_explicit_options(options);
  for (const bool sequential : {false, true}) {
    SCOPED_TRACE(sequential);
    Result<ScanReader> reader = table.read_data_files(table.plan(Term::literal_bool(true))->tasks, schema(),
                                                      std::nullopt, Term::literal_bool(true), sequential);
    // A missing file must not fail the construction of the reader; it is noticed when its rows are
    // due.
    ASSERT_TRUE(reader.ok()) << reader.error().display();
    std::shared_ptr<arrow::RecordBatch> batch;
    // The first file precedes the missing one in the plan, so its batch is delivered even if a
    // worker has already run into the error.
    ASSERT_TRUE((*reader)->ReadNext(&batch).ok());
    ASSERT_NE(batch, nullptr);
    // The error takes the place of the second file's batch; the third file, though readable, must
    // not be handed out instead.
    EXPECT_FALSE((*reader)->ReadNext(&batch).ok());
    // Failed for good.
    EXPECT_FALSE((*reader)->ReadNext(&batch).ok());
  }
}

TEST_F(TableRead, AWorkerThatCannotStartFailsTheFirstPull) {
  Table table = create();
  append(table, "[1]", R"(["a"])");
  append(table, "[2]", R"(["b"])");
  IcebergOptions options;
  options.read_parallel_min_file_size = 0;
  options.read_parallelism = 2;
  table.set_explicit_options(options);
  // Set before the reader is built, so that a worker start attempted during that call fails with
  // this message.
  parallel::testing::fail_thread_starts("no threads left");
  Result<ScanReader> reader = table.read_data_files(table.plan(Term::literal_bool(true))->tasks, schema(),
                                                    std::nullopt, Term::literal_bool(true), false);
  parallel::testing::fail_thread_starts("");
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  std::shared_ptr<arrow::RecordBatch> batch;
  // Building the reader succeeded, so the failed start has been held back until this pull, where
  // its message must still be readable.
  const arrow::Status pulled = (*reader)->ReadNext(&batch);
  ASSERT_FALSE(pulled.ok());
  EXPECT_NE(pulled.ToString().find("no threads left"), std::string::npos) << pulled.ToString();
}

// An object-store client nobody answers: any request fails.
std::shared_ptr<s3::StoreClient> silent_client() {
  // Requests go to a loopback port where no server is expected, which lets a test tell an answer
  // held in a handle from one that needs the store.
  s3::StoreEndpoint endpoint;
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  endpoint.port = 9;
  // Shared ownership, because the lambda below keeps its own copy and outlives this function.
  auto preparer = std::make_shared<s3::TargetPreparer>(endpoint, s3::Anonymous{});
  s3::ClientCore core;
  core.label = "s3";
  core.scheme = "s3";
  // A single attempt, so a request fails without going through retries.
  core.max_attempts = 1;
  core.prepare = [preparer](const s3::StoreRequest& r, std::string_view region, auth::Instant now) {
    return preparer->prepare(r, region, now);
  };
  core.seed = s3::client_seed();
  core.objects.provider = s3::Provider{s3::Provider::AmazonS3};
  core.objects.endpoint_scheme = "http";
  core.objects.endpoint_host = "127.0.0.1";
  core.objects.endpoint_port = endpoint.port;
  return std::make_shared<s3::StoreClient>(std::move(core));
}

TEST(TableReadStore, KnownSizesOnlyWhenPositive) {
  auto folder = s3::S3Folder::with_client(silent_client(), *Url::parse("s3://b/t/"));
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  TableMetadata metadata;
  metadata.location = "s3://b/t";
  // Built from metadata in memory. Its location is the folder's URL without the final slash, so
  // the paths below resolve inside the table.
  const Table table(iobase::IOBase(*std::move(folder)), metadata, 1, "v1.metadata.json");
  std::vector<scan::ScanTask> files;
  // A usable size, a zero and a negative one; the file names carry them as f1234, f0 and f-5.
  for (const std::int64_t size : {std::int64_t{1234}, std::int64_t{0}, std::int64_t{-5}}) {
    scan::ScanTask task;
    task.entry.data_file.path = "s3://b/t/data/f" + std::to_string(size) + ".parquet";
    task.entry.data_file.file_size_in_bytes = size;
    files.push_back(std::move(task));
  }
  Result<std::vector<table::DataFileRead>> reads =
      table::open_data_file_reads(table, std::move(files), table_schema(), table_schema(), std::nullopt);
  ASSERT_TRUE(reads.ok()) << reads.error().display();
  ASSERT_EQ(reads->size(), 3u);
  const std::vector<bool> known{true, false, false};
  for (std::size_t i = 0; i < reads->size(); ++i) {
    SCOPED_TRACE(i);
    const auto* object = (*reads)[i].handle.as<s3::S3File>();
    ASSERT_NE(object, nullptr);
    // A handle that was given its size can answer by itself, while the others must ask the store
    // and fail. A recorded 0 therefore has to read as unknown and not as an empty object.
    Result<std::uint64_t> size = object->try_size();
    EXPECT_EQ(size.ok(), known[i]);
    if (known[i] && size.ok()) EXPECT_EQ(*size, 1234u);
  }
}

}  // namespace
}  // namespace tessmar::iceberg::table_read_test
