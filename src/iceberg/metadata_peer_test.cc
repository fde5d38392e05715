// Table-metadata documents against pyiceberg (iceberg_peer.py): what its own
// updates write reads here, what we write back it reads to equal metadata,
// and our changes give the metadata its updates give on the same document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "iceberg/peer_testing.h"
#include "iceberg/schema_json.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace metadata_peer_test {

using peer_testing::decoded;
using peer_testing::encoded;
using peer_testing::peer;

// A document that fails to encode is recorded as a non-fatal failure and gives an empty string, so
// the calling test goes on. EXPECT is needed here because ASSERT macros return without a value and
// cannot be used in a function that returns a string.
std::string written(const TableMetadata& md) {
  auto document = TableMetadata::to_json(md);
  EXPECT_TRUE(document.ok()) << document.error().display();
  return document.ok() ? encoded(*document) : std::string();
}

// Each document goes through read, write, read and write again. The two written texts must match
// byte for byte, while the comparison with pyiceberg's original text is left to the helper, which
// judges the metadata and not the spelling.
TEST(IcebergMetadataPeer, PyicebergDocumentsReadHereAndComeBackEqual) {
  const std::vector<std::string> documents = peer("metadata");
  // Stops the test before documents[0] is indexed below, and keeps the literal 3 in the expected
  // answers true.
  ASSERT_EQ(documents.size(), 3u);
  std::string pairs;
  for (const std::string& document : documents) {
    auto md = TableMetadata::from_json(decoded(document));
    ASSERT_TRUE(md.ok()) << md.error().display() << "\n" << document;
    const std::string ours = written(*md);
    // What we write reads here again to the same document.
    auto again = TableMetadata::from_json(decoded(ours));
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(written(*again), ours);
    // One JSON array to a line, original first; the helper gives one answer for each line, hence
    // three times "equal".
    pairs += "[" + document + "," + ours + "]\n";
  }
  EXPECT_EQ(peer("same-metadata", pairs), std::vector<std::string>(3, "equal"));

  // Version 1 with direct manifests: read, kept and written back in place of the list.
  std::string direct = documents[0];
  // The text must match the helper's output exactly, spacing included. If the helper's first
  // document changes, the find fails and the assertion after it stops the test before replace is
  // given npos.
  const std::string list = R"("manifest-list":"s3://bucket/t/metadata/snap-3051729675574597004.avro")";
  const std::size_t at = direct.find(list);
  ASSERT_NE(at, std::string::npos);
  direct.replace(at, list.size(), R"("manifests":["s3://bucket/t/m1.avro","s3://bucket/t/m0.avro"])");
  auto md = TableMetadata::from_json(decoded(direct));
  ASSERT_TRUE(md.ok()) << md.error().display();
  ASSERT_EQ(md->snapshots.size(), 2u);
  // The order is part of the check: m1 stays before m0, as in the document, so sorting the paths
  // on read would fail here.
  EXPECT_EQ(md->snapshots[0].manifests, (std::vector<std::string>{"s3://bucket/t/m1.avro", "s3://bucket/t/m0.avro"}));
  EXPECT_TRUE(md->snapshots[0].manifest_list.empty());
  EXPECT_NE(written(*md).find(R"("manifests":["s3://bucket/t/m1.avro","s3://bucket/t/m0.avro"])"), std::string::npos);
}

TEST(IcebergMetadataPeer, OurChangesGiveWhatPyicebergUpdatesGive) {
  const std::vector<std::string> documents = peer("metadata");
  ASSERT_EQ(documents.size(), 3u);
  std::string commits;
  std::string orders;
  std::vector<std::string> committed;
  std::vector<std::string> ordered;
  for (const std::string& document : documents) {
    auto read = TableMetadata::from_json(decoded(document));
    ASSERT_TRUE(read.ok()) << read.error().display();
    Snapshot snapshot;
    snapshot.snapshot_id = 77;
    snapshot.parent_snapshot_id = read->current_snapshot_id;
    // Version 1 has no sequence numbers, so the field keeps its default there. Later versions take
    // the next number: a table whose last is 4 needs 5.
    if (read->format_version != FormatVersion::V1) snapshot.sequence_number = read->last_sequence_number + 1;
    // The clock is read once and kept in the snapshot. The same snapshot is then encoded for the
    // helper, so both sides commit an equal timestamp.
    snapshot.timestamp_ms = metadata::now_ms();
    snapshot.manifest_list = "s3://bucket/t/metadata/snap-77.avro";
    snapshot.summary = {{"operation", "append"}, {"added-data-files", "1"}};
    snapshot.schema_id = read->current_schema_id;
    if (read->format_version == FormatVersion::V3) {
      // In version 3 a new snapshot's rows are numbered from the table's next-row-id, which then
      // moves on by the rows added: with next-row-id 10, the snapshot starts at 10 and the table
      // ends at 17. That is what the check after add_snapshot looks for.
      snapshot.first_row_id = *read->next_row_id;
      snapshot.added_rows = 7;
    }
    auto snapshot_json = Snapshot::to_json(snapshot, read->format_version);
    ASSERT_TRUE(snapshot_json.ok());
    TableMetadata md = *read;
    const Status added = md.add_snapshot(snapshot);
    ASSERT_TRUE(added.ok()) << added.error().display();
    EXPECT_EQ(md.current_snapshot_id, 77);
    if (md.format_version == FormatVersion::V3) EXPECT_EQ(md.next_row_id, *read->next_row_id + 7);
    commits += "[" + document + "," + encoded(*snapshot_json) + "]\n";
    committed.push_back(written(md));

    // Starts again from the document as read, not from md, because the helper applies the
    // sort-order change to the original document without the new snapshot.
    TableMetadata sorted = *read;
    const Status set = sorted.set_default_sort_order(1);
    ASSERT_TRUE(set.ok()) << set.error().display();
    orders += "[" + document + ",1]\n";
    ordered.push_back(written(sorted));
  }
  const std::vector<std::string> theirs = peer("commit", commits);
  const std::vector<std::string> their_orders = peer("default-order", orders);
  ASSERT_EQ(theirs.size(), 3u);
  ASSERT_EQ(their_orders.size(), 3u);
  std::string pairs;
  for (std::size_t i = 0; i < 3; ++i) {
    // Two pairs for each document, commit first and then sort order, so three documents give six
    // answers. A failing answer at index 3 is thus the sort order of the second document.
    pairs += "[" + theirs[i] + "," + committed[i] + ",true]\n";
    pairs += "[" + their_orders[i] + "," + ordered[i] + ",true]\n";
  }
  EXPECT_EQ(peer("same-metadata", pairs), std::vector<std::string>(6, "equal"));
}

// References, schema and sort-order additions through our model against
// pyiceberg's updates of the same documents.
TEST(IcebergMetadataPeer, ReferenceAndAdditionChangesGiveWhatPyicebergGives) {
  const std::vector<std::string> documents = peer("metadata");
  ASSERT_EQ(documents.size(), 3u);
  // The same text is parsed for our add_schema and pasted into the helper's add-schema update, so
  // the two sides cannot drift apart when a field is edited.
  const std::string wider =
      R"({"type":"struct","schema-id":2,"identifier-field-ids":[1],"fields":[{"id":1,"name":"id","required":true,"type":"long"},)"
      R"({"id":2,"name":"region","required":false,"type":"string"},{"id":3,"name":"ts","required":false,"type":"timestamp"},)"
      R"({"id":4,"name":"n","required":false,"type":"int"},{"id":5,"name":"m","required":false,"type":"double"}]})";
  const std::string order = R"({"order-id":3,"fields":[{"source-id":2,"transform":"truncate[4]","direction":"asc",)"
                            R"("null-order":"nulls-last"}]})";
  std::string lines;
  std::vector<std::string> ours;
  for (const std::string& document : documents) {
    auto read = TableMetadata::from_json(decoded(document));
    ASSERT_TRUE(read.ok()) << read.error().display();
    // Skipped documents add nothing to either lines or ours, so the two stay in step, but an index
    // into ours is no longer an index into documents.
    if (read->format_version == FormatVersion::V1) continue;  // no references of its own
    const std::int64_t first = read->snapshots.front().snapshot_id;
    const std::int64_t head = *read->current_snapshot_id;
    TableMetadata md = *read;
    // The last value is the tag's maximum age, 3600000 ms or one hour, sent to the helper as
    // max-ref-age-ms. The two empty ones before it have no counterpart in that update.
    ASSERT_TRUE(md.with_ref("rel", SnapshotRef{first, "tag", {}, {}, 3600000}).ok());
    // Only the name and the new target are given here, but a set-snapshot-ref replaces the whole
    // reference. The helper's update therefore has to repeat the branch's retention settings, 2
    // snapshots and 1000 ms, for the results to agree.
    ASSERT_TRUE(md.fast_forward("b", head).ok());
    auto candidate = schema::schema_from_json("table", decoded(wider));
    ASSERT_TRUE(candidate.ok()) << candidate.error().display();
    auto id = md.add_schema(*candidate);
    ASSERT_TRUE(id.ok()) << id.error().display();
    // Uses the id add_schema answered. The helper's update says the same with schema-id -1, which
    // in Iceberg means the schema added last, so add-schema has to come before it.
    ASSERT_TRUE(md.evolve_schema(*id).ok());
    auto sort_order = SortOrder::from_json(decoded(order));
    ASSERT_TRUE(sort_order.ok()) << sort_order.error().display();
    auto order_id = md.add_sort_order(*sort_order);
    ASSERT_TRUE(order_id.ok()) << order_id.error().display();
    EXPECT_EQ(*order_id, 3);
    ours.push_back(written(md));
    // Each line is a document followed by its list of updates, in the order of the calls above.
    // The closing "}]]" ends the last update, the list and the line's own array.
    lines += "[" + document + R"(,[{"action":"set-snapshot-ref","ref-name":"rel","type":"tag","snapshot-id":)" +
             std::to_string(first) + R"(,"max-ref-age-ms":3600000},{"action":"set-snapshot-ref","ref-name":"b",)"
             R"("type":"branch","snapshot-id":)" + std::to_string(head) +
             R"(,"min-snapshots-to-keep":2,"max-snapshot-age-ms":1000},{"action":"add-schema","schema":)" + wider +
             R"(},{"action":"set-current-schema","schema-id":-1},{"action":"add-sort-order","sort-order":)" + order +
             "}]]\n";
  }
  // Three documents less the skipped version 1; without this check an empty run would compare two
  // empty lists and pass.
  ASSERT_EQ(ours.size(), 2u);
  const std::vector<std::string> theirs = peer("updates", lines);
  ASSERT_EQ(theirs.size(), ours.size());
  std::string pairs;
  for (std::size_t i = 0; i < ours.size(); ++i) pairs += "[" + theirs[i] + "," + ours[i] + ",true]\n";
  EXPECT_EQ(peer("same-metadata", pairs), std::vector<std::string>(ours.size(), "equal"));
}

// Expiry removes what pyiceberg's snapshot removal removes.
TEST(IcebergMetadataPeer, ExpiryGivesWhatPyicebergsRemovalGives) {
  const std::vector<std::string> documents = peer("metadata");
  std::string lines;
  std::vector<std::string> ours;
  for (const std::string& document : documents) {
    auto read = TableMetadata::from_json(decoded(document));
    ASSERT_TRUE(read.ok()) << read.error().display();
    if (read->format_version == FormatVersion::V1) continue;
    const std::int64_t first = read->snapshots.front().snapshot_id;
    const std::int64_t head = *read->current_snapshot_id;
    TableMetadata md = *read;
    // Nothing but the explicit id may go: the refs move off it first.
    ASSERT_TRUE(md.fast_forward("b", head).ok());
    // The tag is pointed at the head like the branch before it, and the helper's updates make both
    // moves ahead of the removal.
    ASSERT_TRUE(md.with_ref("v1", SnapshotRef{head, "tag", {}, {}, {}}).ok());
    const std::int64_t expired[] = {first};
    // With both leading arguments absent, the explicit list alone names what goes, and the answer
    // must be exactly that one id.
    auto removed = md.expire_snapshots(std::nullopt, std::nullopt, expired);
    ASSERT_TRUE(removed.ok()) << removed.error().display();
    EXPECT_EQ(*removed, std::vector<std::int64_t>{first});
    // pyiceberg also drops the parent links to removed snapshots, which Iceberg keeps.
    for (Snapshot& snapshot : md.snapshots) {
      // An empty parent never equals an id, so root snapshots are passed over. This runs after the
      // expiry and changes only the copy that is compared.
      if (snapshot.parent_snapshot_id == first) snapshot.parent_snapshot_id.reset();
    }
    ours.push_back(written(md));
    lines += "[" + document + R"(,[{"action":"set-snapshot-ref","ref-name":"b","type":"branch","snapshot-id":)" +
             std::to_string(head) + R"(,"min-snapshots-to-keep":2,"max-snapshot-age-ms":1000},)"
             R"({"action":"set-snapshot-ref","ref-name":"v1","type":"tag","snapshot-id":)" + std::to_string(head) +
             R"(},{"action":"remove-snapshots","snapshot-ids":[)" + std::to_string(first) +
             "]}]]\n";
  }
  ASSERT_EQ(ours.size(), 2u);
  const std::vector<std::string> theirs = peer("updates", lines);
  ASSERT_EQ(theirs.size(), ours.size());
  std::string pairs;
  for (std::size_t i = 0; i < ours.size(); ++i) pairs += "[" + theirs[i] + "," + ours[i] + ",true]\n";
  EXPECT_EQ(peer("same-metadata", pairs), std::vector<std::string>(ours.size(), "equal"));
}

// pyiceberg does not write version 3 itself: the helper still shows what differs.
TEST(IcebergMetadataPeer, AVersion3DifferenceIsShown) {
  const std::string document =
      R"({"format-version":3,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///t",)"
      R"("last-sequence-number":0,"last-updated-ms":700,"last-column-id":1,"schemas":[{"type":"struct",)"
      R"("schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,)"
      R"("partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
      R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,"next-row-id":0,"properties":{"a":"X"}})";
  std::string changed = document;
  // The quotes are part of the search, so three characters are replaced by three, and "X" with its
  // quotes occurs once in the document: the property value is the sole difference.
  changed.replace(changed.find(R"("X")"), 3, R"("Y")");
  // The answer names the top-level key that differs, with the first document's value ahead of the
  // second's.
  EXPECT_EQ(peer("same-metadata", "[" + document + "," + changed + "]\n"),
            std::vector<std::string>{R"(differs: {"properties": [{"a": "X"}, {"a": "Y"}]})"});
}

}  // namespace metadata_peer_test
}  // namespace tessmar::iceberg
