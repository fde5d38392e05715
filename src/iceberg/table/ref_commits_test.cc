// Reference moves and schema evolution committed through the commit loop,
// on tables in local folders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/schema_update.h"
#include "iceberg/table/table.h"
#include "json/document.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::ref_commits_test {
namespace {

namespace stdfs = std::filesystem;

// Owns one folder for the length of a test. The helpers take it by reference, because a copy would
// delete the folder when it is destroyed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X characters inside the buffer it is given, so the pattern is a mutable
    // local and path_ takes a copy of the result.
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-refs-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal instead of throwing it, since an
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  iobase::IOBase root() const { return *local::LocalFolder::from_local_url(*Url::from_path(path_ + "/")); }
  // No slash at the end, because document() appends "/metadata/..." to this location.
  std::string url() const { return "file://" + path_; }
  // Call it after written(): the iterator throws while the metadata folder does not exist. A set
  // makes two listings comparable, as the iteration order is unspecified.
  std::set<std::string> metadata_names() const {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(stdfs::path(path_) / "metadata")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

// Snapshots 3 <- 4 <- 5 <- 6 on "main", 3 tagged "keep".
std::string document(const std::string& location, const std::string& properties) {
  std::string snapshots;
  for (int id = 3; id <= 6; ++id) {
    // Snapshot 3 is the root, so it gets no comma and no parent. Snapshot 4 gets parent 3,
    // timestamp 4000 and sequence number 2; snapshot 6 ends at sequence number 4, the
    // last-sequence-number given below.
    snapshots += std::string(id > 3 ? "," : "") + R"({"snapshot-id":)" + std::to_string(id) +
                 (id > 3 ? R"(,"parent-snapshot-id":)" + std::to_string(id - 1) : std::string()) +
                 R"(,"timestamp-ms":)" + std::to_string(1000 * id) + R"(,"sequence-number":)" + std::to_string(id - 2) +
                 R"(,"manifest-list":")" + location + "/metadata/snap-" + std::to_string(id) +
                 R"(.avro","summary":{"operation":"append"},"schema-id":0})";
  }
  // The single column has id 1 and last-column-id is 1, so the first column a test adds is
  // expected to get id 2.
  return R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":")" + location +
         R"(","last-updated-ms":7000,"last-column-id":1,"last-sequence-number":4,"schemas":[{"type":"struct",)"
         R"("schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,)"
         R"("partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
         R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,"properties":)" +
         properties + R"(,"current-snapshot-id":6,"snapshots":[)" + snapshots +
         R"(],"refs":{"main":{"snapshot-id":6,"type":"branch"},"keep":{"snapshot-id":3,"type":"tag"}}})";
}

Table written(const TempDir& dir, const std::string& properties = "{}") {
  auto value = json::decode_with_limits(document(dir.url(), properties), codec::DecodeLimits{});
  // EXPECT rather than ASSERT, because the fatal macros return without a value and work only in
  // void functions.
  EXPECT_TRUE(value.ok());
  auto md = TableMetadata::from_json(*value);
  EXPECT_TRUE(md.ok()) << md.error().display();
  // Built as version 0 without a document name; the write that follows stores it as version 1,
  // from which the tests count their commits.
  Table table(dir.root(), std::move(*md), 0, "");
  const Status status = table.write_metadata_document();
  EXPECT_TRUE(status.ok()) << status.error().display();
  return table;
}

// Reads the table back from the folder, so a check on the result covers what was stored and not
// what a writer holds in memory. Alternative 0 of the outcome is the opened table.
Table reopened(const TempDir& dir) {
  auto outcome = Table::open(dir.root());
  EXPECT_TRUE(outcome.ok() && outcome->index() == 0);
  return std::get<0>(std::move(*outcome));
}

std::string property(const TableMetadata& md, std::string_view key) {
  for (const auto& [k, v] : md.properties) {
    if (k == key) return v;
  }
  return "<absent>";
}


Field numbered(std::string name, DataTypeTag tag, bool nullable, std::int32_t id) {
  Field f{SmallString(name), DataType(tag), nullable};
  f.set_parquet_field_id(id);
  return f;
}

// Joins type and snapshot, as in "branch@5", so that one comparison checks both.
std::string ref_target(const TableMetadata& md, std::string_view name) {
  for (const auto& [held, reference] : md.refs) {
    if (held == name) return reference.type + "@" + std::to_string(reference.snapshot_id);
  }
  return "<absent>";
}

