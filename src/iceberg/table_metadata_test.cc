/*
 * Builds small table metadata documents from JSON text, reads them into the record, writes them
 * back, and compares exact text, member order and refusal messages. A shared helper gives a valid
 * base document for a format version, and tests replace or drop members so that a refused case
 * differs from a good one in few places. Records are then changed directly to reach states that
 * the readers would refuse, and to pit the checks of validate against those of the writer. The
 * later groups borrow these helpers to commit snapshots and to compare the routes through the
 * model. Tests work on their own copies, so their order does not matter.
 */
#include "iceberg/table_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/decode_limits.h"
#include "iceberg/metadata_rebuild.h"
#include "iceberg/schema_change.h"
#include "iceberg/schema_json.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace metadata_document_test {

// A bad text marks the test as failed but still returns a default Scalar, because the fatal gtest
// assertions cannot be used in a function that returns a value. The test therefore runs on, and
// its first reported failure is the one that shows the text.
Scalar doc(std::string_view text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Scalar();
}

// Encoded text is the measure of equality in many tests here: it covers member order and number
// spelling as well as values. It leaves out whatever the writer does not write, so it cannot show
// a difference in a member that the version drops.
std::string text_of(const Scalar& value) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(value, out).ok());
  return out;
}

// The prefix is removed only where it starts the text, so expected messages in the tables can
// begin at "expected ...". A display that starts in another way comes back whole, and a prefix
// nested further inside stays, as in the case of the tag with min-snapshots-to-keep.
std::string message(const Error& error) {
  const std::string display = error.display();
  const std::string prefix = "invalid iceberg data at byte 0: ";
  return display.starts_with(prefix) ? display.substr(prefix.size()) : display;
}

// Gives "accepted" for a success, so a case that should be refused but is not fails as a plain
// text mismatch, and error() is not called on a result that holds a value.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("accepted") : message(result.error());
}
std::string failure(const Status& status) { return status.ok() ? std::string("accepted") : message(status.error()); }

// Field ids run from 1 to 4, with 4 inside the nested struct, which is why the base document has a
// last-column-id of 4. The exact spelling of the schema-id member also matters: the ordering test
// finds it as text and replaces it.
const std::string kSchema0 =
    R"({"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"},)"
    R"({"id":2,"name":"region","required":false,"type":"string"},)"
    R"({"id":3,"name":"inner","required":false,"type":{"type":"struct","fields":[)"
    R"({"id":4,"name":"ts","required":false,"type":"timestamp"}]}}]})";

// A small valid document of the format version; `members` replace or add
// members (a JSON object text), `drop` removes them.
Scalar document(int version, std::string_view members = "{}", std::vector<std::string_view> drop = {}) {
  // The values agree with one another: the highest field id is 4, the one spec has no fields and
  // goes with a last-partition-id of 999, and each default id names an entry in its list. A test
  // that changes one of them may have to change its partner too.
  std::string text = R"({"format-version":)" + std::to_string(version) +
                     R"(,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"s3://b/t",)"
                     R"("last-updated-ms":1602638573590,"last-column-id":4,"schemas":[)" +
                     kSchema0 +
                     R"(],"current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,)"
                     R"("last-partition-id":999,"sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,)"
                     R"("properties":{},"snapshots":[],"snapshot-log":[],"metadata-log":[])";
  // Members that depend on the version are added by number: version 1 gets neither, version 2 gets
  // last-sequence-number, version 3 gets both. The stored reader refuses them on a version that
  // does not define them, even when the value is null.
  if (version >= 2) text += R"(,"last-sequence-number":0)";
  if (version == 3) text += R"(,"next-row-id":0)";
  text += "}";
  Scalar value = doc(text);
  // Dropping comes before merging, so a name given in both `drop` and `members` ends up present
  // with the value from `members`.
  for (std::string_view key : drop) value = *Scalar::struct_remove(value, key);
  const Scalar extra = doc(members);
  // The members text has to parse to an object, since its fields are dereferenced here. A value
  // replaces the whole member: giving "schemas" discards the base list and does not append to it.
  for (const auto& [name, member] : *extra.fields()) value = *schema::set_member(value, name.view(), member);
  return value;
}

// Left without its closing brace on purpose, so that a caller can either add a sequence-number, as
// version 2 needs, or close it at once for version 1, which refuses one.
const char* kSnapshot5 = R"({"snapshot-id":5,"timestamp-ms":1602638573590,"manifest-list":"s3://b/t/m5.avro",)"
                         R"("summary":{"operation":"append"},"schema-id":0)";

// Gives a bare member without outer braces, to be joined with others. The snapshot has
// sequence-number 1, so a document using it needs a last-sequence-number of at least 1 to
// validate. Text passed in `more` follows a finished object and so has to start with a comma.
std::string snapshots_v2(std::string_view more = "") {
  return std::string(R"("snapshots":[)") + kSnapshot5 + R"(,"sequence-number":1})" + std::string(more) + "]";
}

