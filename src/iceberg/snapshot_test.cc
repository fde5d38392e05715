/*
 * Checks the readers and writers of snapshots, references, sort orders and the smaller metadata
 * sections against JSON texts. Most tests parse a document with `doc`, hand it to a reader, and
 * compare either the re-encoded text or the exact error message. Refusals sit in tables of
 * document and message, so the wording and the order in which faults are found are part of what is
 * fixed here. One test runs the same documents through two paths, `check_json` and `from_json`
 * with `validate_version`, and requires the same answer from both.
 */
#include "iceberg/snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/decode_limits.h"
#include "iceberg/metadata_sections.h"
#include "iceberg/sort_order.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace snapshot_test {

// A text that does not parse is recorded as a failure and replaced by a default value, so the
// calling test runs on.
Scalar doc(std::string_view text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Scalar();
}

// Comparing encoded text rather than values also fixes the order of the members and which of them
// are left out.
std::string text_of(const Scalar& value) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(value, out).ok());
  return out;
}

// Cuts the prefix that iceberg errors share, so the cases list only the rule's own words. Errors
// of another kind pass through whole.
std::string message(const Error& error) {
  const std::string display = error.display();
  const std::string prefix = "invalid iceberg data at byte 0: ";
  return display.starts_with(prefix) ? display.substr(prefix.size()) : display;
}

// A document accepted by mistake gives the word "accepted", which then shows up as a plain text
// mismatch beside the expected message.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("accepted") : message(result.error());
}

// Follows the first 64 characters where a message quotes a longer value.
const std::string kEllipsis = "\u2026";

TEST(IcebergSnapshotRef, ReadsChecksAndWritesInMemberOrder) {
  // The smallest valid reference: settings that are not set must be left out of the output, not
  // written as null.
  auto tag = SnapshotRef::from_json(doc(R"({"snapshot-id": 7, "type": "tag"})"));
  ASSERT_TRUE(tag.ok()) << tag.error().display();
  EXPECT_EQ(*tag, (SnapshotRef{7, "tag", {}, {}, {}}));
  EXPECT_EQ(text_of(*SnapshotRef::to_json(*tag)), R"({"snapshot-id":7,"type":"tag"})");

  // The unknown member "x" is ignored on reading and so does not come back on writing.
  auto aged = SnapshotRef::from_json(doc(R"({"snapshot-id":7,"type":"tag","max-ref-age-ms":1000,"x":[]})"));
  ASSERT_TRUE(aged.ok());
  EXPECT_EQ(text_of(*SnapshotRef::to_json(*aged)), R"({"snapshot-id":7,"type":"tag","max-ref-age-ms":1000})");

  // The members arrive in reverse order, one of them null, and must leave in the fixed order
  // without the null one. The id of -3 shows that negative snapshot ids are accepted.
  auto branch = SnapshotRef::from_json(doc(
      R"({"max-ref-age-ms":null,"max-snapshot-age-ms":5,"min-snapshots-to-keep":2,"type":"branch","snapshot-id":-3})"));
  ASSERT_TRUE(branch.ok());
  EXPECT_EQ(*branch, (SnapshotRef{-3, "branch", 2, 5, {}}));
  EXPECT_EQ(text_of(*SnapshotRef::to_json(*branch)),
            R"({"snapshot-id":-3,"type":"branch","min-snapshots-to-keep":2,"max-snapshot-age-ms":5})");
}