TEST(IcebergTableRefCommits, RefChangesCommitOneVersionEach) {
  TempDir dir;
  Table table = written(dir);
  ASSERT_TRUE(table.create_ref("dev", 3, "branch").ok());
  // Allowed because 5 descends from 3 through 4.
  ASSERT_TRUE(table.fast_forward("dev", 5).ok());
  ASSERT_TRUE(table.remove_ref("keep").ok());
  const Table stored = reopened(dir);
  // Version 1 from written() plus one for each of the three changes.
  EXPECT_EQ(stored.version(), 4u);
  EXPECT_EQ(ref_target(stored.metadata(), "dev"), "branch@5");
  EXPECT_EQ(ref_target(stored.metadata(), "keep"), "<absent>");
  EXPECT_EQ(ref_target(stored.metadata(), "main"), "branch@6");
}

TEST(IcebergTableRefCommits, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::function<Status(Table&)> call;
    const char* expected;
  };
  // Branches and tags share one set of names, so a branch cannot take the name of the tag "keep".
  // Moving "main" from 6 to 4 fails because 4 is an ancestor of 6, not a descendant.
  const std::vector<Case> cases = {
      {"a taken name", [](Table& t) { return t.create_ref("keep", 4, "branch"); }, R"(expected no ref named "keep", got a "tag")"},
      {"an absent name", [](Table& t) { return t.remove_ref("gone"); },
       "expected a branch or tag this table has, got gone; it has [keep, main]"},
      {"a tag moved", [](Table& t) { return t.fast_forward("keep", 4); }, R"(expected a branch named "keep", got a "tag")"},
      {"backwards", [](Table& t) { return t.fast_forward("main", 4); }, "expected 4 to descend from 6"},
      {"an unknown snapshot", [](Table& t) { return t.create_ref("x", 99, "tag"); }, "Cannot set 'x'"},
  };
  // Each case gets its own folder and table, so one case cannot change what the next one starts
  // from.
  for (const Case& c : cases) {
    TempDir dir;
    Table table = written(dir);
    const std::set<std::string> names = dir.metadata_names();
    const Status status = c.call(table);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_NE(status.error().display().find(c.expected), std::string::npos) << status.error().display();
    EXPECT_EQ(dir.metadata_names(), names) << c.what;
    EXPECT_EQ(table.version(), 1u) << c.what;
  }
}

TEST(IcebergTableRefCommits, ChangesAreAppliedAgainOnTheAdoptedVersion) {
  TempDir dir;
  // A minimum wait of 0 keeps the retries after a lost race from slowing the test.
  Table first = written(dir, R"({"commit.retry.min-wait-ms":"0"})");
  // Opened before any further commit, so both writers start from version 1 and the later commits
  // of "second" leave "first" behind.
  Table second = reopened(dir);
  ASSERT_TRUE(second.create_ref("theirs", 4, "tag").ok());
  ASSERT_TRUE(second.update_properties({{"theirs", "1"}}, {}).ok());
  // "first" still holds version 1 while versions 2 and 3 are stored. Its change has to be applied
  // to version 3 and lands as version 4, with both changes of the other writer kept.
  ASSERT_TRUE(first.create_ref("ours", 5, "tag").ok());
  // "id" carries its field id and keeps it. "extra" has none and is given the next one, 2, which
  // the last_column_id check below confirms.
  const Field evolved("row",
                       *DataType::new_struct({numbered("id", DataTypeTag::Int64, false, 1),
                                              Field(SmallString("extra"), DataType(DataTypeTag::Utf8String), true)}),
                       false);
  Result<std::int32_t> id = first.evolve_schema(evolved);
  ASSERT_TRUE(id.ok()) << id.error().display();
  EXPECT_EQ(*id, 1);
  const Table stored = reopened(dir);
  EXPECT_EQ(stored.version(), 5u);
  EXPECT_EQ(ref_target(stored.metadata(), "theirs"), "tag@4");
  EXPECT_EQ(ref_target(stored.metadata(), "ours"), "tag@5");
  EXPECT_EQ(property(stored.metadata(), "theirs"), "1");
  EXPECT_EQ(stored.metadata().current_schema_id, 1);
  EXPECT_EQ(stored.metadata().last_column_id, 2);

  // The name test runs on the adopted version: a name the other writer
  // took meanwhile fails, and the table is back at its start.
  Table late = reopened(dir);
  ASSERT_TRUE(first.create_ref("both", 4, "tag").ok());
  // "late" holds version 5, where the name is still free, so this refusal can come only from
  // testing the name again on version 6.
  const Status refused = late.create_ref("both", 5, "branch");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find(R"(expected no ref named "both")"), std::string::npos);
  EXPECT_EQ(late.version(), 5u);
}

