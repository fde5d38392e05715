/*
 * Edits a table's metadata record in place (properties set and removed, refs removed) and checks
 * what changed, what stayed and when the update stamp moved. Each test parses its own record from
 * one JSON fixture and compares it with a copy taken before the edit, with a second parse or with
 * fixed values. `same_content` serves as the measure in the first two tests, and the last test
 * checks that measure itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/decode_limits.h"
#include "iceberg/table/metadata_content.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"

namespace tessmar::iceberg::metadata_edits_test {
namespace {

// Two snapshots on "main", 6 the head, 5 tagged "keep".
TableMetadata table() {
  // The tests count on these values: 1000 as the update stamp, and two each of properties,
  // snapshots, refs and snapshot log entries, so that two of a kind can change places. No next row
  // id is given.
  const std::string text =
      R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///w/t",)"
      R"("last-updated-ms":1000,"last-column-id":1,"last-sequence-number":2,"schemas":[{"type":"struct","schema-id":0,)"
      R"("fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,)"
      R"("partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
      R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,"properties":{"a":"1","b":"2"},)"
      R"("current-snapshot-id":6,"snapshots":[)"
      R"({"snapshot-id":5,"timestamp-ms":900,"sequence-number":1,"manifest-list":"file:///w/t/metadata/s5.avro",)"
      R"("summary":{"operation":"append","added-files":"1"},"schema-id":0},)"
      R"({"snapshot-id":6,"parent-snapshot-id":5,"timestamp-ms":950,"sequence-number":2,)"
      R"("manifest-list":"file:///w/t/metadata/s6.avro","summary":{"operation":"append"},"schema-id":0}],)"
      R"("snapshot-log":[{"timestamp-ms":900,"snapshot-id":5},{"timestamp-ms":950,"snapshot-id":6}],)"
      R"("metadata-log":[],"refs":{"main":{"snapshot-id":6,"type":"branch"},"keep":{"snapshot-id":5,"type":"tag"}}})";
  auto document = json::decode_with_limits(text, codec::DecodeLimits{});
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function with
  // a result cannot do.
  EXPECT_TRUE(document.ok());
  auto metadata = TableMetadata::from_json(*document);
  EXPECT_TRUE(metadata.ok()) << metadata.error().display();
  return std::move(*metadata);
}

// Walks the stored pairs in order and answers the first match. The marker for a missing key keeps
// it apart from a key stored with an empty value, as "c" is below.
std::string property(const TableMetadata& md, std::string_view key) {
  for (const auto& [k, v] : md.properties) {
    if (k == key) return v;
  }
  return "<absent>";
}

TEST(IcebergMetadataEdits, PropertiesGoThroughTheModelAndKeepTheRestOfTheRecord) {
  TableMetadata md = table();
  // Set before the copy is taken, so the note belongs to the starting state and must come through
  // the property edits.
  ASSERT_TRUE(md.schemas.front().set_metadata_value("note", "kept").ok());
  const TableMetadata before = md;

  ASSERT_TRUE(md.set_property("c", "").ok());
  ASSERT_TRUE(md.set_property("a", "9").ok());
  // Accepted as an ordinary key, while the lower-case "format-version" is refused in the next
  // test: reserved names are matched with their case.
  ASSERT_TRUE(md.set_property("Format-Version", "x").ok());
  ASSERT_TRUE(md.remove_property("b").ok());
  EXPECT_EQ(property(md, "a"), "9");
  EXPECT_EQ(property(md, "b"), "<absent>");
  EXPECT_EQ(property(md, "c"), "");
  EXPECT_EQ(property(md, "Format-Version"), "x");
  EXPECT_GT(md.last_updated_ms, before.last_updated_ms);
  EXPECT_EQ(md.schemas.front().metadata().get_by_key("note"), "kept");
  EXPECT_EQ(md.snapshots, before.snapshots);
  EXPECT_EQ(md.refs, before.refs);

  // Removing an absent key is still a pass: only the stamp moves.
  TableMetadata stamped = table();
  // Far below the fixture's 1000, so the two records compared at the end differ in their stamps
  // and still count as the same content.
  stamped.last_updated_ms = 1;
  ASSERT_TRUE(stamped.remove_property("nope").ok());
  EXPECT_GT(stamped.last_updated_ms, 1);
  EXPECT_TRUE(TableMetadata::same_content(stamped, table()));
}

TEST(IcebergMetadataEdits, RefusalsLeaveTheRecordUnchanged) {
  struct Case {
    bool set;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {true, "", "invalid iceberg data at byte 0: expected a non-empty property key, got \"\""},
      {true, "format-version",
       "DataInvalid => Table properties should not contain reserved properties, but got: [format-version]"},
      {false, "uuid", "DataInvalid => Table properties to remove contain reserved properties: [uuid]"},
      {false, "current-snapshot-id",
       "DataInvalid => Table properties to remove contain reserved properties: [current-snapshot-id]"},
  };
  for (const Case& c : cases) {
    TableMetadata md = table();
    const TableMetadata before = md;
    const Status status = c.set ? md.set_property(c.key, "v") : md.remove_property(c.key);
    ASSERT_FALSE(status.ok()) << c.key;
    EXPECT_NE(status.error().display().find(c.expected), std::string::npos) << status.error().display();
    // Checked apart from the content, because `same_content` does not look at the stamp.
    EXPECT_EQ(md.last_updated_ms, before.last_updated_ms);
    EXPECT_TRUE(TableMetadata::same_content(md, before));
  }
}

TEST(IcebergMetadataEdits, RemoveRef) {
  TableMetadata md = table();
  const auto none = md.remove_ref("absent");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A missing ref is a success with an empty answer and leaves the stamp alone, unlike a missing
  // property, whose removal moves it.
  EXPECT_EQ(md.last_updated_ms, 1000);

  const auto tag = md.remove_ref("keep");
  ASSERT_TRUE(tag.ok() && tag->has_value());
  EXPECT_EQ((*tag)->snapshot_id, 5);
  EXPECT_EQ(md.current_snapshot_id, 6);
  EXPECT_EQ(md.refs.size(), 1u);

  // Dropping "main" also clears the current snapshot, but both snapshots stay in the record.
  const auto main = md.remove_ref("main");
  ASSERT_TRUE(main.ok() && main->has_value());
  EXPECT_TRUE(md.refs.empty());
  EXPECT_FALSE(md.current_snapshot_id.has_value());
  EXPECT_EQ(md.snapshots.size(), 2u);
}

TEST(IcebergMetadataEdits, SameContentIgnoresStoredOrderButNotTheLogs) {
  const TableMetadata base = table();
  TableMetadata shuffled = base;
  std::swap(shuffled.properties[0], shuffled.properties[1]);
  std::swap(shuffled.snapshots[0], shuffled.snapshots[1]);
  std::swap(shuffled.refs[0], shuffled.refs[1]);
  std::swap(shuffled.snapshots[0].summary.front(), shuffled.snapshots[0].summary.back());
  shuffled.last_updated_ms = 5;
  EXPECT_TRUE(TableMetadata::same_content(base, shuffled));

  struct Change {
    const char* what;
    void (*apply)(TableMetadata&);
  };
  // Each entry alters one thing. Setting the next row id to 0 must count as a change, since the
  // fixture has none: zero and absent differ.
  const Change changes[] = {
      {"snapshot log order", [](TableMetadata& m) { std::swap(m.snapshot_log[0], m.snapshot_log[1]); }},
      {"property value", [](TableMetadata& m) { m.properties[0].second = "x"; }},
      {"summary value", [](TableMetadata& m) { m.snapshots[0].summary[0].second = "x"; }},
      {"ref retention", [](TableMetadata& m) { m.refs[0].second.max_ref_age_ms = 1; }},
      {"current snapshot", [](TableMetadata& m) { m.current_snapshot_id.reset(); }},
      {"one snapshot fewer", [](TableMetadata& m) { m.snapshots.pop_back(); }},
      {"schema", [](TableMetadata& m) { ASSERT_TRUE(m.schemas[0].set_metadata_value("note", "x").ok()); }},
      {"sort order field", [](TableMetadata& m) { m.sort_orders.push_back(SortOrder{{SortField{}}, 1}); }},
      {"next row id", [](TableMetadata& m) { m.next_row_id = 0; }},
  };
  for (const Change& change : changes) {
    // A fresh copy each time, so that a difference can come only from the change named in the
    // message.
    TableMetadata changed = base;
    change.apply(changed);
    EXPECT_FALSE(TableMetadata::same_content(base, changed)) << change.what;
  }
}

}  // namespace
}  // namespace tessmar::iceberg::metadata_edits_test
