/*
 * Checks how table metadata is read, written, changed and checked, using one JSON document for
 * each of the format versions 1, 2 and 3. The tests start from those texts, mostly through read(),
 * and either edit the text to provoke a refusal or hand the parsed metadata to a
 * TableMetadataBuilder. The builder tests pass a fixed clock, so that timestamps in the result can
 * be compared exactly, and some count how often it is read. Refusals are compared by message text,
 * so rewording an error in the model breaks tests here. The last test mutates the same documents
 * mechanically and accepts either a refusal or a stable round trip.
 */
#include "iceberg/official/table_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessmar::iceberg::official {
namespace {

// A whole JSON object on its own, because it is both spliced into the version-2 document and
// parsed alone by Schema::from_json in the builder test.
constexpr const char* kSchema =
    R"j({"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"},)j"
    R"j({"id":2,"name":"ts","required":false,"type":"timestamp"}]})j";

// A version-2 table with two snapshots on "main", a tag, statistics and logs.
std::string v2_document(const std::string& extra = "") {
  // The text in extra lands just before the closing brace, so a non-empty value has to begin with
  // a comma. The UUID is in upper case on purpose: the reading test expects it back in lower case.
  // Other tests cut out exact fragments of this text with replaced(), so changing spacing or
  // member order here breaks them.
  return std::string(R"j({"format-version":2,"table-uuid":"9C12D441-03FE-4693-9A96-A0705DDF69C1",)j"
                     R"j("location":"s3://b/t","last-sequence-number":2,"last-updated-ms":1000,"last-column-id":2,)j"
                     R"j("schemas":[)j") +
         kSchema +
         R"j(],"current-schema-id":0,)j"
         R"j("partition-specs":[{"spec-id":0,"fields":[{"source-id":2,"field-id":1000,"name":"ts_day","transform":"day"}]}],)j"
         R"j("default-spec-id":0,"last-partition-id":1000,)j"
         R"j("sort-orders":[{"order-id":0,"fields":[]},{"order-id":1,"fields":[{"source-id":1,"transform":"identity","direction":"desc","null-order":"nulls-last"}]}],)j"
         R"j("default-sort-order-id":1,"properties":{"owner":"x","write.metadata.previous-versions-max":"2"},)j"
         R"j("current-snapshot-id":2,)j"
         R"j("snapshots":[{"snapshot-id":1,"sequence-number":1,"timestamp-ms":500,"manifest-list":"s3://b/t/m1.avro",)j"
         R"j("summary":{"operation":"append","added-files":"1"},"schema-id":0},)j"
         R"j({"snapshot-id":2,"parent-snapshot-id":1,"sequence-number":2,"timestamp-ms":900,"manifest-list":"s3://b/t/m2.avro",)j"
         R"j("summary":{"operation":"overwrite"}}],)j"
         R"j("snapshot-log":[{"timestamp-ms":500,"snapshot-id":1},{"timestamp-ms":900,"snapshot-id":2}],)j"
         R"j("metadata-log":[{"timestamp-ms":400,"metadata-file":"s3://b/t/v1.json"}],)j"
         R"j("refs":{"main":{"snapshot-id":2,"type":"branch","min-snapshots-to-keep":3},"t1":{"snapshot-id":1,"type":"tag","max-ref-age-ms":86400000}},)j"
         R"j("statistics":[{"snapshot-id":1,"statistics-path":"s3://b/s.puffin","file-size-in-bytes":10,"file-footer-size-in-bytes":4,"blob-metadata":[]}],)j"
         R"j("partition-statistics":[{"snapshot-id":2,"statistics-path":"s3://b/p.parquet","file-size-in-bytes":7}])j" +
         extra + "}";
}

// A version-1 table as older writers keep it: one "schema", the fields of
// one "partition-spec", no sort orders, no refs.
constexpr const char* kV1 =
    R"j({"format-version":1,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///t",)j"
    R"j("last-updated-ms":700,"last-column-id":2,"schema":{"type":"struct","fields":[)j"
    R"j({"id":1,"name":"id","required":true,"type":"long"},{"id":2,"name":"region","required":false,"type":"string"}]},)j"
    R"j("partition-spec":[{"source-id":2,"name":"region","transform":"identity"}],"properties":{},)j"
    R"j("current-snapshot-id":7,"snapshots":[{"snapshot-id":7,"timestamp-ms":600,"manifest-list":"file:///t/m.avro"}],)j"
    R"j("snapshot-log":[{"timestamp-ms":600,"snapshot-id":7}]})j";