// One document for each refusal of a reference, with the exact message.
TEST(IcebergSnapshotRef, RefusesEachBrokenRuleWithItsMessage) {
  // At 100 characters this type is longer than a message quotes, so 64 of them and the ellipsis
  // are expected.
  const std::string long_type(100, 't');
  // An integer setting can fail in two steps. 4294967296 fits 64 bits but not 32, so its message
  // gives the value; "3" and 1.5 are not integers at all and fail the first step, which names no
  // value. The empty object shows that "snapshot-id" is looked at before "type", and
  // 18446744073709551615 is too large for a signed 64-bit id.
  const struct {
    std::string document;
    std::string message;
  } cases[] = {
      {R"({"snapshot-id":7,"type":"tag","max-snapshot-age-ms":1000})",
       R"(expected a branch for max-snapshot-age-ms, got a "tag")"},
      {R"({"snapshot-id":7,"type":"tag","min-snapshots-to-keep":1})",
       R"(expected a branch for min-snapshots-to-keep, got a "tag")"},
      {R"({"snapshot-id":7,"type":"Branch"})", R"(expected a snapshot reference type of branch or tag, got "Branch")"},
      {R"({"snapshot-id":7,"type":")" + long_type + "\"}",
       "expected a snapshot reference type of branch or tag, got \"" + std::string(64, 't') + kEllipsis + "\""},
      {R"({"snapshot-id":7,"type":"branch","min-snapshots-to-keep":0})", "expected a positive min-snapshots-to-keep, got 0"},
      {R"({"snapshot-id":7,"type":"branch","min-snapshots-to-keep":-1})", "expected a positive min-snapshots-to-keep, got -1"},
      {R"({"snapshot-id":7,"type":"branch","max-snapshot-age-ms":0})", "expected a positive max-snapshot-age-ms, got 0"},
      {R"({"snapshot-id":7,"type":"tag","max-ref-age-ms":0})", "expected a positive max-ref-age-ms, got 0"},
      {R"({"snapshot-id":7,"type":"branch","min-snapshots-to-keep":4294967296})",
       R"(expected a 32-bit integer "min-snapshots-to-keep" on snapshot reference, got 4294967296)"},
      {R"({"snapshot-id":7,"type":"branch","min-snapshots-to-keep":"3"})",
       R"(expected a 64-bit integer "min-snapshots-to-keep" on snapshot reference)"},
      {R"({"snapshot-id":7,"type":"branch","max-ref-age-ms":1.5})",
       R"(expected a 64-bit integer "max-ref-age-ms" on snapshot reference)"},
      {R"({"snapshot-id":18446744073709551615,"type":"tag"})", R"(expected a snapshot reference "snapshot-id")"},
      {R"({"snapshot-id":null,"type":"tag"})", R"(expected a snapshot reference "snapshot-id")"},
      {R"({"snapshot-id":7})", R"(expected a snapshot reference "type")"},
      {R"({"snapshot-id":7,"type":3})", R"(expected a snapshot reference "type")"},
      {R"({})", R"(expected a snapshot reference "snapshot-id")"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(SnapshotRef::from_json(doc(c.document))), c.message) << c.document;
  // Writing applies the same rules as reading, so a reference built in code with a branch-only
  // setting on a tag is refused too.
  EXPECT_EQ(failure(SnapshotRef::to_json(SnapshotRef{1, "tag", 3, {}, {}})),
            R"(expected a branch for min-snapshots-to-keep, got a "tag")");
}