TEST(IcebergTableMetadata, ReadsADocumentAndWritesItBackInTheDocumentOrder) {
  // Properties are given as b then a, to tell sorted reading from reading in document order. The
  // other members are filled so that the optional parts of the output, such as current-snapshot-id
  // and statistics, appear in the key list below.
  const Scalar v2 = document(2, "{" + snapshots_v2() +
                                    R"(,"last-sequence-number":1,"current-snapshot-id":5,"refs":{"main":{"snapshot-id":5,"type":"branch"}},)"
                                    R"("snapshot-log":[{"timestamp-ms":1602638573590,"snapshot-id":5}],"properties":{"b":"2","a":"1"},)"
                                    R"("metadata-log":[{"timestamp-ms":1,"metadata-file":"s3://b/t/v1.json"}],)"
                                    R"("statistics":[{"snapshot-id":5,"statistics-path":"s","file-size-in-bytes":1,)"
                                    R"("file-footer-size-in-bytes":1,"blob-metadata":[]}]})");
  auto md = TableMetadata::from_document(v2);
  ASSERT_TRUE(md.ok()) << md.error().display();
  EXPECT_EQ(md->current_snapshot_id, 5);
  // Held sorted by name, whatever order the document used, so two documents that differ only in
  // property order give equal records.
  EXPECT_EQ(md->properties, (PropertyPairs{{"a", "1"}, {"b", "2"}}));
  ASSERT_EQ(md->snapshots.size(), 1u);
  EXPECT_EQ(md->snapshots[0].sequence_number, 1);
  auto written = TableMetadata::to_json(*md);
  ASSERT_TRUE(written.ok()) << written.error().display();
  std::vector<std::string> keys;
  for (const auto& [key, value] : *written->entries()) keys.emplace_back(*key.as_text());
  // The order is part of what is tested. current-snapshot-id stands between properties and
  // snapshots and is there because a snapshot is current; partition-statistics is empty and so has
  // no key.
  EXPECT_EQ(keys, (std::vector<std::string>{"format-version", "table-uuid", "location", "last-sequence-number",
                                            "last-updated-ms", "last-column-id", "schemas", "current-schema-id",
                                            "partition-specs", "default-spec-id", "last-partition-id", "sort-orders",
                                            "default-sort-order-id", "properties", "current-snapshot-id", "snapshots",
                                            "snapshot-log", "metadata-log", "refs", "statistics"}));
  const std::string text = text_of(*written);
  // The unset optional members of the reference are left out altogether, not written as null.
  EXPECT_NE(text.find(R"("refs":{"main":{"snapshot-id":5,"type":"branch"}})"), std::string::npos) << text;
  auto again = TableMetadata::from_document(*written);
  ASSERT_TRUE(again.ok()) << again.error().display();
  // A second trip has to give the same bytes. This catches a value that is changed on reading in a
  // way that only settles, or drifts further, on the next pass.
  EXPECT_EQ(text_of(*TableMetadata::to_json(*again)), text);

  // Version 1 writes the single schema and spec beside the lists; version 3 ends with the next row id.
  auto v1 = TableMetadata::from_document(document(1));
  ASSERT_TRUE(v1.ok()) << v1.error().display();
  const std::string v1_text = text_of(*TableMetadata::to_json(*v1));
  // Searching for two neighbouring members in one string checks their order as well as their
  // presence: the single schema comes directly after last-column-id.
  EXPECT_NE(v1_text.find(R"("last-column-id":4,"schema":{)"), std::string::npos) << v1_text;
  // The single partition-spec is an array of the default spec's fields, not a spec object, so an
  // unpartitioned table gives an empty array.
  EXPECT_NE(v1_text.find(R"("current-schema-id":0,"partition-spec":[],"partition-specs")"), std::string::npos);
  EXPECT_EQ(v1_text.find("last-sequence-number"), std::string::npos);
  auto v3 = TableMetadata::from_document(document(3, R"({"next-row-id":0})"));
  ASSERT_TRUE(v3.ok()) << v3.error().display();
  EXPECT_TRUE(text_of(*TableMetadata::to_json(*v3)).ends_with(R"("refs":{},"next-row-id":0})"));
  // The writer checks the next row id itself, with no call to validate first. Absent and negative
  // have separate messages here, while validate words both in the same way.
  TableMetadata no_row_id = *v3;
  no_row_id.next_row_id.reset();
  EXPECT_EQ(failure(TableMetadata::to_json(no_row_id)), "expected next-row-id in Iceberg v3 metadata, got none");
  no_row_id.next_row_id = -1;
  EXPECT_EQ(failure(TableMetadata::to_json(no_row_id)), "expected a non-negative next-row-id in Iceberg v3 metadata, got -1");
  TableMetadata repeated = *md;
  // Properties are a list of pairs, so the record can hold a name twice although a JSON object
  // should not. The clash comes to light only when the writer builds the mapping, and it refuses
  // instead of letting the last value win.
  repeated.properties.emplace_back("a", "3");
  EXPECT_NE(failure(TableMetadata::to_json(repeated)).find("mapping contains a duplicate key"), std::string::npos);
}