// Version 3: row lineage and encryption keys.
constexpr const char* kV3 =
    R"j({"format-version":3,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///t",)j"
    R"j("last-sequence-number":1,"last-updated-ms":700,"last-column-id":1,)j"
    R"j("schemas":[{"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],)j"
    R"j("current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)j"
    R"j("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,"current-snapshot-id":3,)j"
    R"j("snapshots":[{"snapshot-id":3,"sequence-number":1,"timestamp-ms":600,"manifest-list":"file:///t/m.avro",)j"
    R"j("summary":{"operation":"append"},"first-row-id":0,"added-rows":10,"key-id":"k1"}],)j"
    R"j("encryption-keys":[{"key-id":"k1","encrypted-key-metadata":"AAAA"}],"next-row-id":10})j";

// A refusal is recorded as a failure without stopping the test, and an empty TableMetadata is
// returned so that the caller can go on. The error is only asked for when the check fails.
TableMetadata read(const std::string& text) {
  auto m = TableMetadata::from_json(text);
  EXPECT_TRUE(m.ok()) << m.error().display();
  return m.ok() ? std::move(*m) : TableMetadata{};
}

// Two properties are checked for the three versions: reading what was written gives equal
// metadata, and writing that again gives the same text. The second catches output that depends on
// how the metadata was first spelled.
TEST(OfficialTableMetadata, ReadsEachVersionAndWritesItBack) {
  for (const std::string& text : {v2_document(), std::string(kV1), std::string(kV3)}) {
    const TableMetadata m = read(text);
    auto written = m.to_json();
    ASSERT_TRUE(written.ok());
    const TableMetadata again = read(*written);
    EXPECT_EQ(again, m) << *written;
    EXPECT_EQ(*again.to_json(), *written);
  }
  const TableMetadata v2 = read(v2_document());
  EXPECT_EQ(v2.table_uuid, "9c12d441-03fe-4693-9a96-a0705ddf69c1");
  EXPECT_EQ(v2.snapshot_by_id(1)->summary.properties.at("added-files"), "1");
  EXPECT_EQ(v2.snapshot_by_id(2)->summary.operation, Operation::Overwrite);
  // The second member tells a branch from a tag, the third is the number of snapshots to keep, and
  // the last is the maximum reference age. Empty braces stand for settings that the document
  // leaves out.
  EXPECT_EQ(v2.refs.at("t1"), (SnapshotReference{1, false, {}, {}, 86400000}));
  EXPECT_EQ(v2.refs.at("main").min_snapshots_to_keep, 3);
  EXPECT_EQ(v2.sort_orders.at(1).fields.at(0).descending, true);
  EXPECT_EQ(v2.statistics.size(), 1u);
  EXPECT_EQ(v2.partition_statistics.count(2), 1u);

  // Version 1: the spec's field ids from 1000, the unsorted order, and
  // "main" derived from the current snapshot.
  const TableMetadata v1 = read(kV1);
  // The field in kV1 carries no "field-id", so the reader numbers it 1000, and the last partition
  // id follows from that number.
  EXPECT_EQ(v1.partition_specs.at(0).fields.at(0).field_id, 1000);
  EXPECT_EQ(v1.last_partition_id, 1000);
  EXPECT_EQ(v1.sort_orders.size(), 1u);
  EXPECT_EQ(v1.refs.at("main"), (SnapshotReference{7, true, {}, {}, {}}));
  // Version 1 must be written in its own layout. The search for "sequence-number" would also hit
  // "last-sequence-number", so one check covers the snapshots and the table.
  EXPECT_NE(v1.to_json()->find(R"("schema":{)"), std::string::npos) << *v1.to_json();
  EXPECT_NE(v1.to_json()->find(R"("partition-spec":[{)"), std::string::npos);
  EXPECT_EQ(v1.to_json()->find("sequence-number"), std::string::npos);

  const TableMetadata v3 = read(kV3);
  // The two members "first-row-id" 0 and "added-rows" 10 become one range, which agrees with a
  // next row id of 0 + 10 = 10.
  EXPECT_EQ(v3.snapshot_by_id(3)->row_range, (RowRange{0, 10}));
  EXPECT_EQ(v3.snapshot_by_id(3)->key_id, "k1");
  EXPECT_EQ(v3.next_row_id, 10);
  EXPECT_EQ(v3.encryption_keys.count("k1"), 1u);
}