TEST(IcebergSnapshotMembers, ReadSummariesAndManifestArrays) {
  // A record keeps its names' byte order; a decoded map keeps document order.
  auto record = Scalar::struct_from_pairs({{"operation", Scalar::utf8("append")}, {"added-records", Scalar::utf8("5")}});
  ASSERT_TRUE(record.ok());
  // A holder built from a record must work as well as one built from a map, since the reader takes
  // both forms.
  auto holder = Scalar::struct_from_pairs({{"summary", *record}});
  auto from_record = snapshot::read_summary(*holder, 1);
  ASSERT_TRUE(from_record.ok());
  EXPECT_EQ(*from_record, (SummaryPairs{{"added-records", "5"}, {"operation", "append"}}));
  // The pairs are put together by hand so that the map's order is known and differs from the byte
  // order of its keys.
  ScalarPairs in_order;
  in_order.emplace_back(Scalar::utf8("operation"), Scalar::utf8("append"));
  in_order.emplace_back(Scalar::utf8("added-records"), Scalar::utf8("5"));
  ScalarPairs holder_pairs;
  holder_pairs.emplace_back(Scalar::utf8("summary"), *Scalar::map_from_pairs(std::move(in_order)));
  auto from_map = snapshot::read_summary(*Scalar::map_from_pairs(std::move(holder_pairs)), 1);
  EXPECT_EQ(*from_map, (SummaryPairs{{"operation", "append"}, {"added-records", "5"}}));
  // A missing, a null and an empty summary all read as no pairs and are not errors.
  for (const char* empty : {R"({})", R"({"summary":null})", R"({"summary":{}})"}) {
    auto pairs = snapshot::read_summary(doc(empty), 1);
    ASSERT_TRUE(pairs.ok()) << empty;
    EXPECT_TRUE(pairs->empty());
  }

  // Builds the holder without JSON, because a JSON object cannot have a key that is not text.
  const auto map_summary = [](ScalarPairs pairs) {
    ScalarPairs outer;
    outer.emplace_back(Scalar::utf8("summary"), Scalar::map_from_pairs(std::move(pairs)).value());
    return Scalar::map_from_pairs(std::move(outer)).value();
  };
  // The second pair has a number for its key and the third a number for its value. The message
  // about the key shows that the pairs are checked in order and the first fault ends the reading.
  ScalarPairs number_key;
  number_key.emplace_back(Scalar::utf8("a"), Scalar::utf8("1"));
  number_key.emplace_back(Scalar::i64(3), Scalar::utf8("2"));
  number_key.emplace_back(Scalar::utf8("b"), Scalar::i64(3));
  EXPECT_EQ(failure(snapshot::read_summary(map_summary(std::move(number_key)), 1)),
            "expected a string summary key on snapshot 1");
  // The number 5 is refused, not turned into text. The object carries no id of its own, so the 9
  // in the message is the argument, used only for naming the snapshot.
  EXPECT_EQ(failure(snapshot::read_summary(doc(R"({"summary":{"added-records":5}})"), 9)),
            R"(expected a string summary value for "added-records" on snapshot 9)");
  EXPECT_EQ(failure(snapshot::read_summary(doc(R"({"summary":[]})"), 9)), "expected a summary object on snapshot 9");

  auto paths = snapshot::manifest_paths(doc(R"(["a","b"])"), 4);
  EXPECT_EQ(*paths, (std::vector<std::string>{"a", "b"}));
  // An empty array is a valid list without paths.
  EXPECT_TRUE(snapshot::manifest_paths(doc("[]"), 4)->empty());
  // The index in the message counts from 0, so the second element is reported as 1.
  EXPECT_EQ(failure(snapshot::manifest_paths(doc(R"(["a",3])"), 4)), "expected a string at manifests[1] on snapshot 4");

  // The values sit at the edge of 32 signed bits: 2147483647 is the largest that fits and
  // -2147483649 is one below the smallest.
  const Scalar object = doc(R"({"a":-2147483649,"b":2147483647,"c":"x","d":null,"e":true})");
  EXPECT_EQ(snapshot::optional_i32(object, "b", "snapshot")->value(), 2147483647);
  EXPECT_EQ(failure(snapshot::optional_i32(object, "a", "snapshot")),
            R"(expected a 32-bit integer "a" on snapshot, got -2147483649)");
  EXPECT_EQ(failure(snapshot::optional_i64(object, "c", "snapshot")), R"(expected a 64-bit integer "c" on snapshot)");
  // Two layers are at work: the result is a success, and the optional inside it is empty because
  // the member is null.
  EXPECT_FALSE(snapshot::optional_text(object, "d")->has_value());
  EXPECT_EQ(failure(snapshot::optional_text(object, "e")), R"(expected a string "e" on snapshot)");
}

