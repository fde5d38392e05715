// Appends against pyiceberg: the tables we append to, of every format
// version, read back in its StaticTable with the rows, entries, manifests
// and summaries we wrote.
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "iceberg/catalog/catalog.h"
#include "iceberg/manifest/container.h"
#include "iceberg/manifest/readers.h"
#include "iceberg/peer_testing.h"
#include "iceberg/table/table.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::write_peer_test {
namespace {

namespace stdfs = std::filesystem;
using peer_testing::decoded;
using peer_testing::encoded;
using peer_testing::peer;

// Appends rows to tables and has pyiceberg scan the resulting metadata document, then compares its
// answer with what our own readers give. Both sides are brought to the same JSON text, so entries
// and manifests are compared as whole strings, including key order and spacing. Fixed literals for
// rows, bounds and totals stand beside that comparison, because two readers could agree on a value
// that was written wrongly. One test creates its tables directly in each format version, the other
// goes through a catalog by name. Each test gets a new temporary root, removed afterwards.
class IcebergAppendPeer : public ::testing::Test {
 protected:
  // Registers Arrow's compute kernels once for the suite, before any test appends.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-append-peer-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    stdfs::remove_all(root_, ignored);
  }
  stdfs::path root_;
};

iobase::IOBase folder(const stdfs::path& at) {
  return *local::LocalFolder::from_local_url(*Url::from_path(at.string() + "/"));
}

// Must stay in step with the Arrow schema in rows: a required 64-bit id and a nullable string
// name.
Field schema() {
  return Field("row",
               *DataType::new_struct({Field(SmallString("id"), DataType(DataTypeTag::Int64), false),
                                      Field(SmallString("name"), DataType(DataTypeTag::Utf8String), true)}),
               false);
}

// Makes a one-batch stream from two JSON arrays. The batch takes its length from the ids and Make
// does not check the columns against it, so both arrays need the same number of items.
std::shared_ptr<arrow::RecordBatchReader> rows(std::string_view ids, std::string_view names) {
  const auto arrow_schema = arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8())});
  const auto id_array = ArrayFromJson(arrow::int64(), ids);
  auto batch = arrow::RecordBatch::Make(arrow_schema, id_array->length(), {id_array, ArrayFromJson(arrow::utf8(), names)});
  return *arrow::RecordBatchReader::Make({batch}, arrow_schema);
}

// Gives null both for a value that is not an object and for a missing name. The pointer refers
// into the object's own fields, so it is valid only as long as they are.
const Scalar* member(const Scalar& object, std::string_view name) {
  if (object.fields() == nullptr) return nullptr;
  for (const auto& [key, value] : *object.fields()) {
    if (key.view() == name) return &value;
  }
  return nullptr;
}

std::string member_text(const Scalar& object, std::string_view name) {
  const Scalar* value = member(object, name);
  // The marker cannot be mistaken for a value: encoded text is JSON, where a string would carry
  // quotes.
  return value == nullptr ? "<absent>" : encoded(*value);
}

std::string pairs_text(const std::vector<std::pair<std::int32_t, std::int64_t>>& pairs) {
  std::string out = "[";
  // Once something follows the opening bracket the size exceeds 1, and a comma is due. The pairs
  // (1, 0) and (2, 1) become [[1,0],[2,1]], without spaces, as the peer's encoded text has it.
  for (const auto& [id, count] : pairs) out += (out.size() > 1 ? "," : "") + ("[" + std::to_string(id) + "," + std::to_string(count) + "]");
  return out + "]";
}

std::string bounds_text(const std::vector<std::pair<std::int32_t, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (const auto& [id, bytes] : pairs) {
    std::string hex;
    // Two lowercase digits for each byte: "a" is 0x61 and gives "61". The bytes are read as
    // unsigned because a negative char would index outside the digit table.
    for (const unsigned char c : bytes) hex += std::string{kHex[c >> 4], kHex[c & 15]};
    out += (out.size() > 1 ? "," : "") + ("[" + std::to_string(id) + ",\"" + hex + "\"]");
  }
  return out + "]";
}