// Changes the first occurrence only. A fragment that is not found fails the test, because
// otherwise a case would quietly run on the unchanged document and prove nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(OfficialTableMetadata, RefusesWhatIcebergRefuses) {
  const std::string v2 = v2_document();
  // Each pair holds a document with one thing wrong and a part of the message expected for it. In
  // the sequence case the table's last number becomes 1 while snapshot 2 still carries 2. In the
  // log case the entries run from 90000 to 100, a step back of 89900 ms. The edits rely on
  // replaced() hitting the first occurrence of the fragment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replaced(v2, R"("format-version":2)", R"("format-version":4)"), "format version of 1, 2 or 3, got 4"},
      {replaced(v2, R"("last-sequence-number":2,)", ""), "\"last-sequence-number\""},
      {replaced(v2, R"("table-uuid":"9C12D441-03FE-4693-9A96-A0705DDF69C1")", R"("table-uuid":"x")"), "UUID"},
      {replaced(v2, R"("current-schema-id":0)", R"("current-schema-id":5)"),
       "No schema exists with the current schema id 5."},
      {replaced(v2, R"("default-spec-id":0)", R"("default-spec-id":3)"),
       "No partition spec exists with the default spec id 3."},
      {replaced(v2, R"("source-id":2,"field-id":1000)", R"("source-id":9,"field-id":1000)"), "source column 9"},
      {replaced(v2, R"("default-sort-order-id":1)", R"("default-sort-order-id":4)"),
       "Default sort order with id '4' not found in table metadata."},
      {replaced(v2, R"("current-snapshot-id":2)", R"("current-snapshot-id":8)"), "current snapshot id 8 does not exist"},
      {replaced(v2, R"("main":{"snapshot-id":2)", R"("main":{"snapshot-id":1)"),
       "Current snapshot id does not match main branch (2 != 1)"},
      {replaced(v2, R"("t1":{"snapshot-id":1)", R"("t1":{"snapshot-id":5)"), "Snapshot for reference t1 does not exist"},
      {replaced(v2, R"("last-sequence-number":2)", R"("last-sequence-number":1)"),
       "Invalid snapshot with id 2 and sequence number 2 greater than last sequence number 1"},
      {replaced(v2, R"({"timestamp-ms":500,"snapshot-id":1},{"timestamp-ms":900)", R"({"timestamp-ms":90000,"snapshot-id":1},{"timestamp-ms":100)"),
       "Expected sorted snapshot log entries"},
      {replaced(v2, R"("sequence-number":1,"timestamp-ms":500)", R"("timestamp-ms":500)"), "\"sequence-number\" in snapshot 1"},
      {replaced(v2, R"("summary":{"operation":"overwrite"})", R"("summary":{})"),
       "expected an \"operation\" in the summary of snapshot 2"},
      {replaced(v2, R"("added-files":"1")", R"("added-files":1.5)"),
       "expected a text value for \"added-files\" in the summary of snapshot 1"},
      {replaced(v2, R"("operation":"overwrite")", R"("operation":"Append")"), "in snapshot 2, got \"Append\""},
      {replaced(v2, R"("type":"tag","max-ref-age-ms")", R"("type":"tag","min-snapshots-to-keep":1,"max-ref-age-ms")"),
       "no snapshot retention on tag"},
      {replaced(v2, R"("file-footer-size-in-bytes":4,)", ""), "\"file-footer-size-in-bytes\""},
      {replaced(kV3, R"(,"next-row-id":10)", ""), "\"next-row-id\""},
      {replaced(kV3, R"("first-row-id":0,)", ""), "\"first-row-id\" and \"added-rows\" together"},
      {replaced(kV1, R"("manifest-list":"file:///t/m.avro")", R"("manifests":["a.avro"])"), "without a manifest list"},
      {replaced(kV1, R"("partition-spec":[)", R"("partition-specz":[)"), "\"partition-spec\""},
      {replaced(kV1, R"("schema":{)", R"("schemaz":{)"), "\"schema\""},
  };
  for (const auto& [text, expected] : cases) {
    auto m = TableMetadata::from_json(text);
    // An accepted document ends the test here, since there is no error to look at; the message
    // shows which refusal was missing.
    ASSERT_FALSE(m.ok()) << expected;
    EXPECT_NE(m.error().display().find(expected), std::string::npos) << m.error().display();
  }
}

// Fills the members that add_snapshot checks, but leaves the row range unset. A version-3 case
// therefore has to set one, or it meets the refusal for a null first-row-id.
Snapshot next_snapshot(std::int64_t id, std::int64_t parent, std::int64_t sequence, std::int64_t at) {
  Snapshot s;
  s.snapshot_id = id;
  s.parent_snapshot_id = parent;
  s.sequence_number = sequence;
  s.timestamp_ms = at;
  s.manifest_list = "s3://b/t/m" + std::to_string(id) + ".avro";
  return s;
}