// Takes a snapshot of each format through reading, the version rules and writing, then breaks one
// rule at a time.
TEST(IcebergSnapshot, ReadsAndChecksEachVersion) {
  // "key-id", "schema-id" and "summary" come in another order than the one expected back, so the
  // writer's own order is what gets tested. A schema id of -1 is accepted and kept.
  auto v3 = Snapshot::from_json(doc(
      R"({"snapshot-id":5,"sequence-number":2,"timestamp-ms":10,"manifest-list":"s3://m","first-row-id":100,)"
      R"("added-rows":5,"key-id":"k","schema-id":-1,"summary":{"operation":"append"}})"));
  ASSERT_TRUE(v3.ok()) << v3.error().display();
  EXPECT_TRUE(v3->validate_version(FormatVersion::V3).ok());
  EXPECT_EQ(text_of(*Snapshot::to_json(*v3, FormatVersion::V3)),
            R"({"snapshot-id":5,"sequence-number":2,"timestamp-ms":10,"manifest-list":"s3://m",)"
            R"("summary":{"operation":"append"},"schema-id":-1,"key-id":"k","first-row-id":100,"added-rows":5})");
  // Writing runs the version rules first. This snapshot also has a row range, but the key id is
  // the fault that gets reported.
  EXPECT_EQ(failure(Snapshot::to_json(*v3, FormatVersion::V2)), "expected no key-id on an Iceberg v2 snapshot");

  // The null parent reads as none and is not written again. The missing summary reads as empty, so
  // `operation` falls back to "append", while the writer still puts out an empty "summary" object.
  auto v1 = Snapshot::from_json(doc(R"({"snapshot-id":-5,"timestamp-ms":1,"manifests":["a","b"],"parent-snapshot-id":null})"));
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(v1->operation(), "append");
  EXPECT_EQ(text_of(*Snapshot::to_json(*v1, FormatVersion::V1)), R"({"snapshot-id":-5,"timestamp-ms":1,"manifests":["a","b"],"summary":{}})");
  // The snapshot has no sequence number either, which format 2 requires, so the message also fixes
  // that the manifests array is checked first.
  EXPECT_EQ(failure(v1->validate_version(FormatVersion::V2)), "expected no manifests array on an Iceberg v2 snapshot");

  auto v2 = Snapshot::from_json(doc(R"({"snapshot-id":6,"parent-snapshot-id":5,"sequence-number":1,"timestamp-ms":2,"manifest-list":""})"));
  ASSERT_TRUE(v2.ok());
  // A sequence number is refused in format 1 and required from format 2 on; the next lines remove
  // it to show the other side.
  EXPECT_EQ(failure(v2->validate_version(FormatVersion::V1)), "expected no sequence-number on an Iceberg v1 snapshot");
  Snapshot unnumbered = *v2;
  unnumbered.sequence_number.reset();
  EXPECT_EQ(failure(unnumbered.validate_version(FormatVersion::V3)), "expected a sequence-number on Iceberg v3 snapshot 6");
  // The summary is a plain list of pairs and can hold a key twice, but a written object cannot.
  Snapshot repeated = *v2;
  repeated.summary = {{"a", "1"}, {"a", "2"}};
  const auto duplicate = Snapshot::to_json(repeated, FormatVersion::V2);
  ASSERT_FALSE(duplicate.ok());
  // The refusal comes from building the map value, not from an iceberg rule, so it has another
  // prefix and is compared in full.
  EXPECT_EQ(duplicate.error().display(), "invalid value data at byte 1: mapping contains a duplicate key");
  // Without a parent the member is dropped from the output, leaving the others in their places.
  Snapshot orphan = *v2;
  orphan.parent_snapshot_id.reset();
  EXPECT_EQ(text_of(*Snapshot::to_json(orphan, FormatVersion::V2)),
            R"({"snapshot-id":6,"sequence-number":1,"timestamp-ms":2,"manifest-list":"","summary":{}})");

  // These faults are found by reading alone, before any format version is known.
  // 9223372036854775808 is one more than the largest signed 64-bit id. Once the id has been read,
  // many of the messages name it. An empty manifests array next to a manifest list still counts as
  // both, since the presence of the array decides and not its length.
  const struct {
    std::string document;
    std::string message;
  } refused[] = {
      {R"({"snapshot-id":null,"timestamp-ms":1,"manifest-list":"m"})", R"(expected a snapshot "snapshot-id")"},
      {R"({"snapshot-id":9223372036854775808,"timestamp-ms":1,"manifest-list":"m"})", R"(expected a snapshot "snapshot-id")"},
      {R"({"snapshot-id":1,"manifest-list":"m"})", R"(expected a "timestamp-ms" on snapshot 1)"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifests":"m"})", "expected a manifests array on snapshot 1"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifests":["m",2]})", "expected a string at manifests[1] on snapshot 1"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifests":[],"manifest-list":"m"})",
       "expected either manifest-list or manifests on snapshot 1, got both"},
      {R"({"snapshot-id":1,"timestamp-ms":1})", "expected a manifest-list string or manifests array on snapshot 1"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifest-list":"m","schema-id":2147483648})",
       R"(expected a 32-bit integer "schema-id" on snapshot, got 2147483648)"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifest-list":"m","sequence-number":-1})",
       "expected a non-negative sequence-number on snapshot 1, got -1"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifest-list":"m","first-row-id":5})",
       "expected first-row-id and added-rows together"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifest-list":"m","first-row-id":5,"added-rows":-1})",
       "expected non-negative first-row-id and added-rows, got 5 and -1"},
      {R"({"snapshot-id":1,"timestamp-ms":1,"manifest-list":7})", R"(expected a string "manifest-list" on snapshot)"},
  };
  for (const auto& c : refused) EXPECT_EQ(failure(Snapshot::from_json(doc(c.document))), c.message) << c.document;
}