TEST(IcebergTableMetadata, ReaderAppliesDefaultsAndTheFixedOrders) {
  // Defaults: no specs is one unpartitioned spec and 999; no sort orders one unsorted order.
  auto bare = TableMetadata::from_document(
      document(2, "{}", {"partition-specs", "last-partition-id", "sort-orders", "table-uuid", "last-column-id"}));
  ASSERT_FALSE(bare.ok());  // last-column-id 0 is below the schema's ids
  // With these three members gone the reader fills in an unpartitioned spec, 999 and an unsorted
  // order. default-spec-id and default-sort-order-id stay in the document, and their 0 has to
  // match the ids of the filled-in entries.
  auto defaults = TableMetadata::from_document(document(2, "{}", {"partition-specs", "last-partition-id", "sort-orders"}));
  ASSERT_TRUE(defaults.ok()) << defaults.error().display();
  EXPECT_EQ(defaults->partition_specs, std::vector<PartitionSpec>{PartitionSpec()});
  EXPECT_EQ(defaults->last_partition_id, 999);
  EXPECT_EQ(defaults->sort_orders, std::vector<SortOrder>{SortOrder()});

  // Without last-partition-id the reader takes the highest partition field id over the specs: here
  // the ids are 1000 and 1003, so the result is 1003.
  auto derived = TableMetadata::from_document(document(
      2, R"({"partition-specs":[{"spec-id":0,"fields":[{"name":"r","transform":"identity","source-id":2,"field-id":1000},)"
         R"({"name":"d","transform":"day","source-id":4,"field-id":1003}]}]})",
      {"last-partition-id"}));
  ASSERT_TRUE(derived.ok()) << derived.error().display();
  EXPECT_EQ(derived->last_partition_id, 1003);
  // Only the identity source at the top level carries the partition mark.
  const Field& schema = derived->schemas[0];
  // Child 1 is the source of the identity field. Child 2 holds the source of the day field one
  // level down, and neither it nor the unused child 0 gets the mark.
  EXPECT_FALSE(schema.dtype().child_at(0).is_partition());
  EXPECT_TRUE(schema.dtype().child_at(1).is_partition());
  EXPECT_FALSE(schema.dtype().child_at(2).is_partition());

  // A negative id, a null, a string and a missing member all read as no current snapshot and are
  // not refused. This is looser than format-version, where a string is an error.
  for (const char* current : {R"({"current-snapshot-id":-1})", R"({"current-snapshot-id":null})",
                              R"({"current-snapshot-id":"5"})", "{}"}) {
    auto md = TableMetadata::from_document(document(2, current));
    ASSERT_TRUE(md.ok()) << current;
    EXPECT_FALSE(md->current_snapshot_id.has_value()) << current;
  }

  // Schemas 2, 0, 1 are held 0, 1, 2; snapshots by timestamp, then log position; the log drops repeats in a row.
  std::string schemas = R"({"schemas":[)";
  // The ids are listed out of order so that a reader that keeps document order would fail.
  for (int id : {2, 0, 1}) {
    std::string schema = kSchema0;
    // The 13 is the length of the text "schema-id":0 with its quotes, so the old digit is replaced
    // together with the name. A change to the spelling in kSchema0 would have to be followed here.
    schema.replace(schema.find(R"("schema-id":0)"), 13, R"("schema-id":)" + std::to_string(id));
    schemas += (id == 2 ? "" : ",") + schema;
  }
  const std::string snapshot = R"({"snapshot-id":ID,"sequence-number":1,"timestamp-ms":TS,"manifest-list":"m","summary":{"operation":"append"}})";
  // The placeholders are found by their capitals, which occur nowhere else in the template. Each
  // is replaced once, at its first occurrence.
  const auto snap = [&](int id, int ts) {
    std::string s = snapshot;
    s.replace(s.find("ID"), 2, std::to_string(id));
    s.replace(s.find("TS"), 2, std::to_string(ts));
    return s;
  };
  schemas += R"(],"last-sequence-number":1,"snapshots":[)" + snap(1, 30) + "," + snap(2, 10) + "," + snap(3, 20) + "," +
             snap(4, 20) + R"(],"snapshot-log":[{"timestamp-ms":1,"snapshot-id":4},{"timestamp-ms":1,"snapshot-id":4},)"
             R"({"timestamp-ms":1,"snapshot-id":3},{"timestamp-ms":1,"snapshot-id":4}]})";
  auto ordered = TableMetadata::from_document(document(2, schemas));
  ASSERT_TRUE(ordered.ok()) << ordered.error().display();
  std::vector<std::int32_t> schema_ids;
  for (const Field& s : ordered->schemas) schema_ids.push_back(metadata::schema_id(s));
  EXPECT_EQ(schema_ids, (std::vector<std::int32_t>{0, 1, 2}));
  std::vector<std::int64_t> snapshot_ids;
  for (const Snapshot& s : ordered->snapshots) snapshot_ids.push_back(s.snapshot_id);
  // The timestamps are 30, 10, 20 and 20 for snapshots 1 to 4, so 2 comes first and 1 last.
  // Snapshots 3 and 4 tie at 20 and the log decides: the last entry for 4 follows the one for 3,
  // so 3 goes first. Counting the first entry for 4 would swap them.
  EXPECT_EQ(snapshot_ids, (std::vector<std::int64_t>{2, 3, 4, 1}));
  // The log 4, 4, 3, 4 becomes 4, 3, 4. Only a repeat directly after its equal goes; the later
  // return to 4 is real history and stays.
  EXPECT_EQ(ordered->snapshot_log, (std::vector<SnapshotLogEntry>{{1, 4}, {1, 3}, {1, 4}}));
}

