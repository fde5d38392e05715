// Property updates, snapshot expiry and the option readout of tables on
// local folders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/decode_limits.h"
#include "iceberg/table/table.h"
#include "json/document.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::updates_test {
namespace {

namespace stdfs = std::filesystem;

// Runs property updates, snapshot expiry and the option readout against real tables in a temporary
// folder. A test stores version 1 from a generated metadata document, calls the table, then mostly
// opens the folder a second time, so that it checks what reached storage and not only the handle's
// memory. The file names in the metadata folder, captured before a call, show that a refused or
// empty edit stored nothing. Two handles on one folder stand for two writers: the one that commits
// second starts from stale metadata. The TempDir has to outlive the tables on it, so it is
// declared first in each test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-updates-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer it is given, so the pattern must be a writable
    // string; the result points into that buffer and is copied into path_ before the buffer goes
    // away.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // With an error_code the removal reports failure instead of throwing; an exception leaving a
    // destructor would end the whole test process.
    stdfs::remove_all(path_, ignored);
  }
  // Each call makes a new handle on the same folder, which lets written and reopened give
  // independent tables over one storage.
  iobase::IOBase root() const { return *local::LocalFolder::from_local_url(*Url::from_path(path_ + "/")); }
  std::string url() const { return "file://" + path_; }
  // A set, because directory iteration has no fixed order and the tests compare two listings for
  // equality. Call it only once a document is stored: the iterator throws when the metadata folder
  // does not exist.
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
  // Times and sequence numbers follow from the id: snapshot 5 gets parent 4, timestamp 5000 and
  // sequence number 3. Snapshot 3 starts the chain, so it has neither a leading comma nor a
  // parent.
  for (int id = 3; id <= 6; ++id) {
    snapshots += std::string(id > 3 ? "," : "") + R"({"snapshot-id":)" + std::to_string(id) +
                 (id > 3 ? R"(,"parent-snapshot-id":)" + std::to_string(id - 1) : std::string()) +
                 R"(,"timestamp-ms":)" + std::to_string(1000 * id) + R"(,"sequence-number":)" + std::to_string(id - 2) +
                 R"(,"manifest-list":")" + location + "/metadata/snap-" + std::to_string(id) +
                 R"(.avro","summary":{"operation":"append"},"schema-id":0})";
  }
  // The fixed fields must agree with the loop above: last-sequence-number 4 is that of snapshot 6
  // (6 - 2), last-updated-ms 7000 lies after its timestamp 6000, and current-snapshot-id names the
  // same snapshot as the main ref.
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
  EXPECT_TRUE(value.ok());
  auto md = TableMetadata::from_json(*value);
  EXPECT_TRUE(md.ok()) << md.error().display();
  // The handle starts at 0 with no document name; storing the document brings it to version 1, the
  // number the tests count from.
  Table table(dir.root(), std::move(*md), 0, "");
  const Status status = table.write_metadata_document();
  EXPECT_TRUE(status.ok()) << status.error().display();
  return table;
}

Table reopened(const TempDir& dir) {
  auto outcome = Table::open(dir.root());
  EXPECT_TRUE(outcome.ok() && outcome->index() == 0);
  // Index 0 of the variant is the opened table; std::get would throw if open had answered with
  // another alternative.
  return std::get<0>(std::move(*outcome));
}

std::string property(const TableMetadata& md, std::string_view key) {
  for (const auto& [k, v] : md.properties) {
    if (k == key) return v;
  }
  // A marker instead of an empty string, so that a missing key and a key stored with an empty
  // value stay apart.
  return "<absent>";
}