// The check that copies no texts answers as the read and the version rules do.
TEST(IcebergSnapshot, CheckAgreesWithReadThenVersionRules) {
  // Some of the documents are valid in one format only, and others hold a fault that reading must
  // find, such as a number in the summary or among the manifests. Between them they reach both
  // halves of the check.
  const std::string_view documents[] = {
      R"({"snapshot-id":5,"sequence-number":2,"timestamp-ms":10,"manifest-list":"s3://m","first-row-id":100,)"
      R"("added-rows":5,"key-id":"k","schema-id":-1,"summary":{"operation":"append"}})",
      R"({"snapshot-id":5,"sequence-number":2,"timestamp-ms":10,"manifest-list":"","key-id":""})",
      R"({"snapshot-id":-5,"timestamp-ms":1,"manifests":["a","b"],"parent-snapshot-id":null})",
      R"({"snapshot-id":-5,"timestamp-ms":1,"manifests":[]})",
      R"({"snapshot-id":6,"parent-snapshot-id":5,"sequence-number":1,"timestamp-ms":2,"manifest-list":""})",
      R"({"snapshot-id":6,"timestamp-ms":2,"manifest-list":"m","summary":{"operation":"append","n":1}})",
      R"({"snapshot-id":6,"timestamp-ms":2,"manifest-list":"m","summary":[]})",
      R"({"snapshot-id":6,"timestamp-ms":2,"manifest-list":"m","key-id":3})",
      R"({"snapshot-id":1,"timestamp-ms":1,"manifests":["m",2]})",
      R"({"snapshot-id":1,"timestamp-ms":1,"manifests":[],"manifest-list":"m"})",
      R"({"snapshot-id":1,"timestamp-ms":1})",
      R"({"snapshot-id":1,"timestamp-ms":1,"manifest-list":"m","first-row-id":5,"added-rows":-1})",
  };
  const auto answer = [](const Status& status) { return status.ok() ? std::string("accepted") : message(status.error()); };
  for (const std::string_view text : documents) {
    const Scalar value = doc(text);
    // Each of the 12 documents is tried under all three versions, so 36 answers are compared.
    for (const FormatVersion version : {FormatVersion::V1, FormatVersion::V2, FormatVersion::V3}) {
      const auto read = Snapshot::from_json(value);
      // The version rules count only after a successful read. A document with both kinds of fault
      // must therefore report the reading fault, and `check_json` has to keep that order.
      const std::string expected = read.ok() ? answer(read->validate_version(version)) : failure(read);
      // Comparing the messages, and not just success, catches a check that refuses for a different
      // reason than the reader.
      EXPECT_EQ(answer(Snapshot::check_json(value, version)), expected)
          << text << " v" << version_number(version);
    }
  }
}

