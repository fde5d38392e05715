/*
 * Runs `expire_snapshots` on small tables built from JSON text, under a fixed clock, and compares
 * the ids it returns and the metadata it leaves. `chain` and `main_at` supply the snapshots and
 * references, `table` turns them into metadata through the real document reader, and `outcome`
 * folds a list of ids or an error into one text. A table of cases covers the choice of snapshots.
 * Two further tests look at references and at statistics, which the returned ids do not show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "iceberg/schema_json.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace snapshot_expiry_test {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
// With the time fixed, ages are exact to the millisecond and the stamped update time can be
// compared for equality.
const metadata::Clock kClock = [] { return kNow; };

struct Snap {
  std::int64_t id;
  std::optional<std::int64_t> parent;
  std::int64_t age_days;  // before kNow; negative for the minutes of clock skew below
};

// An age of 2 gives a time two days before `kNow`; an age of -2 gives one 120,000 ms after it.
std::int64_t timestamp(const Snap& s) { return s.age_days >= 0 ? kNow - s.age_days * kDay : kNow + s.age_days * 60'000; }

// A version-2 table of the snapshots (stored in the order given), its refs
// (a JSON object text; "main" must name the current snapshot) and properties.
TableMetadata table(const std::vector<Snap>& snaps, std::optional<std::int64_t> current, std::string_view refs,
                    std::string_view properties = "{}", std::string_view more = "") {
  // The document was last updated at `kNow - 1`, so a rebuild stamped with `kNow` is
  // distinguishable from an untouched table.
  std::string text =
      R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"s3://b/t",)"
      R"("last-updated-ms":)" + std::to_string(kNow - 1) +
      R"(,"last-column-id":1,"schemas":[{"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],)"
      R"("current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
      R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,"snapshot-log":[],"metadata-log":[],)"
      R"("properties":)" + std::string(properties) + R"(,"refs":)" + std::string(refs) +
      R"(,"last-sequence-number":)" + std::to_string(snaps.size()) + R"(,"snapshots":[)";
  // Sequence numbers follow the position in the list, not the id, so the last one equals the
  // "last-sequence-number" written above in any order of ids.
  for (std::size_t i = 0; i < snaps.size(); ++i) {
    const Snap& s = snaps[i];
    text += std::string(i ? "," : "") + R"({"snapshot-id":)" + std::to_string(s.id) +
            (s.parent ? R"(,"parent-snapshot-id":)" + std::to_string(*s.parent) : std::string()) +
            R"(,"sequence-number":)" + std::to_string(i + 1) + R"(,"timestamp-ms":)" + std::to_string(timestamp(s)) +
            R"(,"manifest-list":"s3://b/t/)" + std::to_string(s.id) + R"(.avro","summary":{"operation":"append"}})";
  }
  text += "]";
  if (current) text += R"(,"current-snapshot-id":)" + std::to_string(*current);
  text += std::string(more) + "}";
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << text;
  auto md = TableMetadata::from_document(*value);
  EXPECT_TRUE(md.ok()) << (md.ok() ? "" : md.error().display()) << "\n" << text;
  // A broken fixture is recorded as a failure but still returns an empty table, because the fatal
  // gtest assertions cannot be used in a function that returns a value.
  return md.ok() ? *md : TableMetadata{};
}

std::string text_of(const TableMetadata& md) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(*TableMetadata::to_json(md), out).ok());
  return out;
}

std::string ids_text(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out + "]";
}

// Only the prefix of this library's own iceberg errors is cut. An error passed on from the table
// model keeps its full text, as the case with "False" for gc.enabled expects.
std::string outcome(const Result<std::vector<std::int64_t>>& result) {
  if (result.ok()) return ids_text(*result);
  const std::string display = result.error().display();
  const std::string prefix = "invalid iceberg data at byte 0: ";
  return display.starts_with(prefix) ? display.substr(prefix.size()) : display;
}

// Ids run from the root, 1, to the newest, `count`, each one day younger than its parent.
// `chain(5, 6)` gives ages of 10, 9, 8, 7 and 6 days for ids 1 to 5.
std::vector<Snap> chain(std::int64_t count, std::int64_t age_days) {
  std::vector<Snap> out;
  for (std::int64_t id = 1; id <= count; ++id) {
    out.push_back({id, id > 1 ? std::optional<std::int64_t>(id - 1) : std::nullopt, age_days + count - id});
  }
  return out;
}

// `more` is pasted directly after the main entry, so it must begin with a comma.
std::string main_at(std::int64_t id, std::string_view more = "") {
  return R"({"main":{"snapshot-id":)" + std::to_string(id) + R"(,"type":"branch"})" + std::string(more) + "}";
}

// `expected` is the text `outcome` gives: a bracketed list of ids, or the error message.
struct Case {
  std::string name;
  TableMetadata metadata;
  std::optional<std::int64_t> older_than_ms;
  std::optional<std::uint64_t> retain_last;
  std::vector<std::int64_t> snapshot_ids;
  std::string expected;
};

TEST(IcebergSnapshotExpiry, RetentionRulesChooseWhatGoes) {
  // Snapshot 2 is older than its own parent. The walk from 3 must pass it and still reach 1, which
  // is one day old and stays.
  const std::vector<Snap> skewed = {{1, {}, 1}, {2, 1, 10}, {3, 2, 0}};
  // Two separate histories: 4 to 3 under main, and 2 to 1 under a tag. The tag holds 2 despite its
  // 12 days, but not its parent 1.
  const std::vector<Snap> tagged = {{1, {}, 20}, {2, 1, 12}, {3, {}, 1}, {4, 3, 0}};
  // Two cases worked through: a branch that keeps 10 of `chain(12, 6)` holds ids 12 down to 3, so
  // 1 and 2 go although `retain_last` is 1. With `chain(4, 1)` and a cutoff one millisecond before
  // three days ago, id 2, exactly three days old, stays and only id 1 goes.
  const Case cases[] = {
      {"defaults keep the head of an old branch", table(chain(5, 6), 5, main_at(5)), {}, {}, {}, "[1,2,3,4]"},
      {"retain_last keeps the newest", table(chain(5, 6), 5, main_at(5)), {}, 3, {}, "[1,2]"},
      {"a property of 0 keeps none by count",
       table(chain(3, 6), 3, main_at(3), R"({"history.expire.min-snapshots-to-keep":"0"})"), {}, {}, {}, "[1,2]"},
      {"older_than_ms replaces the age", table(chain(4, 1), 4, main_at(4)), kNow - 3 * kDay - 1, {}, {}, "[1]"},
      {"the walk goes past an expired ancestor", table(skewed, 3, main_at(3)), {}, {}, {}, "[2]"},
      {"a branch's own count wins over retain_last",
       table(chain(12, 6), 12, main_at(12, R"(,"dev":{"snapshot-id":12,"type":"branch","min-snapshots-to-keep":10})")),
       {}, 1, {}, "[1,2]"},
      {"a branch's own age wins over older_than_ms",
       table(chain(4, 1), 2, R"({"main":{"snapshot-id":2,"type":"branch"},"b":{"snapshot-id":4,"type":"branch",)"
                             R"("max-snapshot-age-ms":216000000}})"),
       kNow, {}, {}, "[1]"},
      {"a tag keeps its own snapshot only",
       table(tagged, 4, main_at(4, R"(,"t":{"snapshot-id":2,"type":"tag"})")), {}, {}, {}, "[1]"},
      {"an unreferenced snapshot goes once old",
       table({{1, {}, 3}, {2, {}, 9}, {3, {}, 0}}, 3, main_at(3)), {}, {}, {}, "[2]"},
      {"an aged tag goes with its snapshot",
       table(chain(3, 6), 3, main_at(3, R"(,"release":{"snapshot-id":1,"type":"tag","max-ref-age-ms":86400000})")),
       {}, 2, {}, "[1]"},
      {"main never ages out",
       table(chain(2, 6), 2, R"({"main":{"snapshot-id":2,"type":"branch","max-ref-age-ms":1}})"), {}, {}, {}, "[1]"},
      {"explicit ids join, unknown ones are ignored", table(chain(3, 0), 3, main_at(3)), {}, {}, {1, 77}, "[1]"},
      {"the answer is ascending", table({{9, {}, 9}, {3, {}, 8}, {5, {}, 7}, {1, {}, 0}}, 1, main_at(1)), {}, {}, {}, "[3,5,9]"},
      {"no snapshots, nothing to do", table({}, {}, "{}"), {}, {}, {}, "[]"},
      {"gc off refuses explicit ids too",
       table(chain(3, 0), 3, main_at(3), R"({"gc.enabled":"false"})"), {}, {}, {1},
       "Cannot expire snapshots: gc.enabled is false"},
      {"the gc switch is read exactly", table(chain(3, 0), 3, main_at(3), R"({"gc.enabled":"False"})"), {}, {}, {},
       "Iceberg error: DataInvalid => Invalid value for gc.enabled: \"False\""},
      {"an unneeded bad property is never read",
       table(chain(3, 6), 3, main_at(3), R"({"history.expire.max-snapshot-age-ms":"soon"})"), kNow, 1, {}, "[1,2]"},
      {"retain_last 0 comes before any snapshot", table(chain(3, 0), 3, main_at(3)), {}, 0, {3},
       "expected retain_last to be at least 1, got 0"},
      {"the current snapshot is protected", table(chain(3, 0), 3, main_at(3)), {}, {}, {3},
       "cannot expire current snapshot 3"},
  };
  for (const Case& c : cases) {
    // The call edits its table in place, so it works on a copy and the case keeps the state from
    // before.
    TableMetadata md = c.metadata;
    const auto expired = md.expire_snapshots(c.older_than_ms, c.retain_last, c.snapshot_ids, kClock);
    EXPECT_EQ(outcome(expired), c.expected) << c.name;
    // An error or an empty answer must leave the whole encoded document the same, including its
    // update time.
    if (!expired.ok() || expired->empty()) {
      EXPECT_EQ(text_of(md), text_of(c.metadata)) << c.name;
      continue;
    }
    for (const Snapshot& snapshot : md.snapshots) {
      EXPECT_FALSE(std::binary_search(expired->begin(), expired->end(), snapshot.snapshot_id)) << c.name;
    }
    // Together with the loop above, the sum shows that exactly the reported snapshots went: none
    // reported twice, none lost without a report.
    EXPECT_EQ(md.snapshots.size() + expired->size(), c.metadata.snapshots.size()) << c.name;
    EXPECT_EQ(md.last_updated_ms, kNow) << c.name;
    EXPECT_EQ(md.current_snapshot_id, c.metadata.current_snapshot_id) << c.name;
  }
}

// Snapshot 1 is eight days old, beyond the one-day limit of "release", so tag and snapshot go
// together. Snapshot 2 is seven days old but stays, because "keep" sets no limit and still names
// it.
TEST(IcebergSnapshotExpiry, RefsAgeOutAndRetainedRefsProtectTheirSnapshots) {
  TableMetadata md = table(chain(3, 6), 3, main_at(3, R"(,"release":{"snapshot-id":1,"type":"tag","max-ref-age-ms":86400000},)"
                                                      R"("keep":{"snapshot-id":2,"type":"tag"})"));
  auto expired = md.expire_snapshots({}, {}, {}, kClock);
  ASSERT_TRUE(expired.ok()) << expired.error().display();
  EXPECT_EQ(ids_text(*expired), "[1]");
  ASSERT_EQ(md.refs.size(), 2u);
  EXPECT_EQ(md.refs[0].first, "keep");
  EXPECT_EQ(md.refs[1].first, "main");

  // The head of a tag and a branch, listed in stored order.
  TableMetadata shared = table(chain(3, 0), 3, main_at(3, R"(,"dev":{"snapshot-id":2,"type":"branch"},)"
                                                          R"("release-1":{"snapshot-id":2,"type":"tag"})"));
  // The swap puts the references out of name order, so the expected message can only come from
  // their stored order.
  std::swap(shared.refs[0], shared.refs[2]);
  ASSERT_EQ(shared.refs[0].first, "release-1");
  const std::int64_t two[] = {2};
  EXPECT_EQ(outcome(shared.expire_snapshots({}, {}, two, kClock)),
            "cannot expire snapshot 2; retained refs [release-1, dev] still name it");
}

// Statistics exist for snapshots 1 and 3, while 1 and 2 expire. The entries of 1 must go, those of
// 3 must stay, and 2 has none to remove, which must not make the call fail.
TEST(IcebergSnapshotExpiry, StatisticsOfExpiredSnapshotsGo) {
  const std::string statistics =
      R"(,"statistics":[{"snapshot-id":1,"statistics-path":"s3://b/t/1.stats","file-size-in-bytes":10,)"
      R"("file-footer-size-in-bytes":2,"blob-metadata":[]},{"snapshot-id":3,"statistics-path":"s3://b/t/3.stats",)"
      R"("file-size-in-bytes":10,"file-footer-size-in-bytes":2,"blob-metadata":[]}],)"
      R"("partition-statistics":[{"snapshot-id":1,"statistics-path":"s3://b/t/1.pstats","file-size-in-bytes":10},)"
      R"({"snapshot-id":3,"statistics-path":"s3://b/t/3.pstats","file-size-in-bytes":10}])";
  TableMetadata md = table(chain(3, 6), 3, main_at(3), "{}", statistics);
  ASSERT_EQ(md.statistics.size(), 2u);
  auto expired = md.expire_snapshots({}, {}, {}, kClock);
  ASSERT_TRUE(expired.ok()) << expired.error().display();
  EXPECT_EQ(ids_text(*expired), "[1,2]");
  ASSERT_EQ(md.statistics.size(), 1u);
  EXPECT_EQ(snapshot::int64_of(md.statistics[0].lookup("snapshot-id")), 3);
  ASSERT_EQ(md.partition_statistics.size(), 1u);
  EXPECT_EQ(snapshot::int64_of(md.partition_statistics[0].lookup("snapshot-id")), 3);
}

}  // namespace snapshot_expiry_test
}  // namespace tessmar::iceberg