// The entries and manifests of the current snapshot as our readers give
// them, in the peer's JSON shapes.
std::pair<std::string, std::string> ours(const Table& table) {
  // The keys below are written in alphabetical order to match the peer's encoded objects; a new
  // key has to go in at its sorted place or the string comparison fails.
  std::string entries = "[";
  std::string manifests = "[";
  auto listed = manifest::current_manifests(table);
  EXPECT_TRUE(listed.ok()) << listed.error().display();
  for (const manifest::ManifestFile& row : *listed) {
    // The content is written as a literal 0, as is the PARQUET format in the entries below, so
    // this text fits only tables that hold plain appended Parquet data.
    manifests += std::string(manifests.size() > 1 ? "," : "") + R"({"added_data_files_count":)" +
                 std::to_string(*row.added_files_count) + R"(,"added_snapshot_id":)" +
                 std::to_string(row.added_snapshot_id) + R"(,"content":0,"deleted_data_files_count":)" +
                 std::to_string(*row.deleted_files_count) + R"(,"existing_data_files_count":)" +
                 std::to_string(*row.existing_files_count) + R"(,"length":)" + std::to_string(row.length) +
                 R"(,"partition_spec_id":)" + std::to_string(row.partition_spec_id) + R"(,"path":")" + row.path +
                 "\"}";
    auto handle = manifest::resolve_location(table, row.path);
    EXPECT_TRUE(handle.ok()) << handle.error().display();
    // A location that does not resolve is already reported as a failure; skipping it lets the
    // other manifests still be listed.
    if (!handle.ok()) continue;
    auto read = scan::read_manifest_entries(*handle);
    EXPECT_TRUE(read.ok()) << read.error().display();
    for (const manifest::ManifestEntry& entry : *read) {
      const manifest::DataFile& file = entry.data_file;
      // An entry without a sequence number of its own inherits the one of its manifest, and the
      // file sequence number and snapshot id fall back the same way. The text thus holds the
      // resolved values, which is what the peer reports.
      const std::int64_t sequence = entry.sequence_number.value_or(row.sequence_number);
      entries += std::string(entries.size() > 1 ? "," : "") + R"({"content":)" + std::to_string(file.content) +
                 R"(,"file_format":"PARQUET","file_path":")" + file.path + R"(","file_sequence_number":)" +
                 std::to_string(entry.file_sequence_number.value_or(row.sequence_number)) +
                 R"(,"file_size_in_bytes":)" + std::to_string(file.file_size_in_bytes) + R"(,"lower_bounds":)" +
                 bounds_text(file.metrics.lower_bounds) + R"(,"null_value_counts":)" +
                 pairs_text(file.metrics.null_value_counts) + R"(,"record_count":)" +
                 std::to_string(file.metrics.record_count) + R"(,"sequence_number":)" + std::to_string(sequence) +
                 R"(,"snapshot_id":)" + std::to_string(entry.snapshot_id.value_or(row.added_snapshot_id)) +
                 R"(,"status":)" + std::to_string(static_cast<int>(entry.status)) + R"(,"upper_bounds":)" +
                 bounds_text(file.metrics.upper_bounds) + R"(,"value_counts":)" +
                 pairs_text(file.metrics.value_counts) + "}";
    }
  }
  return {entries + "]", manifests + "]"};
}