TEST(IcebergTableRefCommits, TheLastVersionIsRefused) {
  TempDir dir;
  Table written_table = written(dir);
  // The same metadata is presented as version 4294967295, the largest 32-bit value, so that a
  // commit has no next number to take.
  Table table(dir.root(), written_table.metadata(), UINT32_MAX, written_table.document_name());
  const std::set<std::string> names = dir.metadata_names();
  const Status status = table.create_ref("x", 4, "tag");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().display().find("cannot commit metadata after version 4294967295: the version overflows u32"),
            std::string::npos);
  EXPECT_EQ(dir.metadata_names(), names);
}

// "name=id" of the current schema's columns, in order.
std::string columns(const TableMetadata& md) {
  auto schema = md.current_schema();
  if (!schema.ok()) return "<no schema>";
  std::string out;
  for (const Field& child : (*schema)->dtype().children_copy()) {
    // A column whose id is missing or unreadable shows as "?", which keeps it apart from a
    // numbered one in the comparison.
    auto id = child.parquet_field_id();
    out += (out.empty() ? "" : " ") + std::string(child.name()) + "=" +
           (id.ok() && id->has_value() ? std::to_string(**id) : std::string("?"));
  }
  return out;
}

TEST(IcebergTableRefCommits, SchemaUpdatesPlayAgainOnTheAdoptedVersion) {
  TempDir dir;
  Table first = written(dir, R"({"commit.retry.min-wait-ms":"0"})");
  Table second = reopened(dir);
  SchemaUpdate theirs = SchemaUpdate::recording();
  theirs.add_column("", Field(SmallString("b"), DataType(DataTypeTag::Utf8String), true));
  ASSERT_TRUE(second.update_schema(theirs).ok());
  // Recorded without a table, so no column id is settled yet. On version 1 "c" would get id 2, but
  // "b" took that in version 2, so playing the update again gives "c" id 3.
  SchemaUpdate ours = SchemaUpdate::recording();
  ours.add_column("", Field(SmallString("c"), DataType(DataTypeTag::Int64), true));
  const Status added = first.update_schema(ours);
  ASSERT_TRUE(added.ok()) << added.error().display();
  EXPECT_EQ(columns(reopened(dir).metadata()), "id=1 b=2 c=3");
  EXPECT_EQ(first.metadata().last_column_id, 3);

  // A rename of a column another writer dropped meanwhile fails on the
  // adopted version, and the table is back at its start.
  Table late = reopened(dir);
  SchemaUpdate drop = SchemaUpdate::recording();
  drop.drop_column("b");
  // Stores version 4 while "late" stays at version 3, where "b" still exists and the rename would
  // have passed.
  ASSERT_TRUE(first.update_schema(drop).ok());
  SchemaUpdate rename = SchemaUpdate::recording();
  rename.rename_column("b", "bb");
  const Status refused = late.update_schema(rename);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find(R"(expected a column "b")"), std::string::npos) << refused.error().display();
  EXPECT_EQ(late.version(), 3u);
  EXPECT_EQ(columns(late.metadata()), "id=1 b=2 c=3");
}

TEST(IcebergTableRefCommits, AnEmptySchemaUpdateReadsNothing) {
  TempDir dir;
  // "many" is not a number, so an update that gets as far as reading the retry setting fails. The
  // empty update succeeds on the same table, which shows that it returns earlier.
  Table table = written(dir, R"({"commit.retry.num-retries":"many"})");
  const std::set<std::string> names = dir.metadata_names();
  EXPECT_TRUE(table.update_schema(SchemaUpdate::recording()).ok());
  EXPECT_EQ(dir.metadata_names(), names);
  SchemaUpdate one = SchemaUpdate::recording();
  one.make_nullable("id");
  EXPECT_FALSE(table.update_schema(one).ok());
  EXPECT_EQ(dir.metadata_names(), names);
}

}  // namespace
}  // namespace tessmar::iceberg::ref_commits_test