TEST(IcebergTableUpdates, PropertyUpdatesCommitOneVersion) {
  TempDir dir;
  Table table = written(dir, R"({"gone":"x","kept":"y"})");
  // The pairs apply in order and the removals after them: "a" ends as "2", "both" is set and then
  // removed again, and "gone" leaves the stored properties. It is all one commit, so the version
  // moves from 1 to 2 only.
  ASSERT_TRUE(table.update_properties({{"a", "1"}, {"a", "2"}, {"both", "v"}, {"empty", ""}}, {"both", "gone"}).ok());
  EXPECT_EQ(table.version(), 2u);
  const Table stored = reopened(dir);
  EXPECT_EQ(stored.version(), 2u);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"a", "2"}, {"both", "<absent>"}, {"empty", ""}, {"gone", "<absent>"}, {"kept", "y"}}) {
    EXPECT_EQ(property(stored.metadata(), key), value) << key;
  }
  // A call that changes nothing still writes a version, stamped anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(table.update_properties({}, {"never-there"}).ok());
  EXPECT_EQ(table.version(), 3u);
  // stored is a separate handle and still holds version 2. The stamps count milliseconds, so
  // without the pause above both commits could carry the same one and this strict comparison would
  // fail.
  EXPECT_GT(table.metadata().last_updated_ms, stored.metadata().last_updated_ms);
}

TEST(IcebergTableUpdates, ARefusedEditWritesNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<std::string> removals;
    const char* expected;
    const char* properties = "{}";
  };
  // The valid pair in the first case must not survive the bad one after it: edits go to a copy of
  // the metadata, and the error leaves before that copy is committed. The malformed retry setting
  // fails earlier still, when the retry policy is read.
  const std::vector<Case> cases = {
      {"an empty key after a valid pair", {{"ok", "1"}, {"", "v"}}, {}, "expected a non-empty property key, got \"\""},
      {"a reserved key", {{"format-version", "3"}}, {}, "should not contain reserved properties, but got: [format-version]"},
      {"a reserved removal", {}, {"uuid"}, "Table properties to remove contain reserved properties: [uuid]"},
      {"a malformed retry setting", {{"ok", "1"}}, {}, R"(invalid metadata value for "commit.retry.num-retries")",
       R"({"commit.retry.num-retries":"many"})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Table table = written(dir, c.properties);
    const TableMetadata before = table.metadata();
    const std::set<std::string> names = dir.metadata_names();
    const Status status = table.update_properties(c.updates, c.removals);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_NE(status.error().display().find(c.expected), std::string::npos) << status.error().display();
    EXPECT_EQ(dir.metadata_names(), names) << c.what;
    EXPECT_EQ(table.version(), 1u) << c.what;
    EXPECT_TRUE(TableMetadata::same_content(table.metadata(), before)) << c.what;
  }
}

TEST(IcebergTableUpdates, AnotherWritersPropertiesSurvive) {
  TempDir dir;
  Table first = written(dir);
  // Both handles stand at version 1 here. The second commits version 2, so the first has to adopt
  // that and apply its own edit on top, giving version 3 with its value for the shared key.
  Table second = reopened(dir);
  ASSERT_TRUE(second.update_properties({{"theirs", "1"}, {"shared", "theirs"}}, {}).ok());
  ASSERT_TRUE(first.update_properties({{"ours", "1"}, {"shared", "ours"}}, {}).ok());
  const Table stored = reopened(dir);
  EXPECT_EQ(stored.version(), 3u);
  EXPECT_EQ(property(stored.metadata(), "theirs"), "1");
  EXPECT_EQ(property(stored.metadata(), "ours"), "1");
  EXPECT_EQ(property(stored.metadata(), "shared"), "ours");
}

TEST(IcebergTableUpdates, OptionsReadTheExplicitValuesThenTheProperties) {
  TempDir dir;
  Table table = written(dir, R"({"read.parallelism":"3","write.format.default":"orc"})");
  IcebergOptions explicit_options;
  explicit_options.read_parallelism = 5;
  table.set_explicit_options(explicit_options);
  const auto found = table.options();
  ASSERT_TRUE(found.ok()) << found.error().display();
  // The explicit 5 wins over the property's 3, the format comes from the property as no explicit
  // one is set, and the retry count, given in neither place, stays empty.
  EXPECT_EQ(found->read_parallelism, 5u);
  EXPECT_TRUE(found->data_mime_type->is(KnownMime::Orc));
  EXPECT_FALSE(found->commit_retries.has_value());

  // The update accepts the value because a commit resolves only the retry settings; the full
  // readout is what parses it and fails as a whole.
  ASSERT_TRUE(table.update_properties({{"write.parallelism", "0"}}, {}).ok());
  const auto broken = table.options();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().display(),
            R"(invalid metadata value for "write.parallelism": expected a positive writer-thread count, got "0")");
}