TEST(IcebergTableMetadata, DocumentReaderRefusesWithItsMessages) {
  // The format version has to be an integer value: the text "2" and the float 2.0 get the same
  // message as a member of the wrong form, while the integers 0 and 4 get the range message. A
  // default-sort-order-id is required even when sort-orders itself is missing and would be
  // defaulted.
  const struct {
    Scalar document;
    std::string message;
  } cases[] = {
      {document(2, R"({"format-version":"2"})"), R"(expected a table metadata "format-version")"},
      {document(2, R"({"format-version":2.0})"), R"(expected a table metadata "format-version")"},
      {document(2, R"({"format-version":4})"), "expected an Iceberg format version of 1, 2, or 3, got 4"},
      {document(2, R"({"format-version":0})"), "expected an Iceberg format version of 1, 2, or 3, got 0"},
      {document(2, R"({"location":7})"), R"(expected a table metadata "location")"},
      {document(2, R"({"schemas":[]})"), R"(expected a table metadata "schemas" array or a v1 "schema" object)"},
      {document(2, "{}", {"default-sort-order-id"}), R"(expected a 64-bit integer table metadata "default-sort-order-id")"},
      {document(2, "{}", {"default-sort-order-id", "sort-orders"}),
       R"(expected a 64-bit integer table metadata "default-sort-order-id")"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(TableMetadata::from_document(c.document)), c.message) << text_of(c.document);
  // An empty schemas list in version 1 falls back to the single schema member. The same empty list
  // in the version 2 case above is refused, as there is no single schema to use.
  auto single = TableMetadata::from_document(document(1, "{\"schemas\":[],\"schema\":" + kSchema0 + "}"));
  ASSERT_TRUE(single.ok()) << single.error().display();
  EXPECT_EQ(single->schemas.size(), 1u);
}

TEST(IcebergTableMetadata, StoredReaderChecksTheWholeDocumentFirst) {
  // This is the one form of refs that version 1 accepts: main alone, a branch without retention
  // settings, pointing at the current snapshot.
  const std::string main5 = R"("refs":{"main":{"snapshot-id":5,"type":"branch"}})";
  const std::string v1_snapshot = std::string(R"("snapshots":[)") + kSnapshot5 + "}]";
  // The cases show that presence alone counts: a null next-row-id or an empty encryption-keys list
  // is refused in version 2. Where version 1 has two forbidden members, last-sequence-number is
  // the one reported. The statistics entries hold nothing but an id, so repeated ids are found
  // before the missing members matter. The count in the refs message is the number of refs in the
  // document, so it says 1 even when that one is main.
  const struct {
    Scalar document;
    std::string message;
  } cases[] = {
      {document(2, R"({"next-row-id":null})"), "expected no next-row-id in Iceberg v2 metadata"},
      {document(2, R"({"encryption-keys":[]})"), "expected no encryption-keys in Iceberg v2 metadata"},
      {document(1, R"({"last-sequence-number":0,"next-row-id":1})"), "expected no last-sequence-number in Iceberg v1 metadata"},
      {document(1, R"({"refs":[]})"), "expected refs to be an object in Iceberg v1 metadata"},
      {document(1, "{" + v1_snapshot + R"(,"current-snapshot-id":5,"refs":{"main":{"snapshot-id":5,"type":"tag"}}})"),
       "expected only main to match current-snapshot-id in Iceberg v1 refs, got 1 refs"},
      {document(1, "{" + v1_snapshot +
                       R"(,"current-snapshot-id":5,"refs":{"main":{"snapshot-id":5,"type":"branch","max-ref-age-ms":1}}})"),
       "expected only main to match current-snapshot-id in Iceberg v1 refs, got 1 refs"},
      {document(1, "{" + v1_snapshot + "," + main5 + "}"),
       "expected only main to match current-snapshot-id in Iceberg v1 refs, got 1 refs"},
      {document(1, "{" + v1_snapshot +
                       R"(,"current-snapshot-id":5,"refs":{"main":{"snapshot-id":5,"type":"branch"},"t":{"snapshot-id":5,"type":"tag"}}})"),
       "expected only main to match current-snapshot-id in Iceberg v1 refs, got 2 refs"},
      {document(2, "{\"schemas\":[" + kSchema0 + "," + kSchema0 + "]}"), "expected unique schema-id values in schemas, got 0 more than once"},
      {document(2, R"({"statistics":[{"snapshot-id":5},{"snapshot-id":5}]})"),
       "expected unique snapshot-id values in statistics, got 5 more than once"},
      {document(3, R"({"encryption-keys":[{"key-id":"k1"},{"key-id":"k1"}]})"),
       R"(expected unique key-id values in encryption-keys, got "k1" more than once)"},
      {document(1, "{" + snapshots_v2() + "}"), "expected no sequence-number on an Iceberg v1 snapshot"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(TableMetadata::from_json(c.document)), c.message) << text_of(c.document);
  // The document reader of version 2 reads refs of another form as none.
  auto v2 = TableMetadata::from_document(document(2, R"({"refs":[]})"));
  ASSERT_TRUE(v2.ok()) << v2.error().display();
  EXPECT_TRUE(v2->refs.empty());
  // The accepted counterpart of the version 1 refs cases: the same snapshot and the same main, now
  // with a matching current-snapshot-id.
  auto v1 = TableMetadata::from_json(document(1, "{" + v1_snapshot + R"(,"current-snapshot-id":5,)" + main5 + "}"));
  ASSERT_TRUE(v1.ok()) << v1.error().display();
}

TEST(IcebergTableMetadata, ValidateRefusesEachBrokenRule) {
  // The base has snapshot 5 at sequence-number 1, no current snapshot and no refs. Each case can
  // thus break one rule without another rule answering first.
  auto base = TableMetadata::from_document(document(2, "{" + snapshots_v2() + R"(,"last-sequence-number":1})"));
  ASSERT_TRUE(base.ok()) << base.error().display();
  auto v1 = TableMetadata::from_document(document(1));
  auto v3 = TableMetadata::from_document(document(3));
  ASSERT_TRUE(v1.ok() && v3.ok());
  // Takes the record by value and returns the changed copy, so the cases do not see each other's
  // changes and the base stays valid for the checks after the loop.
  const auto with = [](TableMetadata md, auto change) {
    change(md);
    return md;
  };
  // Version 1 still refuses this reference, although it is named main, because that record has no
  // current snapshot for it to be derived from.
  const SnapshotRef main5{5, "branch", {}, {}, {}};
  // Longer than the 64 characters a message quotes: the expected text has 64 letters, an ellipsis
  // and then the closing quote.
  const std::string long_name(70, 'r');
  const struct {
    TableMetadata metadata;
    std::string message;
  } cases[] = {
      {with(*v1, [](auto& m) { m.last_sequence_number = 3; }), "expected no last sequence number in Iceberg v1 metadata, got 3"},
      {with(*v1, [](auto& m) { m.next_row_id = 0; }), "expected no next-row-id in Iceberg v1 metadata, got 0"},
      {with(*v1, [&](auto& m) { m.refs = {{"main", main5}}; }),
       "expected no refs or only the official derived main ref in Iceberg v1 metadata, got 1 refs"},
      {with(*v1, [](auto& m) { m.encryption_keys = {Scalar::utf8("k")}; }),
       "expected no encryption-keys in Iceberg v1 metadata, got 1"},
      {with(*base, [](auto& m) { m.last_sequence_number = -1; }),
       "expected a non-negative last-sequence-number in Iceberg v2 metadata, got -1"},
      {with(*base, [](auto& m) { m.next_row_id = 0; }), "expected no next-row-id in Iceberg v2 metadata, got 0"},
      {with(*v3, [](auto& m) { m.next_row_id.reset(); }), "expected a non-negative next-row-id in Iceberg v3 metadata, got none"},
      {with(*v3, [](auto& m) { m.next_row_id = -1; }), "expected a non-negative next-row-id in Iceberg v3 metadata, got -1"},
      {with(*base, [](auto& m) { m.snapshots[0].sequence_number = 2; }),
       "expected snapshot 5 sequence-number at most 1, got 2"},
      {with(*base, [](auto& m) { m.snapshots[0].schema_id = 7; }),
       "expected schema id 7 for snapshot 5, got 1 retained schemas"},
      {with(*base, [](auto& m) { m.snapshots.push_back(m.snapshots[0]); }), "expected unique snapshot ids, got 5 more than once"},
      {with(*base, [&](auto& m) { m.refs = {{"main", main5}, {"main", main5}}; }),
       R"(expected unique snapshot ref names, got "main" more than once)"},
      {with(*base, [](auto& m) { m.properties = {{"a", "1"}, {"b", "2"}, {"a", "3"}}; }),
       R"(expected unique property names, got "a" more than once)"},
      {with(*base, [](auto& m) { m.partition_specs.push_back(m.partition_specs[0]); }),
       "expected unique partition spec ids, got 0 more than once"},
      {with(*base, [](auto& m) { m.current_schema_id = 3; }), "expected a schema with id 3, got 1 schemas"},
      {with(*base, [](auto& m) { m.default_spec_id = 2; }), "expected a partition spec with id 2, got 1 specs"},
      {with(*base, [](auto& m) { m.default_sort_order_id = 1; }), "expected a sort order with id 1, got 1 sort orders"},
      {with(*base, [](auto& m) { m.current_snapshot_id = 6; }), "expected a snapshot with id 6, got 1 snapshots"},
      {with(*base, [&](auto& m) { m.refs = {{long_name, SnapshotRef{9, "branch", {}, {}, {}}}}; }),
       "expected a retained snapshot for ref \"" + std::string(64, 'r') + "\u2026\", got unknown snapshot id 9"},
      {with(*base, [&](auto& m) { m.refs = {{"t", SnapshotRef{5, "tag", 1, {}, {}}}}; }),
       R"(expected a valid snapshot ref "t", got invalid iceberg data at byte 0: expected a branch for min-snapshots-to-keep, got a "tag")"},
      {with(*base, [](auto& m) {
         // The partition field has id 1004 while the last assigned id is set to 1003. Were this
         // allowed, the next id handed out could be one that is already taken.
         m.partition_specs = {PartitionSpec(0, {PartitionField{"r", {}, 2, 1004}})};
         m.last_partition_id = 1003;
       }),
       "expected a last-partition-id of at least 1004 for partition spec 0, got 1003"},
  };
  // The message is compared in full, so a case also fails when a different rule refuses the record
  // first. The order of the checks inside validate is therefore partly fixed by this table.
  for (const auto& c : cases) EXPECT_EQ(failure(c.metadata.validate()), c.message) << c.message;
  EXPECT_TRUE(base->validate().ok());
  EXPECT_TRUE(with(*base, [](auto& m) { m.last_partition_id = 0; }).validate().ok());  // unpartitioned never compared
  // The current schema's field ids: none 0 (a repeat never gets past the schema reader).
  const std::string zero = R"({"schemas":[{"type":"struct","schema-id":0,"fields":[{"id":0,"name":"a","required":false,"type":"long"}]}]})";
  // The document reader refuses this by itself, so a field id of 0 does not reach a caller as a
  // record that still has to be validated.
  EXPECT_EQ(failure(TableMetadata::from_document(document(3, zero))), "expected non-zero field ids in schema 0, got 0");
  // Specs and sort orders must bind to some retained schema.
  const auto spec_on_9 = with(*base, [](auto& m) {
    // Source id 9 is not among the schema's ids 1 to 4. last_partition_id is raised to 1000 to
    // match the new field; left at 999 it would break the partition id rule as well and blur which
    // check answered.
    m.partition_specs = {PartitionSpec(0, {PartitionField{"x", {}, 9, 1000}})};
    m.last_partition_id = 1000;
  });
  EXPECT_TRUE(failure(spec_on_9.validate()).starts_with("expected partition spec 0 to bind to a retained schema, got "));
  // The new order has id 1 while the default stays 0, so binding is checked for orders that are
  // kept but not in use. The tail of the message comes from the binding step, so only its start is
  // compared.
  const auto order_on_9 = with(*base, [](auto& m) { m.sort_orders.push_back(SortOrder{{SortField{{}, "asc", "nulls-first", 9}}, 1}); });
  EXPECT_TRUE(failure(order_on_9.validate()).starts_with("expected sort order 1 to bind to a retained schema, got "));
}

// Works on the writer's output, which is a mapping with Scalar keys reached through entries(). The
// base documents are read through fields() instead, and the pointer is dereferenced here, so pass
// only written documents.
std::vector<std::string> keys_of(const Scalar& document) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : *document.entries()) keys.emplace_back(*key.as_text());
  return keys;
}