// Order id 0 and an empty field list belong together: either one without the other is refused.
TEST(IcebergSortOrder, ReadsWritesAndRefusesWithItsMessages) {
  const std::string text =
      R"({"order-id":1,"fields":[{"source-id":2,"transform":"bucket[4]","direction":"desc","null-order":"nulls-last"}]})";
  auto order = SortOrder::from_json(doc(text));
  ASSERT_TRUE(order.ok()) << order.error().display();
  // The input is already in the writer's member order and spacing, so it must come back character
  // for character.
  EXPECT_EQ(text_of(*SortOrder::to_json(*order)), text);
  EXPECT_EQ(text_of(*SortOrder::to_json(*SortOrder::from_json(doc(R"({"order-id":0,"fields":[]})")))),
            R"({"order-id":0,"fields":[]})");
  // A complete, valid field, reused so that a case using it fails for the fault around it and not
  // for the field.
  const std::string field = R"({"source-id":1,"transform":"identity","direction":"asc","null-order":"nulls-first"})";
  // The order of the checks shows in the messages. An id of -1 with no fields is called negative
  // before it is called an empty order. A field with the transform "nope" and no direction is
  // refused for the direction, so all the texts are fetched before the transform is judged. A
  // source id of 1.0 is not an integer, 2147483648 is one too large for 32 bits, and "ASC" fails
  // because the match is case-sensitive.
  const struct {
    std::string document;
    std::string message;
  } refused[] = {
      {R"({"order-id":3,"fields":[]})", "expected only sort order 0 to be unsorted, got empty order 3"},
      {R"({"order-id":0,"fields":[)" + field + "]}", "expected sort order 0 to be unsorted"},
      {R"({"order-id":-1,"fields":[)" + field + "]}", "expected a non-negative sort order id, got -1"},
      {R"({"order-id":2,"fields":[{"source-id":1.0}]})", "expected a 32-bit integer source-id on sort order 2 field 0"},
      {R"({"order-id":-1,"fields":[]})", "expected a non-negative sort order id, got -1"},
      {R"({"order-id":"1","fields":[]})", R"(expected a 64-bit integer sort order "order-id")"},
      {R"({"order-id":9223372036854775808,"fields":[]})", R"(expected a 64-bit integer sort order "order-id")"},
      {R"({"order-id":1})", "expected a sort field array on sort order 1"},
      {R"({"order-id":1,"fields":[)" + field + R"(,{"source-id":2147483648}]})",
       "expected a 32-bit integer source-id on sort order 1 field 1"},
      {R"({"order-id":1,"fields":[{"source-id":1,"direction":"asc","null-order":"nulls-first"}]})",
       "expected a transform string on sort order 1 field 0"},
      {R"({"order-id":1,"fields":[{"source-id":1,"transform":"nope","null-order":"nulls-first"}]})",
       "expected a direction string on sort order 1 field 0"},
      {R"({"order-id":1,"fields":[{"source-id":1,"transform":"identity","direction":"asc"}]})",
       "expected a null-order string on sort order 1 field 0"},
      {R"({"order-id":1,"fields":[{"source-id":0,"transform":"identity","direction":"asc","null-order":"nulls-first"}]})",
       "expected a positive sort source-id, got 0"},
      {R"({"order-id":1,"fields":[{"source-id":1,"transform":"identity","direction":"ASC","null-order":"nulls-first"}]})",
       R"(expected a sort direction of asc or desc, got "ASC")"},
      {R"({"order-id":1,"fields":[{"source-id":1,"transform":"identity","direction":"asc","null-order":")" +
           std::string(70, 'n') + "\"}]}",
       "expected a null order of nulls-first or nulls-last, got \"" + std::string(64, 'n') + kEllipsis + "\""},
  };
  for (const auto& c : refused) EXPECT_EQ(failure(SortOrder::from_json(doc(c.document))), c.message) << c.document;

  // Three partition fields over two source columns, in the order 5, 7, 5, the last two with a day
  // and a bucket transform.
  const PartitionSpec spec(0, {PartitionField{"a", {}, 5, 1000}, PartitionField{"b", {PartitionTransform::Kind::Day, 0}, 7, 1001},
                               PartitionField{"c", {PartitionTransform::Kind::Bucket, 2}, 5, 1002}});
  // Each source column gives one sort field at its first appearance, so 5, 7, 5 becomes 5, 7 and
  // the bucket field adds nothing.
  const SortOrder derived = SortOrder::from_partition_spec(spec);
  EXPECT_EQ(derived.order_id, 1);
  ASSERT_EQ(derived.fields.size(), 2u);
  EXPECT_EQ(derived.fields[0].source_id, 5);
  EXPECT_EQ(derived.fields[1].source_id, 7);
  // The day transform of the partition field is not carried over; the sort field has the default
  // transform.
  EXPECT_EQ(derived.fields[1].transform, PartitionTransform{});
  // A spec without fields gives the default sort order, not an empty order with id 1, which the
  // reader would refuse.
  EXPECT_EQ(SortOrder::from_partition_spec(PartitionSpec()), SortOrder{});
}

