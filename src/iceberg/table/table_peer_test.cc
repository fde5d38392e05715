// Tables against pyiceberg: what we create and commit, its StaticTable reads
// back alike; what its SqlCatalog creates, we open and commit to.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "iceberg/peer_testing.h"
#include "iceberg/table/table.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::table_peer_test {
namespace {

namespace stdfs = std::filesystem;
using peer_testing::decoded;
using peer_testing::peer;

// Trades tables with a pyiceberg peer in both directions and compares what each side reads. One
// test creates tables here, with and without partition fields, and hands every document path to
// the peer; the other lets the peer's catalog make tables, opens them here, checks them against
// the peer's own description and commits to them. Paths go to the peer as lines of text and
// answers are matched to them by position, so the order of both lists has to agree. Each test
// works in its own temporary folder, which is removed when the test returns, so the peer has to be
// asked before that.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-table-peer-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern and returns a pointer into it, so the name is copied
    // into path_ before pattern goes out of scope.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // process from inside a destructor.
    stdfs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

iobase::IOBase folder(const std::string& path) {
  return *local::LocalFolder::from_local_url(*Url::from_path(path + "/"));
}

// Returns a pointer into object, valid while object lives. A scalar without fields and a missing
// name both give null.
const Scalar* member(const Scalar& object, std::string_view name) {
  if (object.fields() == nullptr) return nullptr;
  for (const auto& [key, value] : *object.fields()) {
    if (key.view() == name) return &value;
  }
  return nullptr;
}

Field column(std::string name, DataType dtype, bool nullable) { return Field(SmallString(name), std::move(dtype), nullable); }

Field schema() {
  Field inner("inner", *DataType::new_struct({column("x", DataType(DataTypeTag::Int64), true),
                                              column("y", DataType(DataTypeTag::Utf8String), true)}),
              true);
  // The order matters: the partition spec below names id, region and day by the source ids 1, 2
  // and 3.
  return Field("row", *DataType::new_struct({column("id", DataType(DataTypeTag::Int64), false),
                                             column("region", DataType(DataTypeTag::Utf8String), true),
                                             column("day", DataType(DataTypeTag::Date32), true), std::move(inner)}),
               false);
}

// Reads the table's current document name, so a call after a commit gives the new version's path
// and a call before it the old one.
std::string document_path(const std::string& root, const Table& table) {
  return (stdfs::path(root) / "metadata" / table.document_name()).string();
}

TEST(IcebergTablePeer, StaticTableReadsEveryDocumentWeWrite) {
  TempDir dir;
  std::vector<std::string> paths;
  int n = 0;
  for (const FormatVersion version : {FormatVersion::V1, FormatVersion::V2, FormatVersion::V3}) {
    for (const bool partitioned : {false, true}) {
      // Each combination gets a root of its own, t0 to t5, because the tables must not share a
      // metadata folder.
      const std::string root = dir.path() + "/t" + std::to_string(n++);
      PartitionSpec spec;
      if (partitioned) {
        spec = PartitionSpec(0, {PartitionField{"region", PartitionTransform{}, 2, 1000},
                                 PartitionField{"day_month", PartitionTransform{PartitionTransform::Kind::Month}, 3, 1001},
                                 PartitionField{"id_bucket", PartitionTransform{PartitionTransform::Kind::Bucket, 16}, 1,
                                                1002}});
      }
      auto created = Table::create(folder(root), version, schema(), spec);
      ASSERT_TRUE(created.ok()) << created.error().display();
      paths.push_back(document_path(root, *created));
      // The next version is gzip-compressed and carries properties.
      ASSERT_TRUE(created->update_properties({{"write.metadata.compression-codec", "gzip"}, {"owner", "us"}}, {}).ok());
      EXPECT_TRUE(created->document_name().ends_with(".gz.metadata.json")) << created->document_name();
      paths.push_back(document_path(root, *created));
    }
  }
  std::string input;
  for (const std::string& path : paths) input += path + "\n";
  const std::vector<std::string> answers = peer("table-same", input);
  // Stops here on a mismatch, since the loop below indexes answers by the position of the path.
  ASSERT_EQ(answers.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(answers[i], "equal") << paths[i];
}

TEST(IcebergTablePeer, SqlCatalogTablesOpenHereAndTakeOurCommit) {
  TempDir dir;
  const std::vector<std::string> tables = peer("table-catalog \"" + dir.path() + "\"");
  ASSERT_EQ(tables.size(), 2u);
  std::string committed;
  for (const std::string& line : tables) {
    const Scalar made = decoded(line);
    const std::string root(*member(made, "location")->as_text());
    auto outcome = Table::open(folder(root));
    ASSERT_TRUE(outcome.ok()) << outcome.error().display();
    // Index 0 holds an opened table; any other alternative would make the std::get<0> below throw.
    ASSERT_EQ(outcome->index(), 0u) << root;
    Table table = std::get<0>(std::move(*outcome));
    EXPECT_EQ(table.version(), static_cast<std::uint32_t>(*member(made, "version")->as_i64())) << root;
    EXPECT_EQ(static_cast<int>(table.metadata().format_version), *member(made, "format-version")->as_i64()) << root;
    const Scalar* properties = member(made, "properties");
    // Equal sizes plus the lookup of every key below show that neither side holds a property the
    // other lacks.
    ASSERT_EQ(table.metadata().properties.size(), properties->fields()->size()) << root;
    for (const auto& [key, value] : table.metadata().properties) {
      ASSERT_NE(member(*properties, key), nullptr) << key;
      EXPECT_EQ(member(*properties, key)->as_text(), value) << key;
    }

    ASSERT_TRUE(table.update_properties({{"tessmar", "yes"}}, {}).ok());
    // Taken after the commit, so the peer is given the document written here and not the one it
    // wrote itself.
    committed += document_path(root, table) + "\n";
  }
  EXPECT_EQ(peer("table-same", committed), (std::vector<std::string>{"equal", "equal"}));
  const std::vector<std::string> read = peer("table-properties", committed);
  ASSERT_EQ(read.size(), 2u);
  // The first table keeps the properties the peer gave it beside the new one; the second had none,
  // so the new one stands alone.
  EXPECT_EQ(read[0], R"({"changed": "once", "owner": "peer", "tessmar": "yes"})");
  EXPECT_EQ(read[1], R"({"tessmar": "yes"})");
}

}  // namespace
}  // namespace tessmar::iceberg::table_peer_test