TEST(IcebergTableMetadata, WriterMemberOrderOfEachVersion) {
  using Keys = std::vector<std::string>;
  // Version 1 has the two single members beside the lists and lacks last-sequence-number and refs.
  // current-snapshot-id is absent in all three, since the base documents have no current snapshot.
  const struct {
    int version;
    Keys keys;
  } cases[] = {
      {1,
       {"format-version", "table-uuid", "location", "last-updated-ms", "last-column-id", "schema", "schemas",
        "current-schema-id", "partition-spec", "partition-specs", "default-spec-id", "last-partition-id", "sort-orders",
        "default-sort-order-id", "properties", "snapshots", "snapshot-log", "metadata-log"}},
      {2,
       {"format-version", "table-uuid", "location", "last-sequence-number", "last-updated-ms", "last-column-id",
        "schemas", "current-schema-id", "partition-specs", "default-spec-id", "last-partition-id", "sort-orders",
        "default-sort-order-id", "properties", "snapshots", "snapshot-log", "metadata-log", "refs"}},
      {3,
       {"format-version", "table-uuid", "location", "last-sequence-number", "last-updated-ms", "last-column-id",
        "schemas", "current-schema-id", "partition-specs", "default-spec-id", "last-partition-id", "sort-orders",
        "default-sort-order-id", "properties", "snapshots", "snapshot-log", "metadata-log", "refs", "next-row-id"}},
  };
  for (const auto& c : cases) {
    auto md = TableMetadata::from_document(document(c.version));
    ASSERT_TRUE(md.ok()) << md.error().display();
    auto written = TableMetadata::to_json(*md);
    ASSERT_TRUE(written.ok()) << written.error().display();
    EXPECT_EQ(keys_of(*written), c.keys) << "version " << c.version;
    // Every number is a 64-bit integer value; the record is still whole.
    EXPECT_EQ(written->lookup("last-column-id")->kind(), ScalarKind::I64);
    EXPECT_EQ(md->schemas.size(), 1u);
  }

  // Version 2 writes neither the encryption keys nor the next row id it holds;
  // an empty statistics list is left out, one entry is a one-element array.
  auto v2 = TableMetadata::from_document(document(2));
  ASSERT_TRUE(v2.ok());
  TableMetadata held = *v2;
  held.encryption_keys = {Scalar::utf8("k")};
  // validate refuses a next row id on version 2, but the writer leaves it out without an error.
  // Writing a record is therefore no proof that it is valid.
  held.next_row_id = 4;
  held.partition_statistics = {Scalar::i64(1)};
  const std::string text = text_of(*TableMetadata::to_json(held));
  EXPECT_EQ(text.find("encryption-keys"), std::string::npos);
  EXPECT_EQ(text.find("next-row-id"), std::string::npos);
  // The search includes the opening quote, so the partition-statistics member that is present does
  // not match it.
  EXPECT_EQ(text.find(R"("statistics")"), std::string::npos);
  EXPECT_NE(text.find(R"("partition-statistics":[1])"), std::string::npos) << text;
  // Unlike the statistics, these lists and the refs object are written even when empty.
  EXPECT_NE(text.find(R"("snapshots":[],"snapshot-log":[],"metadata-log":[],"refs":{})"), std::string::npos) << text;

  // Version 1 needs the default spec and the current schema; refs are never written.
  auto v1 = TableMetadata::from_document(document(1));
  ASSERT_TRUE(v1.ok());
  TableMetadata no_spec = *v1;
  // The single partition-spec is copied from the default spec, so the writer has to find that spec
  // by id and passes on the failure of the lookup. The current schema below works in the same way.
  no_spec.default_spec_id = 5;
  EXPECT_EQ(failure(TableMetadata::to_json(no_spec)), "expected a partition spec with id 5, got 1 specs");
  TableMetadata no_schema = *v1;
  no_schema.current_schema_id = 7;
  EXPECT_EQ(failure(TableMetadata::to_json(no_schema)), "expected a schema with id 7, got 1 schemas");
  TableMetadata repeated_refs = *v2;
  // Refs are pairs too, so a repeated name is caught while the mapping is built. The record is
  // version 2 because version 1 would not write refs and so would not meet the clash.
  repeated_refs.refs = {{"r", SnapshotRef{1, "tag", {}, {}, {}}}, {"r", SnapshotRef{1, "tag", {}, {}, {}}}};
  const auto refused = TableMetadata::to_json(repeated_refs);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("mapping contains a duplicate key"), std::string::npos);
}