// The returned clock counts its readings through the pointer, so the integer must outlive the
// builder that holds the clock.
Clock fixed(std::int64_t at, int* reads = nullptr) {
  return [at, reads] {
    if (reads != nullptr) ++*reads;
    return at;
  };
}

TEST(OfficialTableMetadataBuilder, CommitsToMainAndStampsTheUpdateOnce) {
  int reads = 0;
  // The base was last updated at 1000 and logs one earlier file. The snapshot's time 2000 and the
  // clock's 5000 differ, so the checks below can tell which of them ends up where.
  TableMetadataBuilder builder(read(v2_document()), "s3://b/t/v2.json", fixed(5000, &reads));
  ASSERT_TRUE(builder.set_branch_snapshot(next_snapshot(3, 2, 3, 2000), kMainBranch).ok());
  auto built = std::move(builder).build();
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(built->last_updated_ms, 5000);
  EXPECT_EQ(built->current_snapshot_id, 3);
  EXPECT_EQ(built->last_sequence_number, 3);
  // The log entry takes the snapshot's own time, 2000, because set_ref finds id 3 among the
  // snapshots added by this builder. The clock is then read only by build, which is why one
  // reading is expected.
  EXPECT_EQ(built->snapshot_log.back(), (SnapshotLogEntry{2000, 3}));
  // An existing branch keeps its retention settings.
  EXPECT_EQ(built->refs.at("main"), (SnapshotReference{3, true, 3, {}, {}}));
  // The previous document is logged with the base's update time, and the
  // log keeps "write.metadata.previous-versions-max" (2) entries.
  EXPECT_EQ(built->metadata_log, (std::vector<MetadataLogEntry>{{400, "s3://b/t/v1.json"}, {1000, "s3://b/t/v2.json"}}));
  // A second build adds a third entry, stamped 5000 from the base it started from. The limit of 2
  // then drops the oldest, the one stamped 400.
  TableMetadataBuilder again(*built, "s3://b/t/v3.json", fixed(6000));
  auto trimmed = std::move(again).build();
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(trimmed->metadata_log, (std::vector<MetadataLogEntry>{{1000, "s3://b/t/v2.json"}, {5000, "s3://b/t/v3.json"}}));

  // Version 3: the next row id advances by the added rows.
  TableMetadataBuilder v3(read(kV3), std::nullopt, fixed(7000));
  Snapshot s = next_snapshot(4, 3, 2, 800);
  // The start equals the table's next row id of 10, the lowest value that add_snapshot accepts.
  // Five rows bring the counter to 10 + 5 = 15.
  s.row_range = RowRange{10, 5};
  ASSERT_TRUE(v3.set_branch_snapshot(s, kMainBranch).ok());
  EXPECT_EQ(std::move(v3).build()->next_row_id, 15);

  // Version 1: a first snapshot creates "main".
  TableMetadata v1 = read(kV1);
  TableMetadataBuilder first(v1, std::nullopt, fixed(7000));
  // The sequence number 0 passes because add_snapshot neither compares nor stores it for version
  // 1, so the table's last number stays 0 as checked below.
  ASSERT_TRUE(first.set_branch_snapshot(next_snapshot(8, 7, 0, 800), kMainBranch).ok());
  auto committed = std::move(first).build();
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(committed->refs.at("main").snapshot_id, 8);
  EXPECT_EQ(committed->last_sequence_number, 0);
}

// Snapshot 1 was already in the base, so there is no time of an added snapshot to log and set_ref
// reads the clock. The build stamps the table with the same kept reading, so the log entry and the
// update time agree at 8000.
TEST(OfficialTableMetadataBuilder, PointingMainLogsTheOneClockReading) {
  int reads = 0;
  TableMetadataBuilder builder(read(v2_document()), std::nullopt, fixed(8000, &reads));
  ASSERT_TRUE(builder.set_ref(kMainBranch, SnapshotReference{1, true, {}, {}, {}}).ok());
  auto built = std::move(builder).build();
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(built->current_snapshot_id, 1);
  EXPECT_EQ(built->snapshot_log.back(), (SnapshotLogEntry{8000, 1}));
  EXPECT_EQ(built->last_updated_ms, 8000);
  // Without a previous metadata file nothing is appended, and the one existing entry lies within
  // the limit of 2.
  EXPECT_TRUE(built->metadata_log == read(v2_document()).metadata_log);
}

