/*
 * Exercises metadata changes from JSON fixtures: preparing versions, setting and advancing
 * references, and adding schemas and sort orders. table() builds a valid document, optionally with
 * members replaced, and a fixed clock makes the stamps predictable. Refusal cases compare the
 * error text and then the encoded metadata before and after, to show that a failed change left
 * nothing behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "iceberg/schema_change.h"
#include "iceberg/schema_json.h"
#include "iceberg/schema_update.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace metadata_changes_test {

// One second after the fixture's last-updated-ms of 1699999999000, so a stamp made by a change can
// be told from the one the table started with.
constexpr std::int64_t kNow = 1'700'000'000'000;
const metadata::Clock kClock = [] { return kNow; };

Scalar doc(std::string_view text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Scalar();
}

// Encodes the metadata so that two states can be compared as text, which covers what the document
// carries without naming its members.
std::string text_of(const TableMetadata& md) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(*TableMetadata::to_json(md), out).ok());
  return out;
}

// The message of a codec error without its frame, or the whole display.
std::string message(const Error& error) {
  const std::string display = error.display();
  const std::string prefix = "invalid iceberg data at byte 0: ";
  return display.starts_with(prefix) ? display.substr(prefix.size()) : display;
}
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("accepted") : message(result.error());
}
// Success becomes the word "accepted", so a call that should have been refused shows up as a plain
// text mismatch.
std::string failure(const Status& status) { return status.ok() ? std::string("accepted") : message(status.error()); }

// Its highest field id, the nested 4, agrees with the last-column-id in table(), so the first
// fresh id in these tests is 5.
const std::string kSchema0 =
    R"({"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"},)"
    R"({"id":2,"name":"region","required":false,"type":"string"},)"
    R"({"id":3,"name":"inner","required":false,"type":{"type":"struct","fields":[)"
    R"({"id":4,"name":"ts","required":false,"type":"timestamp"}]}}]})";

// Snapshots 1 <- 2 <- 3 with "main" at 3, branch "dev" at 2 (keeping 4) and tag "t" at 1.
const std::string kHistory =
    R"("last-sequence-number":3,"current-snapshot-id":3,"snapshots":[)"
    R"({"snapshot-id":1,"sequence-number":1,"timestamp-ms":1699999990000,"manifest-list":"s3://b/t/1.avro","summary":{"operation":"append"}},)"
    R"({"snapshot-id":2,"parent-snapshot-id":1,"sequence-number":2,"timestamp-ms":1699999991000,"manifest-list":"s3://b/t/2.avro","summary":{"operation":"append"}},)"
    R"({"snapshot-id":3,"parent-snapshot-id":2,"sequence-number":3,"timestamp-ms":1699999992000,"manifest-list":"s3://b/t/3.avro","summary":{"operation":"append"}}],)"
    R"("snapshot-log":[{"timestamp-ms":1699999992000,"snapshot-id":3}],)"
    R"("refs":{"main":{"snapshot-id":3,"type":"branch"},"dev":{"snapshot-id":2,"type":"branch","min-snapshots-to-keep":4},)"
    R"("t":{"snapshot-id":1,"type":"tag"}})";

// A valid document of the format version with `members` (JSON members, no
// braces) added or replacing the defaults.
TableMetadata table(int version, std::string_view members = "") {
  std::string text = R"({"format-version":)" + std::to_string(version) +
                     R"(,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"s3://b/t",)"
                     R"("last-updated-ms":1699999999000,"last-column-id":4,"schemas":[)" +
                     kSchema0 +
                     R"(],"current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,)"
                     R"("last-partition-id":999,"sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,)"
                     R"("properties":{},"snapshots":[],"snapshot-log":[],"metadata-log":[])";
  // The sequence number is added from version 2 on and the next row id for version 3, so one
  // template serves the three versions.
  if (version >= 2) text += R"(,"last-sequence-number":0)";
  if (version == 3) text += R"(,"next-row-id":0)";
  text += "}";
  Scalar value = doc(text);
  if (!members.empty()) {
    const Scalar extra = doc("{" + std::string(members) + "}");
    // Setting a member that exists replaces it. This is how kHistory turns the default
    // last-sequence-number of 0 into 3 and fills the empty snapshot list.
    for (const auto& [name, member] : *extra.fields()) value = *schema::set_member(value, name.view(), member);
  }
  auto md = TableMetadata::from_document(value);
  EXPECT_TRUE(md.ok()) << (md.ok() ? "" : md.error().display()) << "\n" << members;
  return md.ok() ? *md : TableMetadata{};
}

// Joins the logged file names in log order, such as "m1.json,m2.json", and gives an empty string
// for an empty log.
std::string log_files(const TableMetadata& md) {
  std::string out;
  for (const MetadataLogEntry& entry : md.metadata_log) out += (out.empty() ? "" : ",") + entry.metadata_file;
  return out;
}

std::string two_logged() {
  return R"("metadata-log":[{"timestamp-ms":1699999997000,"metadata-file":"m1.json"},)"
         R"({"timestamp-ms":1699999998000,"metadata-file":"m2.json"}])";
}

TEST(IcebergPrepareVersion, StampsTheClockAndLogsThePreviousDocument) {
  for (const int version : {1, 2, 3}) {
    const TableMetadata first = table(version);
    // Without a previous file there is nothing to log, yet the time is still stamped.
    auto created = first.prepare_version(std::nullopt, kClock);
    ASSERT_TRUE(created.ok()) << created.error().display();
    EXPECT_EQ(created->last_updated_ms, kNow);
    EXPECT_TRUE(created->metadata_log.empty());
    EXPECT_EQ(version_number(created->format_version), version);

    auto next = first.prepare_version("s3://b/t/metadata/00000.json", kClock);
    ASSERT_TRUE(next.ok()) << next.error().display();
    EXPECT_EQ(next->last_updated_ms, kNow);
    ASSERT_EQ(next->metadata_log.size(), 1u);
    // The log entry bears the old document's own time and not the clock's reading, as it tells
    // when that document was current.
    EXPECT_EQ(next->metadata_log.back(), (MetadataLogEntry{first.last_updated_ms, "s3://b/t/metadata/00000.json"}));
    EXPECT_EQ(first.last_updated_ms, 1699999999000);  // the input is only read
  }
  // Direct manifests of a version-1 snapshot come back in place.
  TableMetadata direct = table(1, R"("current-snapshot-id":1,"snapshots":[{"snapshot-id":1,"timestamp-ms":1699999990000,)"
                                  R"("manifests":["s3://b/t/m0.avro"],"summary":{"operation":"append"}}])");
  // The manifests are listed directly in the snapshot here, with no manifest list, so they take
  // the separate way around the model that rebuild provides.
  auto prepared = direct.prepare_version("m.json", kClock);
  ASSERT_TRUE(prepared.ok()) << prepared.error().display();
  EXPECT_EQ(prepared->snapshots.at(0).manifests, (std::vector<std::string>{"s3://b/t/m0.avro"}));
}

TEST(IcebergPrepareVersion, TrimsTheLogToPreviousVersionsMax) {
  // Two entries are logged already and the call adds m3.json, which makes three. A limit of 2
  // drops the oldest; a limit of 0 still keeps the newest; text that is not a number, like no
  // property at all, leaves the three in place.
  const struct {
    std::string property;
    std::string kept;
  } cases[] = {
      {R"("properties":{"write.metadata.previous-versions-max":"2"},)", "m2.json,m3.json"},
      {R"("properties":{"write.metadata.previous-versions-max":"0"},)", "m3.json"},
      {R"("properties":{"write.metadata.previous-versions-max":"abc"},)", "m1.json,m2.json,m3.json"},
      {"", "m1.json,m2.json,m3.json"},
  };
  for (const auto& c : cases) {
    // The property text ends in a comma, so it can be put straight before the log member.
    const TableMetadata md = table(2, c.property + two_logged());
    auto next = md.prepare_version("m3.json", kClock);
    ASSERT_TRUE(next.ok()) << next.error().display();
    EXPECT_EQ(log_files(*next), c.kept) << c.property;
  }
}

TEST(IcebergPrepareVersion, GivesSchemaRootsBackTheirOwnMetadata) {
  TableMetadata md = table(2);
  // The comment is set on the schema root itself, so it shows whether the rebuild carries root
  // entries back after the trip through the model.
  ASSERT_TRUE(md.schemas[0].set_metadata_value("comment", "kept").ok());
  auto next = md.prepare_version(std::nullopt, kClock);
  ASSERT_TRUE(next.ok()) << next.error().display();
  EXPECT_EQ(next->schemas[0].comment(), "kept");
  EXPECT_EQ(metadata::schema_id(next->schemas[0]), 0);
  EXPECT_EQ(next->schemas[0].dtype(), md.schemas[0].dtype());
}

TEST(IcebergPrepareVersion, AModelRefusalLeavesNothingBehind) {
  TableMetadata md = table(2);
  // The table holds sort order 0 alone, so a default of 5 points at nothing and the model must
  // refuse it.
  md.default_sort_order_id = 5;
  const std::string before = text_of(md);
  auto refused = md.prepare_version("m.json", kClock);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("Default sort order with id '5' not found in table metadata."),
            std::string::npos)
      << refused.error().display();
  EXPECT_EQ(text_of(md), before);
}

TEST(IcebergMetadataChanges, EveryChangeStampsTheOneClockReading) {
  // Fits onto kHistory: its parent is the current head 3, its sequence number follows the last
  // one, and its time lies between the table's last update and the clock.
  Snapshot snapshot;
  snapshot.snapshot_id = 4;
  snapshot.parent_snapshot_id = 3;
  snapshot.sequence_number = 4;
  snapshot.timestamp_ms = 1699999999500;
  snapshot.manifest_list = "s3://b/t/4.avro";
  snapshot.summary = {{"operation", "append"}};
  // Wraps each change as a function that returns a Status, so one loop can run them. The calls
  // that return a value drop it through TM_TRY.
  const std::function<Status(TableMetadata&)> changes[] = {
      [&](TableMetadata& md) { return md.add_snapshot(snapshot, kClock); },
      [](TableMetadata& md) { return md.set_default_sort_order(0, kClock); },
      [](TableMetadata& md) { return md.with_ref("x", SnapshotRef{1, "tag", {}, {}, {}}, kClock); },
      [](TableMetadata& md) { return md.fast_forward("dev", 3, kClock); },
      [](TableMetadata& md) { return md.evolve_schema(0, kClock); },
      [](TableMetadata& md) -> Status {
        // The empty order equals the stored order 0, so nothing is added, but the time must still
        // move.
        TM_TRY(md.add_sort_order(SortOrder{}, kClock));
        return ok_status();
      },
      [](TableMetadata& md) -> Status {
        // Tag "t" points at snapshot 1, so it is taken out before that snapshot is expired.
        std::erase_if(md.refs, [](const auto& pair) { return pair.first == "t"; });
        const std::int64_t one[] = {1};
        TM_TRY(md.expire_snapshots(std::nullopt, std::nullopt, one, kClock));
        return ok_status();
      },
  };
  for (const auto& change : changes) {
    // A fresh table for each change, so no stamp is left over from the one before.
    TableMetadata md = table(2, kHistory);
    const Status changed = change(md);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_EQ(md.last_updated_ms, kNow);
  }
}

// ---- references ----

TEST(IcebergSnapshotRefs, CheckRefAbsentNamesTheTakenRef) {
  const TableMetadata md = table(2, kHistory);
  EXPECT_EQ(failure(md.check_ref_absent("dev")), R"(expected no ref named "dev", got a "branch")");
  // The whole name is compared, so "devx" is free although "dev" is taken.
  EXPECT_EQ(failure(md.check_ref_absent("devx")), "accepted");
  TableMetadata long_named = md;
  // Six bytes longer than the preview allows, so the message shows 64 of them and an ellipsis
  // inside the quotes. The entry is put into refs directly because this test is about the lookup
  // alone.
  const std::string name(70, 'n');
  long_named.refs.emplace_back(name, SnapshotRef{1, "tag", {}, {}, {}});
  EXPECT_EQ(failure(long_named.check_ref_absent(name)),
            "expected no ref named \"" + std::string(64, 'n') + "\u2026\", got a \"tag\"");
}

TEST(IcebergSnapshotRefs, WithRefSetsThroughTheModel) {
  TableMetadata md = table(2, kHistory);
  ASSERT_TRUE(md.with_ref("release", SnapshotRef{2, "tag", {}, {}, 86400000}, kClock).ok());
  EXPECT_EQ(md.last_updated_ms, kNow);
  const auto release = std::find_if(md.refs.begin(), md.refs.end(), [](const auto& p) { return p.first == "release"; });
  ASSERT_NE(release, md.refs.end());
  EXPECT_EQ(release->second, (SnapshotRef{2, "tag", {}, {}, 86400000}));

  // "main" moves the current snapshot, logged at the same reading.
  ASSERT_TRUE(md.with_ref("main", SnapshotRef{2, "branch", {}, {}, {}}, kClock).ok());
  // The branch went back from 3 to its parent 2, which with_ref allows and fast_forward would
  // refuse.
  EXPECT_EQ(md.current_snapshot_id, 2);
  EXPECT_EQ(md.snapshot_log.back(), (SnapshotLogEntry{kNow, 2}));

  // The three refusals come from different places: the version check made first, the model's
  // builder, and the validation of the reference itself.
  const struct {
    int version;
    std::int64_t snapshot_id;
    std::string type;
    std::optional<std::int32_t> min_snapshots_to_keep;
    std::string message;
  } refusals[] = {
      {1, 1, "tag", {}, "expected Iceberg v2 or v3 metadata for snapshot refs, got v1"},
      {2, 99, "branch", {}, "Cannot set 'b' to unknown snapshot: '99'"},
      {2, 1, "tag", 2, R"(expected a branch for min-snapshots-to-keep, got a "tag")"},
  };
  for (const auto& c : refusals) {
    const TableMetadata before = c.version == 1 ? table(1) : table(2, kHistory);
    TableMetadata changed = before;
    const SnapshotRef reference{c.snapshot_id, c.type, c.min_snapshots_to_keep, {}, {}};
    const std::string refused = failure(changed.with_ref("b", reference, kClock));
    // Searches for the message instead of comparing the whole text, since the model's errors
    // arrive with more text around them.
    EXPECT_NE(refused.find(c.message), std::string::npos) << refused;
    EXPECT_EQ(text_of(changed), text_of(before));
  }
}

TEST(IcebergSnapshotRefs, FastForwardMovesABranchDownItsHistory) {
  TableMetadata md = table(2, kHistory);
  // Target and head are both 2, so no parent is followed and the call succeeds without moving the
  // branch.
  ASSERT_TRUE(md.fast_forward("dev", 2, kClock).ok());  // its own head
  ASSERT_TRUE(md.fast_forward("dev", 3, kClock).ok());
  const auto dev = std::find_if(md.refs.begin(), md.refs.end(), [](const auto& p) { return p.first == "dev"; });
  ASSERT_NE(dev, md.refs.end());
  // The setting to keep 4 snapshots was there before the move and must still be there after it.
  EXPECT_EQ(dev->second, (SnapshotRef{3, "branch", 4, {}, {}}));

  TableMetadata v1 = table(1, R"("current-snapshot-id":1,"snapshots":[{"snapshot-id":1,"timestamp-ms":1699999990000,)"
                                R"("manifest-list":"s3://b/t/1.avro","summary":{"operation":"append"}}])");
  // Set by hand so that the lookup of the branch succeeds and the version check, the last one in
  // fast_forward, is what refuses.
  v1.refs = {{"main", SnapshotRef{1, "branch", {}, {}, {}}}};  // the branch version 1 derives
  // The cases in turn: a target older than the head, a tag in place of a branch, an unknown name,
  // an unknown snapshot, and version 1.
  const struct {
    TableMetadata metadata;
    std::string name;
    std::int64_t target;
    std::string message;
  } refusals[] = {
      {table(2, kHistory), "dev", 1, "expected 1 to descend from 2"},
      {table(2, kHistory), "t", 2, R"(expected a branch named "t", got a "tag")"},
      {table(2, kHistory), "x", 2, R"(expected a branch named "x", got 3 refs)"},
      {table(2, kHistory), "dev", 9, R"(expected a retained snapshot for ref "dev", got unknown snapshot id 9)"},
      {v1, "main", 1, "expected Iceberg v2 or v3 metadata for snapshot refs, got v1"},
  };
  for (const auto& c : refusals) {
    TableMetadata changed = c.metadata;
    // Compared in full, as these messages are made by fast_forward's own checks and not by the
    // model.
    EXPECT_EQ(failure(changed.fast_forward(c.name, c.target, kClock)), c.message);
    EXPECT_EQ(text_of(changed), text_of(c.metadata));
  }
}

// ---- schemas and sort orders ----

Field schema_of(std::string_view fields) {
  // The text has no schema-id, because add_schema is what decides the id.
  auto root = schema::schema_from_json("table", doc(R"({"type":"struct","fields":)" + std::string(fields) + "}"));
  EXPECT_TRUE(root.ok()) << (root.ok() ? "" : root.error().display());
  return root.ok() ? *root : Field("table", DataType(), false);
}

// The same columns as kSchema0 without the schema frame, so a schema made from it equals the
// stored one.
const std::string kFields0 =
    R"([{"id":1,"name":"id","required":true,"type":"long"},{"id":2,"name":"region","required":false,"type":"string"},)"
    R"({"id":3,"name":"inner","required":false,"type":{"type":"struct","fields":[)"
    R"({"id":4,"name":"ts","required":false,"type":"timestamp"}]}}])";

TEST(IcebergAddSchema, AnEqualSchemaKeepsItsIdAndANewOneGetsTheNext) {
  TableMetadata md = table(2);
  ASSERT_TRUE(md.schemas[0].set_metadata_value("comment", "first").ok());
  // The columns match the stored schema, so its id 0 is returned and the list does not grow.
  auto same = md.add_schema(schema_of(kFields0), kClock);
  ASSERT_TRUE(same.ok()) << same.error().display();
  EXPECT_EQ(*same, 0);
  EXPECT_EQ(md.schemas.size(), 1u);

  // New fields are numbered from last-column-id + 1 and the root's entries kept.
  Field wider = schema_of(kFields0);
  ASSERT_TRUE(wider.set_metadata_value("comment", "second").ok());
  std::vector<Field> columns = wider.dtype().children_copy();
  // The column is given no field id. With a last-column-id of 4, add_schema must number it 5.
  columns.emplace_back("score", DataType(DataTypeTag::Float64), true);
  wider = *wider.with_dtype(*DataType::new_struct(std::move(columns)));
  auto added = md.add_schema(wider, kClock);
  ASSERT_TRUE(added.ok()) << added.error().display();
  EXPECT_EQ(*added, 1);
  ASSERT_EQ(md.schemas.size(), 2u);
  EXPECT_EQ(md.last_column_id, 5);
  // Adding a schema leaves the current one in place; the switch to it comes with evolve_schema
  // below.
  EXPECT_EQ(md.current_schema_id, 0);
  EXPECT_EQ(md.schemas[0].comment(), "first");
  EXPECT_EQ(md.schemas[1].comment(), "second");
  EXPECT_EQ(metadata::schema_id(md.schemas[1]), 1);
  // Index 3 is the fourth top-level column, the new "score"; the nested "ts" is not counted at
  // this level.
  EXPECT_EQ(*md.schemas[1].dtype().child_at(3).parquet_field_id(), 5);

  ASSERT_TRUE(md.evolve_schema(1, kClock).ok());
  EXPECT_EQ(md.current_schema_id, 1);
  // Both comments have now passed through another rebuild, each matched to its root by schema id.
  EXPECT_EQ(md.schemas[0].comment(), "first");
  EXPECT_EQ(md.schemas[1].comment(), "second");
  const std::string before = text_of(md);
  const std::string refused = failure(md.evolve_schema(7, kClock));
  EXPECT_NE(refused.find("Cannot set current schema to unknown schema with id: '7'"), std::string::npos) << refused;
  EXPECT_EQ(text_of(md), before);
}

TEST(IcebergAddSchema, RefusesWhatNoIdCanHoldAndLeavesTheMetadata) {
  // 2147483647 is the largest signed 32-bit value, so a table with this schema has no higher id to
  // give.
  const std::string max_schema = R"("schemas":[{"type":"struct","schema-id":2147483647,"fields":)" + kFields0 +
                                 R"(}],"current-schema-id":2147483647)";
  // An equal schema needs no fresh id.
  TableMetadata full = table(2, max_schema);
  auto equal = full.add_schema(schema_of(kFields0), kClock);
  ASSERT_TRUE(equal.ok()) << equal.error().display();
  EXPECT_EQ(*equal, 2147483647);

  // Drops columns, so it equals no stored schema and would need an id of its own.
  const std::string narrower = R"([{"id":1,"name":"id","required":true,"type":"long"}])";
  // Field id 5 is not in the current schema, yet with a last-column-id of 6 it counts as used
  // before, so a new column may not take it.
  const std::string retired = R"([{"id":1,"name":"id","required":true,"type":"long"},)"
                              R"({"id":5,"name":"again","required":false,"type":"int"}])";
  // Two stored schemas with the same columns under ids 0 and 1, which leaves the search by columns
  // with two answers.
  const std::string twice = R"([{"type":"struct","schema-id":0,"fields":)" + kFields0 +
                            R"(},{"type":"struct","schema-id":1,"fields":)" + kFields0 + "}]";
  // Nanosecond timestamps came with format 3.
  const std::string with_nanos = kFields0.substr(0, kFields0.size() - 1) +
                                 R"(,{"id":5,"name":"at","required":false,"type":"timestamptz_ns"}])";
  // Version 3 accepts the same candidate that the last case below sees refused on version 2, which
  // shows that the format version decides.
  TableMetadata third = table(3);
  ASSERT_TRUE(third.add_schema(schema_of(with_nanos), kClock).ok());
  Field unnumbered = schema_of(narrower);
  std::vector<Field> columns = unnumbered.dtype().children_copy();
  // Has no field id, so add_schema must find a fresh one; the case with last-column-id at the
  // maximum uses it.
  columns.emplace_back("fresh", DataType(DataTypeTag::Int32), true);
  unnumbered = *unnumbered.with_dtype(*DataType::new_struct(std::move(columns)));
  const struct {
    TableMetadata metadata;
    Field candidate;
    std::string message;
  } refusals[] = {
      {table(2, max_schema), schema_of(narrower),
       "expected an available signed 32-bit schema id, got i32::MAX already assigned"},
      {table(2, "\"schemas\":" + twice), schema_of(kFields0),
       "official Iceberg schema update returned ambiguous matching ids [0, 1]"},
      {table(2, R"("last-column-id":6)"), schema_of(retired), "expected a fresh field id above 6, got retired field id 5"},
      // Fresh ids start at 2147483647 and end there instead of wrapping.
      {table(2, R"("last-column-id":2147483647)"), unnumbered, "a field identifier below"},
      {table(2), Field("table", DataType(DataTypeTag::Int64), false), "struct"},
      {table(2), schema_of(with_nanos),
       R"(expected a column type Iceberg format v2 can carry for "at", got timestamptz_ns (added in v3))"},
  };
  for (const auto& c : refusals) {
    TableMetadata md = c.metadata;
    // Works on a copy, so the case's own table remains for the comparison on the last line of the
    // loop.
    const std::string refused = failure(md.add_schema(c.candidate, kClock));
    EXPECT_NE(refused.find(c.message), std::string::npos) << refused;
    EXPECT_EQ(text_of(md), text_of(c.metadata));
  }
}

TEST(IcebergAddSchema, AnEvolutionPlaysBackIntoANewCurrentSchema) {
  TableMetadata md = table(2);
  // The update starts from the current schema and gathers three edits: a column added inside
  // "inner", a rename and a nested drop. They take effect when apply_changes returns the new root.
  auto update = SchemaUpdate::start(md);
  ASSERT_TRUE(update.ok()) << update.error().display();
  update->add_column("inner", Field("note", DataType(DataTypeTag::Utf8String), true));
  update->rename_column("region", "area");
  update->drop_column("inner.ts");
  auto evolved = update->apply_changes();
  ASSERT_TRUE(evolved.ok()) << evolved.error().display();
  // The two-step way to change a table's schema: store it, then make the returned id current.
  auto id = md.add_schema(*evolved, kClock);
  ASSERT_TRUE(id.ok()) << id.error().display();
  ASSERT_TRUE(md.evolve_schema(*id, kClock).ok());
  EXPECT_EQ(md.current_schema_id, 1);
  // The added column took 5, although dropping "ts" had released 4: a field id is not used again.
  EXPECT_EQ(md.last_column_id, 5);
  auto written = schema::schema_to_json(**md.current_schema());
  std::string text;
  ASSERT_TRUE(json::encode_to_vec(*written, text).ok());
  // The renamed column keeps id 2, which is what ties it to the data written under its old name.
  EXPECT_NE(text.find(R"("id":2,"name":"area")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("id":5,"name":"note")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("name":"ts")"), std::string::npos) << text;
}

// Gives the order id 1 every time. The tests look at the id that add_sort_order returns, which
// need not be that one.
SortOrder order_by(std::int32_t source, std::string direction, PartitionTransform transform = {}) {
  return SortOrder{{SortField{transform, std::move(direction), "nulls-first", source}}, 1};
}

TEST(IcebergAddSortOrder, ReusesAnEqualOrderAndNumbersANewOne) {
  TableMetadata md = table(2);
  auto first = md.add_sort_order(order_by(1, "asc"), kClock);
  ASSERT_TRUE(first.ok()) << first.error().display();
  // The table starts with the empty order 0, so the first new order becomes 1.
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*md.add_sort_order(order_by(1, "asc"), kClock), 1);
  EXPECT_EQ(*md.add_sort_order(order_by(1, "desc"), kClock), 2);
  // An order without fields matches the stored order 0 and gets that id back. Of the four calls
  // two added an order, which makes three with the first.
  EXPECT_EQ(*md.add_sort_order(SortOrder{}, kClock), 0);
  EXPECT_EQ(md.sort_orders.size(), 3u);
  EXPECT_EQ(md.default_sort_order_id, 0);

  // The second order sits at the largest signed 64-bit id, so no new order can be numbered after
  // it.
  const std::string at_max = R"("sort-orders":[{"order-id":0,"fields":[]},{"order-id":9223372036854775807,"fields":[)"
                             R"({"source-id":1,"transform":"identity","direction":"asc","null-order":"nulls-first"}]}])";
  TableMetadata full = table(2, at_max);
  // The fields match the stored order, so its id is returned and the lack of a higher one does not
  // matter.
  EXPECT_EQ(*full.add_sort_order(order_by(1, "asc"), kClock), INT64_MAX);
  const std::string before = text_of(full);
  EXPECT_EQ(failure(full.add_sort_order(order_by(1, "desc"), kClock)),
            "expected an available signed 64-bit sort order id, got i64::MAX already assigned");
  EXPECT_EQ(text_of(full), before);
  // Column 3 is a struct, which the model would refuse as well, but the check for a free id comes
  // first and its message is the one reported.
  const std::string refused = failure(full.add_sort_order(order_by(3, "asc"), kClock));
  EXPECT_NE(refused.find("i64::MAX"), std::string::npos) << refused;
  // Here ids are free, so the same order gets as far as the model and is refused there, and the
  // order list keeps its single entry.
  TableMetadata small = table(2);
  const std::string unbound = failure(small.add_sort_order(order_by(3, "asc"), kClock));
  EXPECT_NE(unbound, "accepted");
  EXPECT_EQ(small.sort_orders.size(), 1u);
}

}  // namespace metadata_changes_test
}  // namespace tessmar::iceberg