TEST(IcebergTableMetadata, IdentifiersLookupsAndUniqueness) {
  for (const std::int64_t version : {0, 4, -1}) {
    EXPECT_EQ(failure(metadata::check_format_version(version)),
              "expected an Iceberg format version of 1, 2, or 3, got " + std::to_string(version));
  }
  EXPECT_EQ(*metadata::check_format_version(1), FormatVersion::V1);
  EXPECT_EQ(*metadata::check_format_version(3), FormatVersion::V3);

  // A default record has ids of 0 but empty lists, so each lookup has to return an error and not a
  // pointer to nothing.
  const TableMetadata empty;
  EXPECT_EQ(failure(empty.current_schema()), "expected a schema with id 0, got 0 schemas");
  EXPECT_EQ(failure(empty.default_partition_spec()), "expected a partition spec with id 0, got 0 specs");
  EXPECT_EQ(failure(empty.default_sort_order()), "expected a sort order with id 0, got 0 sort orders");

  // Two schemas recording one id: the first in list order is the current one.
  auto md = TableMetadata::from_document(document(2));
  ASSERT_TRUE(md.ok());
  TableMetadata twice = *md;
  // A copy with another comment stands in for a second schema with the same id. The lookup returns
  // a pointer into the list, so addresses are compared; they are taken after push_back, which may
  // move the elements.
  Field second = twice.schemas[0];
  ASSERT_TRUE(second.set_metadata_value("comment", "second").ok());
  twice.schemas.push_back(second);
  EXPECT_EQ(*twice.current_schema(), &twice.schemas[0]);

  std::vector<Snapshot> snapshots(4);
  // The ids are 5, 6, 5, 6. Both repeat, and the message names 5 because its second occurrence, at
  // index 2, is met first.
  for (std::size_t i = 0; i < snapshots.size(); ++i) snapshots[i].snapshot_id = i % 2 == 0 ? 5 : 6;
  EXPECT_EQ(failure(metadata::unique_snapshot_ids(snapshots)), "expected unique snapshot ids, got 5 more than once");
  // The repeated name contains a quote, which has to be escaped in the message. The unique name
  // before it shows that the scan goes past the first pair.
  EXPECT_EQ(failure(metadata::unique_property_names({{"a", "1"}, {"b\"", "2"}, {"b\"", "3"}})),
            R"(expected unique property names, got "b\"" more than once)");
  EXPECT_EQ(failure(metadata::unique_sort_order_ids({SortOrder{{}, 0}, SortOrder{{}, 0}})),
            "expected unique sort order ids, got 0 more than once");
}

}  // namespace metadata_document_test
}  // namespace tessmar::iceberg