TEST(OfficialTableMetadataBuilder, RefusesSnapshotsAsIcebergDoes) {
  // Gives back an empty string when the commit is accepted. The expected text is then not found in
  // it, so a commit that wrongly succeeds fails the case.
  const auto commit = [](const std::string& document, Snapshot s) {
    TableMetadataBuilder builder(read(document), std::nullopt, fixed(9000));
    auto added = builder.set_branch_snapshot(std::move(s), kMainBranch);
    return added.ok() ? std::string() : added.error().display();
  };
  const std::string v2 = v2_document();
  // The first row 4 lies behind the next row id 10 of kV3.
  Snapshot behind = next_snapshot(9, 2, 3, 2000);
  behind.row_range = RowRange{4, 1};
  Snapshot overflow = next_snapshot(9, 3, 2, 2000);
  // The count itself still fits a signed 64-bit number, but 10 + INT64_MAX does not, so this
  // reaches the overflow check of the addition.
  overflow.row_range = RowRange{10, static_cast<std::uint64_t>(INT64_MAX)};
  // The cases are set up so that the wanted check is the first to fail. Snapshot 2 with sequence
  // number 3 is a duplicate but not too old. A time of 1000 passes against the last log entry at
  // 900 and fails only against the update time 100000. Where "main" becomes a tag, its snapshot
  // retention goes too, since the reader refuses that on a tag.
  const std::vector<std::tuple<std::string, Snapshot, std::string>> cases = {
      {v2, next_snapshot(2, 1, 3, 2000), "DataInvalid => Snapshot already exists for: '2'"},
      {v2, next_snapshot(3, 2, 2, 2000), "Cannot add snapshot with sequence number 2 older than last sequence number 2"},
      {replaced(replaced(v2, R"({"timestamp-ms":900,"snapshot-id":2})", R"({"timestamp-ms":200000,"snapshot-id":2})"),
                R"("last-updated-ms":1000)", R"("last-updated-ms":200000)"),
       next_snapshot(3, 2, 3, 100), "Invalid snapshot timestamp 100: before last snapshot timestamp 200000"},
      {replaced(v2, R"("last-updated-ms":1000)", R"("last-updated-ms":100000)"), next_snapshot(3, 2, 3, 1000),
       "Invalid snapshot timestamp 1000: before last updated timestamp 100000"},
      {replaced(v2, R"("type":"branch","min-snapshots-to-keep":3)", R"("type":"tag")"),
       next_snapshot(3, 2, 3, 2000), "Cannot append snapshot to non-branch reference 'main'"},
      {kV3, next_snapshot(9, 3, 2, 2000),
       "Cannot add a snapshot: first-row-id is null. first-row-id must be set for format version >= 3"},
      {kV3, behind, "Cannot add a snapshot, first-row-id is behind table next-row-id: 4 < 10"},
      {kV3, overflow, "Cannot add snapshot: next-row-id overflowed when adding added-rows"},
  };
  for (const auto& [document, snapshot, expected] : cases) {
    const std::string got = commit(document, snapshot);
    EXPECT_NE(got.find(expected), std::string::npos) << got << " / " << expected;
  }
}