TEST(IcebergTableUpdates, SnapshotExpiry) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> older_than_ms;
    std::optional<std::uint64_t> retain_last;
    std::vector<std::int64_t> snapshot_ids;
    std::vector<std::int64_t> removed;  // and a version written unless empty
    const char* error = nullptr;
    const char* properties = "{}";
  };
  // The snapshots are stamped 3000 to 6000, so a limit of 999999 makes them all old enough and 0
  // none of them. Ids 4 and 5 can go although they link 6 to 3, while the unknown 99 is passed
  // over without an error.
  const std::vector<Case> cases = {
      {"explicit ids come back ascending", 0, std::nullopt, {5, 4, 99}, {4, 5}},
      {"by age, the head and the tag kept", 999999, 1, {}, {4, 5}},
      {"nothing old enough", 0, std::nullopt, {}, {}},
      {"an unknown id alone", 0, std::nullopt, {99}, {}},
      {"the current snapshot", 0, std::nullopt, {6}, {}, "cannot expire current snapshot 6"},
      {"a tagged snapshot", 0, std::nullopt, {3}, {}, "cannot expire snapshot 3; retained refs [keep] still name it"},
      {"retain_last 0", 999999, 0, {}, {}, "expected retain_last to be at least 1, got 0"},
      {"gc disabled", 0, std::nullopt, {}, {}, "Cannot expire snapshots: gc.enabled is false",
       R"({"gc.enabled":"false"})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Table table = written(dir, c.properties);
    const std::set<std::string> names = dir.metadata_names();
    const auto removed = table.expire_snapshots(c.older_than_ms, c.retain_last, c.snapshot_ids);
    if (c.error) {
      ASSERT_FALSE(removed.ok()) << c.what;
      EXPECT_NE(removed.error().display().find(c.error), std::string::npos) << removed.error().display();
      EXPECT_EQ(dir.metadata_names(), names) << c.what;
      continue;
    }
    ASSERT_TRUE(removed.ok()) << c.what << ": " << removed.error().display();
    EXPECT_EQ(*removed, c.removed) << c.what;
    const Table stored = reopened(dir);
    // An empty result returns after the dry run, before the commit loop, so the table stays at
    // version 1.
    EXPECT_EQ(stored.version(), c.removed.empty() ? 1u : 2u) << c.what;
    if (c.removed.empty()) {
      EXPECT_EQ(dir.metadata_names(), names) << c.what;
      continue;
    }
    std::vector<std::int64_t> left;
    for (const Snapshot& snapshot : stored.metadata().snapshots) left.push_back(snapshot.snapshot_id);
    std::sort(left.begin(), left.end());
    // This holds for each case that removes something, since all of them remove 4 and 5. A case
    // with another removed list needs its own expectation here.
    EXPECT_EQ(left, (std::vector<std::int64_t>{3, 6})) << c.what;
  }
}

TEST(IcebergTableUpdates, ExpiryRerunsOnTheNewerMetadata) {
  TempDir dir;
  Table first = written(dir);
  Table second = reopened(dir);
  ASSERT_TRUE(second.expire_snapshots(0, std::nullopt, {4}).ok());
  // Our dry run still sees 4 and 5; the commit adopts the newer version and
  // answers for what that run removed.
  const auto removed = first.expire_snapshots(0, std::nullopt, {4, 5});
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  // Snapshot 4 is already gone from version 2, so there it counts as an unknown id and is left out
  // of the answer.
  EXPECT_EQ(*removed, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(first.version(), 3u);
}

}  // namespace
}  // namespace tessmar::iceberg::updates_test