namespace tessmar::iceberg {
namespace metadata_change_test {

using metadata_document_test::document;
using metadata_document_test::failure;
using metadata_document_test::text_of;

// Pass no sequence for version 1 and a number for the later versions. The schema id matches the
// one schema of the base document, and the summary has its keys in sorted order, the form in which
// it is compared after a commit.
Snapshot snapshot(std::int64_t id, std::int64_t timestamp, std::optional<std::int64_t> sequence) {
  Snapshot s;
  s.snapshot_id = id;
  s.timestamp_ms = timestamp;
  s.sequence_number = sequence;
  s.manifest_list = "s3://b/t/snap-" + std::to_string(id) + ".avro";
  s.summary = {{"added-records", "3"}, {"operation", "append"}};
  s.schema_id = 0;
  return s;
}

// Keeps the display whole, unlike `failure`, so callers search for a part of the text instead of
// comparing all of it.
std::string model_failure(const Status& status) { return status.ok() ? "accepted" : status.error().display(); }

TEST(IcebergTableMetadataChange, AddSnapshotCommitsToMainInEveryVersion) {
  auto v1 = TableMetadata::from_document(document(1));
  ASSERT_TRUE(v1.ok());
  TableMetadata md = *v1;
  // The timestamp is 10 ms after the base document's last-updated-ms. Adding the snapshot also
  // makes it current, appends a log entry and creates the main branch, none of which the caller
  // does separately.
  ASSERT_TRUE(md.add_snapshot(snapshot(5, 1602638573600, std::nullopt)).ok());
  EXPECT_EQ(md.current_snapshot_id, 5);
  EXPECT_EQ(md.last_sequence_number, 0);
  ASSERT_EQ(md.snapshot_log.size(), 1u);
  EXPECT_EQ(md.snapshot_log[0].snapshot_id, 5);
  ASSERT_EQ(md.refs.size(), 1u);
  EXPECT_EQ(md.refs[0], (std::pair<std::string, SnapshotRef>{"main", {5, "branch", {}, {}, {}}}));
  // Only a lower bound is given, so the test does not depend on the exact update time recorded by
  // the commit.
  EXPECT_GE(md.last_updated_ms, 1602638573600);
  EXPECT_EQ(md.snapshots[0].summary, (SummaryPairs{{"added-records", "3"}, {"operation", "append"}}));

  // Direct manifests come back in place of the placeholder list.
  Snapshot direct = snapshot(6, metadata::now_ms(), std::nullopt);
  direct.manifest_list.clear();
  // The manifests are named m1 before m0, so a sorted result would be noticed: the order given has
  // to come back.
  direct.manifests = std::vector<std::string>{"s3://b/t/m1.avro", "s3://b/t/m0.avro"};
  { const Status s = md.add_snapshot(direct); ASSERT_TRUE(s.ok()) << s.error().display(); }
  ASSERT_EQ(md.snapshots.size(), 2u);
  EXPECT_EQ(md.snapshots[1].manifests, direct.manifests);
  // The placeholder is needed only on the way through the model. If it reached the written
  // document, readers would take it for a real manifest list.
  EXPECT_EQ(text_of(*TableMetadata::to_json(md)).find("__iceberg_v1_direct_manifests"), std::string::npos);

  auto v3 = TableMetadata::from_document(document(3, R"({"next-row-id":10})"));
  ASSERT_TRUE(v3.ok());
  md = *v3;
  Snapshot rows = snapshot(7, 1602638573600, 1);
  rows.first_row_id = 10;
  rows.added_rows = 5;
  ASSERT_TRUE(md.add_snapshot(rows).ok());
  // The commit starts at row 10 and adds 5 rows, so the next free row id is 10 + 5 = 15. The
  // following snapshot starts at 12 and would give rows 12 to 14 a second owner.
  EXPECT_EQ(md.next_row_id, 15);
  EXPECT_EQ(md.last_sequence_number, 1);
  EXPECT_EQ(md.snapshots[0].first_row_id, 10);
  rows = snapshot(8, metadata::now_ms(), 2);
  rows.first_row_id = 12;
  rows.added_rows = 1;
  const TableMetadata before = md;
  EXPECT_NE(model_failure(md.add_snapshot(rows)).find("Cannot add a snapshot, first-row-id is behind table next-row-id: 12 < 15"),
            std::string::npos);
  // Comparing the written text covers every written member at once, so a refusal that had already
  // changed the log or the refs would show.
  EXPECT_EQ(text_of(*TableMetadata::to_json(md)), text_of(*TableMetadata::to_json(before)));
}

TEST(IcebergTableMetadataChange, AddSnapshotRefusalsLeaveTheMetadataAsItWas) {
  auto v2 = TableMetadata::from_document(document(2));
  ASSERT_TRUE(v2.ok());
  TableMetadata committed = *v2;
  { const Status s = committed.add_snapshot(snapshot(5, metadata::now_ms(), 1)); ASSERT_TRUE(s.ok()) << s.error().display(); }
  // Taken from the committed snapshot, not from a new clock reading, so the timestamps in the
  // cases have a fixed distance from the last one.
  const std::int64_t ts = committed.snapshots[0].timestamp_ms;
  Snapshot older = snapshot(6, ts, 0);
  older.parent_snapshot_id = 5;
  TableMetadata tagged = committed;
  // Here main is a tag. A commit moves main to the new snapshot, and a tag may not move, so the
  // whole addition is refused.
  tagged.refs = {{"main", {5, "tag", {}, {}, {}}}};
  Snapshot no_operation = snapshot(6, ts, 2);
  no_operation.summary = {{"added-records", "1"}};
  Snapshot capital = snapshot(6, ts, 2);
  // Operation names are matched by exact case, so a capital letter makes a name unknown.
  capital.summary = {{"operation", "Append"}};
  Snapshot long_operation = snapshot(6, ts, 2);
  long_operation.summary = {{"operation", std::string(70, 'o')}};
  const struct {
    TableMetadata metadata;
    Snapshot snapshot;
    std::string message;
  } cases[] = {
      {committed, no_operation, "expected an Iceberg snapshot summary operation"},
      {committed, capital, R"(expected an Iceberg snapshot operation, got "Append")"},
      {committed, long_operation, "expected an Iceberg snapshot operation, got \"" + std::string(64, 'o') + "\u2026\""},
      {committed, snapshot(6, ts, std::nullopt), "expected a sequence-number on Iceberg v2 snapshot 6"},
      {committed, snapshot(5, ts, 2), "Snapshot already exists for: '5'"},
      {committed, older, "Cannot add snapshot with sequence number 0 older than last sequence number 1"},
      {committed, snapshot(6, ts - 120000, 2),
       "Invalid snapshot timestamp " + std::to_string(ts - 120000) + ": before last snapshot timestamp " + std::to_string(ts)},
      {*v2, snapshot(6, 1602638453589, 1), "Invalid snapshot timestamp 1602638453589: before last updated timestamp 1602638573590"},
      {tagged, snapshot(6, ts, 2), "Cannot append snapshot to non-branch reference 'main'"},
  };
  // Each case compares the text before and after the refused call, so a partial change counts as a
  // failure even when the message is right. The two timestamp cases lie 120000 ms behind the last
  // snapshot and 120001 ms behind the last update.
  for (const auto& c : cases) {
    TableMetadata md = c.metadata;
    const std::string before = text_of(*TableMetadata::to_json(md));
    const std::string refused = model_failure(md.add_snapshot(c.snapshot));
    EXPECT_NE(refused.find(c.message), std::string::npos) << refused;
    EXPECT_EQ(text_of(*TableMetadata::to_json(md)), before) << c.message;
  }
  auto unmodelled = TableMetadata::from_document(document(2));
  TableMetadata md = *unmodelled;
  // The missing sequence-number is refused on a table without snapshots too, and with the plain
  // iceberg message, so `failure` can compare it exactly.
  const Status refused = md.add_snapshot(snapshot(6, ts, std::nullopt));
  EXPECT_EQ(failure(refused), "expected a sequence-number on Iceberg v2 snapshot 6");
}

TEST(IcebergTableMetadataChange, SetDefaultSortOrderKeepsSchemaRootMetadata) {
  // The base lists two orders and leaves the default at 0, so the default can change without
  // adding an order.
  auto base = TableMetadata::from_document(document(
      2, R"({"sort-orders":[{"order-id":0,"fields":[]},{"order-id":1,"fields":[{"source-id":1,"transform":"identity",)"
         R"("direction":"desc","null-order":"nulls-last"}]}]})"));
  ASSERT_TRUE(base.ok()) << base.error().display();
  TableMetadata md = *base;
  // The comment sits on the root of the schema, not on a field, and is easily lost when the record
  // is rebuilt from another form.
  ASSERT_TRUE(md.schemas[0].set_metadata_value("comment", "kept").ok());
  // Choosing the order that is already the default is accepted and changes nothing, so callers
  // need not test for it first.
  ASSERT_TRUE(md.set_default_sort_order(0).ok());
  EXPECT_EQ(md.default_sort_order_id, 0);
  ASSERT_TRUE(md.set_default_sort_order(1).ok());
  EXPECT_EQ(md.default_sort_order_id, 1);
  // Choosing a default only moves the id. It neither adds a copy of the chosen order nor drops the
  // one left behind.
  EXPECT_EQ(md.sort_orders.size(), 2u);
  EXPECT_EQ(md.schemas[0].comment(), "kept");
  const std::string before = text_of(*TableMetadata::to_json(md));
  const std::string refused = model_failure(md.set_default_sort_order(4));
  EXPECT_NE(refused.find("Cannot set default sort order to unknown order with id: '4'"), std::string::npos) << refused;
  EXPECT_EQ(md.default_sort_order_id, 1);
  // An unknown id leaves the written form as it was, the default of 1 included.
  EXPECT_EQ(text_of(*TableMetadata::to_json(md)), before);
}

}  // namespace metadata_change_test
}  // namespace tessmar::iceberg