// Four separate blocks, each with a new builder on the same base, so the changes of one are not
// seen by the next.
TEST(OfficialTableMetadataBuilder, ChangesPropertiesRefsSnapshotsAndOrders) {
  const TableMetadata base = read(v2_document());
  {
    TableMetadataBuilder b(base, std::nullopt, fixed(9000));
    // The whole update is refused for one reserved key, and "a" is not set either. The builder
    // stays usable after a refusal, which the rest of this block depends on.
    EXPECT_EQ(b.set_properties({{"a", "1"}, {"default-sort-order", "x"}}).error().display(),
              "DataInvalid => Table properties should not contain reserved properties, but got: [default-sort-order]");
    EXPECT_EQ(b.remove_properties({"owner", "uuid"}).error().display(),
              "DataInvalid => Table properties to remove contain reserved properties: [uuid]");
    ASSERT_TRUE(b.set_properties({{"a", "1"}}).ok());
    // Removing a key that the table does not have is no error.
    ASSERT_TRUE(b.remove_properties({"owner", "absent"}).ok());
    EXPECT_EQ(b.set_ref("b1", SnapshotReference{42, true, {}, {}, {}}).error().display(),
              "DataInvalid => Cannot set 'b1' to unknown snapshot: '42'");
    ASSERT_TRUE(b.set_ref("b1", SnapshotReference{1, true, {}, {}, {}}).ok());
    // Removing "main" clears the current snapshot id but leaves the snapshots in place, so "b1"
    // can go on pointing at snapshot 1.
    ASSERT_TRUE(b.remove_ref("main").ok());
    ASSERT_TRUE(b.remove_statistics(1).ok());
    ASSERT_TRUE(b.remove_partition_statistics(2).ok());
    auto m = std::move(b).build();
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->properties.at("a"), "1");
    EXPECT_EQ(m->properties.count("owner"), 0u);
    EXPECT_FALSE(m->current_snapshot_id);
    EXPECT_EQ(m->refs.count("main"), 0u);
    EXPECT_EQ(m->refs.count("b1"), 1u);
    EXPECT_TRUE(m->statistics.empty());
    EXPECT_TRUE(m->partition_statistics.empty());
  }
  {
    // Removing a snapshot drops the references to it and its statistics.
    TableMetadataBuilder b(base, std::nullopt, fixed(9000));
    ASSERT_TRUE(b.remove_snapshots({1}).ok());
    auto m = std::move(b).build();
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->snapshot_by_id(1), nullptr);
    EXPECT_EQ(m->refs.count("t1"), 0u);
    EXPECT_TRUE(m->statistics.empty());
    // The entry for snapshot 1 comes first in the log, so cutting up to and including it leaves
    // the one for snapshot 2.
    EXPECT_EQ(m->snapshot_log, (std::vector<SnapshotLogEntry>{{900, 2}}));
  }
  {
    TableMetadataBuilder b(base, std::nullopt, fixed(9000));
    EXPECT_EQ(b.set_default_sort_order(7).error().display(),
              "DataInvalid => Cannot set default sort order to unknown order with id: '7'");
    UnboundSortOrder same{std::nullopt, base.sort_orders.at(1).fields};
    // The fields equal those of stored order 1, so its id is returned and nothing is added.
    EXPECT_EQ(*b.add_sort_order(same), 1);
    UnboundSortOrder by_ts{std::nullopt, {SortField{2, Transform::of(Transform::Kind::Day), false, true}}};
    // The highest stored id is 1, so the new order becomes 2.
    EXPECT_EQ(*b.add_sort_order(by_ts), 2);
    // An order without fields is the unsorted one and gets id 0. This also makes 0 the last added
    // order, so the next line has to name 2 explicitly and could not use -1.
    EXPECT_EQ(*b.add_sort_order(UnboundSortOrder{}), 0);
    ASSERT_TRUE(b.set_default_sort_order(2).ok());
    // A schema equal to a stored one keeps its id; a new one takes the next.
    EXPECT_EQ(*b.add_schema(*Schema::from_json(kSchema)), 0);
    auto wider = Schema::from_json(R"j({"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"},)j"
                                   R"j({"id":2,"name":"ts","required":false,"type":"timestamp"},{"id":3,"name":"n","required":false,"type":"int"}]})j");
    // The document says schema id 0, but the builder assigns its own: the highest stored id is 0,
    // so this one becomes 1.
    EXPECT_EQ(*b.add_schema(*wider), 1);
    EXPECT_EQ(b.set_current_schema(4).error().display(),
              "DataInvalid => Cannot set current schema to unknown schema with id: '4'");
    // The value -1 stands for the last added schema, here 1. The failed call before it did not
    // disturb that memory.
    ASSERT_TRUE(b.set_current_schema(-1).ok());
    auto m = std::move(b).build();
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->default_sort_order_id, 2);
    EXPECT_EQ(m->current_schema_id, 1);
    // The new column has id 3, which raises the table's last column id from 2.
    EXPECT_EQ(m->last_column_id, 3);
  }
  {
    // The build checks the whole metadata.
    TableMetadata broken = base;
    // The constructor takes the base without checking it, so the bad id comes to light only in
    // build.
    broken.default_sort_order_id = 5;
    EXPECT_EQ(TableMetadataBuilder(broken, std::nullopt, fixed(9000)).build().error().display(),
              "DataInvalid => Default sort order with id '5' not found in table metadata.");
  }
}

TEST(OfficialTableMetadataBuilder, UpgradesTheFormatVersionOnly) {
  TableMetadataBuilder to3(read(kV1), std::nullopt, fixed(9000));
  // Version 0 is below the current 1 and so counts as a downgrade, while 4 fails the upper bound.
  // Neither call changes the builder, which is then upgraded from 1 straight to 3.
  EXPECT_EQ(to3.upgrade_format_version(0).error().display(), "DataInvalid => Cannot downgrade v1 table to v0");
  EXPECT_EQ(to3.upgrade_format_version(4).error().display(),
            "DataInvalid => Cannot upgrade table to unsupported format version: v4");
  ASSERT_TRUE(to3.upgrade_format_version(3).ok());
  auto v3 = std::move(to3).build();
  ASSERT_TRUE(v3.ok()) << v3.error().display();
  EXPECT_EQ(v3->format_version, 3);
  // Row ids start from 0 on the upgrade, because the version-1 table had no counter.
  EXPECT_EQ(v3->next_row_id, 0);
  // What it writes reads back as version 3 with the same snapshots.
  const TableMetadata again = read(*v3->to_json());
  // The upgrade does not touch the snapshots. They have no row range, and a version-3 document
  // must still be written and read with them.
  EXPECT_EQ(again.snapshots, v3->snapshots);
  TableMetadataBuilder down(read(kV3), std::nullopt, fixed(9000));
  EXPECT_EQ(down.upgrade_format_version(2).error().display(), "DataInvalid => Cannot downgrade v3 table to v2");
  // Asking for the version already in use is accepted; only a lower one counts as a downgrade.
  ASSERT_TRUE(down.upgrade_format_version(3).ok());
}