// The log readers are lenient: they drop what they cannot read and report no error, unlike the
// snapshot and sort order readers above.
TEST(IcebergMetadataSections, ReadLogsAndKeptSectionsAndCheckKeyIds) {
  using metadata::read_snapshot_log;
  // Of the six entries only the first and the last survive. The others have a text for a
  // timestamp, no timestamp, no object at all, or an id beyond 64 signed bits. The -1 is kept, as
  // negative ids are valid.
  const auto log = read_snapshot_log(doc(
      R"({"snapshot-log":[{"timestamp-ms":1,"snapshot-id":5},{"timestamp-ms":"2","snapshot-id":6},{"snapshot-id":7},3,)"
      R"({"timestamp-ms":4,"snapshot-id":18446744073709551615},{"timestamp-ms":4,"snapshot-id":-1}]})"));
  EXPECT_EQ(log, (std::vector<SnapshotLogEntry>{{1, 5}, {4, -1}}));
  // A section of the wrong type is treated like a null or missing one.
  for (const char* empty : {R"({"snapshot-log":{}})", R"({"snapshot-log":null})", "{}"}) {
    EXPECT_TRUE(read_snapshot_log(doc(empty)).empty()) << empty;
  }
  // A file name that is a number is not converted; the whole entry is dropped.
  EXPECT_TRUE(metadata::read_metadata_log(doc(R"({"metadata-log":[{"timestamp-ms":10,"metadata-file":42}]})")).empty());
  EXPECT_EQ(metadata::read_metadata_log(doc(R"({"metadata-log":[{"timestamp-ms":10,"metadata-file":"m"}]})")),
            (std::vector<MetadataLogEntry>{{10, "m"}}));
  // Raw sections keep each element as it is, even the bare 2, and only the section itself has to
  // be an array.
  EXPECT_EQ(metadata::read_raw_section(doc(R"({"statistics":[{"a":1},2]})"), "statistics").size(), 2u);
  EXPECT_TRUE(metadata::read_raw_section(doc(R"({"statistics":{"a":1}})"), "statistics").empty());

  EXPECT_EQ(message(metadata::check_encryption_key_ids(doc(R"({"encryption-keys":[{"key-id":"k1"},{"key-id":"k1"}]})")).error()),
            R"(expected unique key-id values in encryption-keys, got "k1" more than once)");
  // Only text ids are compared. Entries without an id, or with the same number twice, are not
  // duplicates to this check.
  EXPECT_TRUE(metadata::check_encryption_key_ids(doc(R"({"encryption-keys":[{},{},{"key-id":1},{"key-id":1}]})")).ok());

  // The text "3" does not match the number 3, and of the two entries that do match, the first one
  // is returned, here the one with "n" of 1.
  const ScalarList snapshots = *doc(R"([{"snapshot-id":"3"},{"snapshot-id":3,"n":1},{"snapshot-id":3,"n":2}])").items();
  const Scalar* found = metadata::find_snapshot(snapshots, 3);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->lookup("n")->as_i64(), 1);
  EXPECT_EQ(metadata::find_snapshot(snapshots, 4), nullptr);
  // The lower bound guards the unit: a clock read in seconds would give a value about a thousand
  // times smaller and fail.
  EXPECT_GT(metadata::now_ms(), 1'600'000'000'000);
}

}  // namespace snapshot_test
}  // namespace tessmar::iceberg