namespace tessmar::iceberg {
namespace metadata_model_record_test {

using metadata_document_test::document;
using metadata_document_test::text_of;

// The model's metadata taken over directly answers what writing it out and
// reading the document back answers: snapshots (summaries whose keys fall
// before and after "operation", direct manifests, row ranges), both logs and
// everything else the record holds.
TEST(IcebergTableMetadataModelRecord, EqualsTheWrittenDocumentReadBack) {
  // Snapshot 7 is listed before its parent 5 and the log repeats 5, so both routes have to apply
  // the same sorting and the same removal of repeats. The summary keys fall on both sides of
  // "operation", which would show a route that puts that key in a different place.
  const std::string v2_snapshots =
      R"("snapshots":[{"snapshot-id":7,"parent-snapshot-id":5,"sequence-number":2,"timestamp-ms":1602638573595,)"
      R"("manifest-list":"s3://b/t/m7.avro","summary":{"total-records":"9","added-records":"4","zz":"z",)"
      R"("operation":"overwrite"},"schema-id":0},)"
      R"({"snapshot-id":5,"sequence-number":1,"timestamp-ms":1602638573590,"manifest-list":"s3://b/t/m5.avro",)"
      R"("summary":{"operation":"append"}}],"current-snapshot-id":7,"last-sequence-number":2,)"
      R"("refs":{"main":{"snapshot-id":7,"type":"branch"},"t":{"snapshot-id":5,"type":"tag","max-ref-age-ms":9}},)"
      R"("snapshot-log":[{"timestamp-ms":1602638573590,"snapshot-id":5},{"timestamp-ms":1602638573590,"snapshot-id":5},)"
      R"({"timestamp-ms":1602638573595,"snapshot-id":7}],)"
      R"("metadata-log":[{"timestamp-ms":1602638573500,"metadata-file":"s3://b/t/metadata/v1.metadata.json"}])";
  // The version 1 case mixes a snapshot with direct manifests and no summary with one that has a
  // manifest list. In the version 3 case the row range is full: it starts at 0, adds 20 rows and
  // meets the next-row-id of 20.
  const struct {
    int version;
    std::string members;
  } cases[] = {
      {2, "{}"},
      {2, "{" + v2_snapshots + "}"},
      {1, R"({"snapshots":[{"snapshot-id":3,"timestamp-ms":1602638573590,"manifests":["s3://b/t/m1.avro","s3://b/t/m0.avro"]},)"
          R"({"snapshot-id":4,"parent-snapshot-id":3,"timestamp-ms":1602638573591,"manifest-list":"s3://b/t/l4.avro",)"
          R"("summary":{"operation":"delete","a":"1"}}],"current-snapshot-id":4})"},
      {3, R"({"next-row-id":20,"last-sequence-number":1,"encryption-keys":[{"key-id":"k1","encrypted-key-metadata":"AA=="}],)"
          R"("snapshots":[{"snapshot-id":8,"sequence-number":1,"timestamp-ms":1602638573590,"manifest-list":"s3://b/t/m8.avro",)"
          R"("summary":{"operation":"append","added-rows":"20"},"first-row-id":0,"added-rows":20,"key-id":"k1"}],)"
          R"("current-snapshot-id":8})"},
  };
  for (const auto& c : cases) {
    // Names the members in a failure message. A failed ASSERT ends the whole test, so the cases
    // after it do not run.
    SCOPED_TRACE(c.members);
    const Scalar stored = document(c.version, c.members);
    // The conversion gives three parts that belong together: the model's metadata, the direct
    // manifests and the saved types. Both routes back take all three from the same call, so a
    // difference between them comes from the way back alone.
    auto carried = official::to_official(stored);
    ASSERT_TRUE(carried.ok()) << carried.error().display();
    auto back = official::from_official(carried->metadata, carried->direct_manifests, carried->saved_types);
    ASSERT_TRUE(back.ok()) << back.error().display();
    // The general route: the model has been written out as a document, and this reads it again. It
    // serves as the reference for the direct one.
    auto general = TableMetadata::from_model_document(*back, &carried->metadata.schemas);
    ASSERT_TRUE(general.ok()) << general.error().display();
    // The direct route skips the document. A member added to the record has to be carried over
    // here as well, or the comparisons below will fail once a case sets it.
    auto direct = metadata::from_model(carried->metadata, carried->direct_manifests, carried->saved_types);
    ASSERT_TRUE(direct.ok()) << direct.error().display();
    // The snapshots and both logs are compared as records first, which points to the part that
    // differs and also covers fields that the writer leaves out. The text comparison after them
    // covers the rest.
    EXPECT_EQ(direct->snapshots, general->snapshots);
    EXPECT_EQ(direct->snapshot_log, general->snapshot_log);
    EXPECT_EQ(direct->metadata_log, general->metadata_log);
    EXPECT_EQ(text_of(*TableMetadata::to_json(*direct)), text_of(*TableMetadata::to_json(*general)));
    // The third route reads the stored document without the explicit steps above. It has to give
    // the same text, so callers see one result whichever way a table is loaded.
    auto read = TableMetadata::from_json(stored);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(text_of(*TableMetadata::to_json(*read)), text_of(*TableMetadata::to_json(*general)));
  }
}

}  // namespace metadata_model_record_test
}  // namespace tessmar::iceberg