TEST(OfficialTableMetadataBuilder, KeepsPreviousVersionsAsThePropertySays) {
  // (property, log entries before, entries kept)
  const std::vector<std::tuple<std::optional<std::string>, std::size_t, std::size_t>> cases = {
      {"2", 2, 2}, {"0", 3, 1}, {"abc", 120, 100}, {std::nullopt, 120, 100}, {"+3", 5, 3}};
  // The build adds one entry before it trims. With "2", 2 + 1 = 3 entries are cut to 2; with "0"
  // the limit is raised to 1, so 4 become 1; "abc" and a missing property both mean 100, so 121
  // become 100; "+3" reads as 3, so 6 become 3.
  for (const auto& [property, before, kept] : cases) {
    TableMetadata m = read(v2_document());
    // The base document sets this property to 2, so it has to be removed for the case without a
    // property to test the default.
    m.properties.erase("write.metadata.previous-versions-max");
    if (property) m.properties["write.metadata.previous-versions-max"] = *property;
    m.metadata_log.clear();
    for (std::size_t i = 0; i < before; ++i) m.metadata_log.push_back({static_cast<std::int64_t>(i), "v" + std::to_string(i)});
    auto built = TableMetadataBuilder(m, "last.json", fixed(9000)).build();
    ASSERT_TRUE(built.ok()) << built.error().display();
    EXPECT_EQ(built->metadata_log.size(), kept) << property.value_or("none");
    // Trimming takes entries from the front, so the file logged by this build survives even a
    // limit of 1.
    EXPECT_EQ(built->metadata_log.back().metadata_file, "last.json");
  }
}

TEST(OfficialTableProperties, ReadsWithDefaultsAndRefusesWhatDoesNotRead) {
  const TableProperties defaults = *TableProperties::from({});
  EXPECT_EQ(defaults.metadata_codec, TableProperties::MetadataCodec::None);
  EXPECT_TRUE(defaults.gc_enabled);
  // 432000000 ms is 5 days of 86400000 ms.
  EXPECT_EQ(defaults.max_snapshot_age_ms, 432000000);
  EXPECT_EQ(defaults.min_snapshots_to_keep, 1);
  EXPECT_EQ(defaults.max_ref_age_ms, INT64_MAX);
  // The codec name is given in upper case to show that it is matched without regard to case,
  // unlike the gc switch further down.
  const TableProperties set = *TableProperties::from({{"write.metadata.compression-codec", "GZIP"},
                                                      {"gc.enabled", "false"},
                                                      {"history.expire.max-snapshot-age-ms", "1000"},
                                                      {"history.expire.min-snapshots-to-keep", "5"},
                                                      {"history.expire.max-ref-age-ms", "7"}});
  EXPECT_EQ(set.metadata_codec, TableProperties::MetadataCodec::Gzip);
  EXPECT_FALSE(set.gc_enabled);
  EXPECT_EQ(set.max_snapshot_age_ms, 1000);
  EXPECT_EQ(set.min_snapshots_to_keep, 5);
  EXPECT_EQ(set.max_ref_age_ms, 7);
  const TableProperties zstd = *TableProperties::from({{"write.metadata.compression-codec", "zstd"}});
  // An unfamiliar codec is kept by name instead of being refused, so the caller can decide. That
  // is why the codec is missing from the list of refused keys below.
  EXPECT_EQ(zstd.metadata_codec, TableProperties::MetadataCodec::Other);
  EXPECT_EQ(zstd.metadata_codec_name, "zstd");
  // "x1" is neither a number nor exactly "true" or "false", so one value serves the four keys.
  for (const char* key : {"gc.enabled", "history.expire.max-snapshot-age-ms", "history.expire.min-snapshots-to-keep",
                          "history.expire.max-ref-age-ms"}) {
    auto refused = TableProperties::from({{key, "x1"}});
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.error().display(), std::string("DataInvalid => Invalid value for ") + key + ": \"x1\"");
  }
  // The gc switch is read exactly, and the count to keep is unsigned.
  EXPECT_FALSE(TableProperties::from({{"gc.enabled", "False"}}).ok());
  // The parser for unsigned values takes an optional plus sign but no minus, so -1 is refused.
  // Zero is a valid count, as the next check shows.
  EXPECT_FALSE(TableProperties::from({{"history.expire.min-snapshots-to-keep", "-1"}}).ok());
  EXPECT_EQ(TableProperties::from({{"history.expire.min-snapshots-to-keep", "0"}})->min_snapshots_to_keep, 0u);
}

}  // namespace
}  // namespace tessmar::iceberg::official