TEST_F(IcebergAppendPeer, PyicebergReadsWhatWeAppend) {
  for (const FormatVersion version : {FormatVersion::V1, FormatVersion::V2, FormatVersion::V3}) {
    const std::string v = std::to_string(version_number(version));
    // Each version gets a folder of its own, so the three tables cannot pick up each other's
    // metadata.
    const stdfs::path at = root_ / ("v" + v);
    stdfs::create_directories(at);
    auto table = Table::create(folder(at), version, schema(), PartitionSpec());
    ASSERT_TRUE(table.ok()) << table.error().display();
    ASSERT_TRUE(table->append_reader(rows("[1, 2, 3]", R"(["a", null, "c"])")).ok());
    // Uses the handle the first append left behind, so this commit has to build on the state which
    // that one adopted.
    const Status appended = table->append_reader(rows("[4, 5]", R"(["d", "e"])"));
    ASSERT_TRUE(appended.ok()) << appended.error().display();
    // Read after both appends: the current snapshot must list the first append's manifest as well
    // as the second's.
    const auto [our_entries, our_manifests] = ours(*table);

    // The peer is given the path of the newest metadata document, not the table folder, as one
    // line of input, and answers with one line.
    const std::vector<std::string> lines = peer("table-scan", (at / "metadata" / table->document_name()).string() + "\n");
    ASSERT_EQ(lines.size(), 1u) << "v" << v;
    const Scalar read = decoded(lines.front());
    EXPECT_EQ(member_text(read, "rows"),
              R"([{"id":1,"name":"a"},{"id":2,"name":null},{"id":3,"name":"c"},{"id":4,"name":"d"},{"id":5,"name":"e"}])")
        << v;
    EXPECT_EQ(member_text(read, "list-format-version"), "\"" + v + "\"");
    EXPECT_EQ(member_text(read, "entries"), our_entries) << v;
    EXPECT_EQ(member_text(read, "manifests"), our_manifests) << v;
    // Both files, their row counts and their bounds as measured.
    EXPECT_NE(our_entries.find(R"("lower_bounds":[[1,"0100000000000000"],[2,"61"]],"null_value_counts":[[1,0],[2,1]],"record_count":3)"),
              std::string::npos) << our_entries;
    // The second file starts at id 4 and name "d" (64) and has no nulls, so its bounds cover its
    // own rows only.
    EXPECT_NE(our_entries.find(R"("lower_bounds":[[1,"0400000000000000"],[2,"64"]],"null_value_counts":[[1,0],[2,0]],"record_count":2)"),
              std::string::npos) << our_entries;
    const Scalar* summaries = member(read, "summaries");
    // Two appends make two snapshots. This is an assertion because the lines below index the
    // second summary.
    ASSERT_TRUE(summaries != nullptr && summaries->items() != nullptr && summaries->items()->size() == 2) << lines.front();
    // The totals run over the whole table and not the last append: 3 + 2 rows, and one data file
    // from each append.
    EXPECT_EQ(member_text((*summaries->items())[1], "total-records"), "\"5\"") << v;
    EXPECT_EQ(member_text((*summaries->items())[1], "total-data-files"), "\"2\"") << v;
  }
}

// Appends by name: the table created on the first write from the rows' own
// schema, then appended to, reads back in pyiceberg with every row.
TEST_F(IcebergAppendPeer, PyicebergReadsTablesWeAppendByName) {
  const Catalog catalog(folder(root_));
  auto sales = Namespaces::open_or_create(catalog.view(), "sales");
  ASSERT_TRUE(sales.ok()) << sales.error().display();
  // The short name is looked up inside the namespace, where the table does not exist yet, so this
  // call creates it from the schema of the rows.
  ASSERT_TRUE(Tables::append_named(sales->view(), "orders", rows("[1, 2, 3]", R"(["a", null, "c"])")).ok());
  // The dotted name from the catalog's root must lead to the same table. The handle of this later
  // call is kept because its document name is the newest one.
  auto table = Tables::append_named(catalog.view(), "sales.orders", rows("[4]", R"(["d"])"));
  ASSERT_TRUE(table.ok()) << table.error().display();
  const std::vector<std::string> lines =
      peer("table-scan", (root_ / "sales" / "orders" / "metadata" / table->document_name()).string() + "\n");
  ASSERT_EQ(lines.size(), 1u);
  const Scalar read = decoded(lines.front());
  // Rows 1 to 3 next to row 4 prove that the second call appended to the existing table and did
  // not start a new one.
  EXPECT_EQ(member_text(read, "rows"), R"([{"id":1,"name":"a"},{"id":2,"name":null},{"id":3,"name":"c"},{"id":4,"name":"d"}])");
  const auto [our_entries, our_manifests] = ours(*table);
  EXPECT_EQ(member_text(read, "entries"), our_entries);
  EXPECT_EQ(member_text(read, "manifests"), our_manifests);
}

}  // namespace
}  // namespace tessmar::iceberg::write_peer_test