namespace tessmar::iceberg::official {
namespace {

// Every top-level member dropped or given a value of another kind: the model
// refuses the document or reads it to metadata that writes back to itself.
TEST(OfficialTableMetadata, MalformedMembersAreRefusedOrRoundTrip) {
  // The base must be readable before it is mutated; otherwise the refusals further down would say
  // nothing about the mutation.
  for (const std::string& base : {v2_document(), std::string(kV1), std::string(kV3)}) {
    auto decoded = TableMetadata::from_json(base);
    ASSERT_TRUE(decoded.ok());
    std::vector<std::string> members;
    // Each pass takes one string, from its opening quote at "at" to the closing one at "end", and
    // goes on after it. Jumping from quote to quote works only because the base documents contain
    // no escaped quotes.
    for (std::size_t at = 1; (at = base.find("\"", at)) != std::string::npos;) {
      const std::size_t end = base.find('"', at + 1);
      // Top-level keys only: at depth one.
      int depth = 0;
      // Depth is counted afresh from the start of the text, and brackets inside strings would
      // count too. The base documents have none there.
      for (std::size_t i = 0; i < at; ++i) {
        if (base[i] == '{' || base[i] == '[') ++depth;
        if (base[i] == '}' || base[i] == ']') --depth;
      }
      // The colon tells a key from a string value at the same depth.
      if (depth == 1 && base[end + 1] == ':') members.push_back(base.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    // Guards against a scan that finds too little and lets the test pass without trying much. The
    // version-1 document has the fewest members, 11.
    ASSERT_GT(members.size(), 10u);
    for (const std::string& member : members) {
      // The empty string means that the member is dropped. 9223372036854775808 is one more than
      // the largest signed 64-bit number, so it tests how an integer that does not fit is handled.
      for (const char* replacement : {"", "null", "\"x\"", "[]", "{}", "-1", "9223372036854775808", "[{}]"}) {
        std::string text = base;
        // The first occurrence is the top-level one, because none of these member names is also
        // used deeper in the base documents.
        const std::size_t key = text.find("\"" + member + "\":");
        // The 3 covers the two quotes and the colon: for "refs" the value starts 4 + 3 = 7
        // characters after the key's opening quote.
        const std::size_t value = key + member.size() + 3;
        // The value's extent: to the comma or brace that closes it at its depth.
        std::size_t end = value;
        for (int depth = 0; end < text.size(); ++end) {
          const char c = text[end];
          if (c == '"') {
            // Jumps to the closing quote, and the loop's own step then moves past it, so commas
            // and brackets inside a string are not taken for structure.
            end = text.find('"', end + 1);
            continue;
          }
          if (c == '{' || c == '[') ++depth;
          // The depth is tested before it is lowered. At 0 the bracket belongs to the enclosing
          // object and ends the value, as for the last member; otherwise it closes a level inside
          // the value.
          if ((c == '}' || c == ']') && depth-- == 0) break;
          if (c == ',' && depth == 0) break;
        }
        if (*replacement != '\0') {
          text.replace(value, end - value, replacement);
        } else {
          // Dropped with the comma that parts it from its neighbour.
          text.erase(key, end - key);
          // After the erase, a member in the middle leaves its following comma at key. For the
          // last member the closing brace stands there, so the comma before it is removed instead.
          text.erase(text[key] == ',' ? key : key - 1, 1);
        }
        auto m = TableMetadata::from_json(text);
        // A refusal is a valid outcome. What does get read, however, must be writable and must
        // read back to equal metadata, which the remaining checks enforce.
        if (!m.ok()) continue;
        auto written = m->to_json();
        ASSERT_TRUE(written.ok()) << member << " " << replacement;
        auto again = TableMetadata::from_json(*written);
        ASSERT_TRUE(again.ok()) << member << " " << replacement << ": " << again.error().display();
        EXPECT_EQ(*again, *m) << member << " " << replacement;
      }
    }
  }
}

}  // namespace
}  // namespace tessmar::iceberg::official
