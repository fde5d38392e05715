/*
 * Tests the bridge on two JSON tables, a version-1 one built around a given snapshot and a
 * version-3 one with column types the model lacks. The OfficialBridge cases decode the text, send
 * it through to_official, inspect what the model holds and what was set aside, then go back
 * through from_official or expect a refusal. The ModelDocumentValue case builds values by hand and
 * compares decoded_form with a real encoding and decoding. Errors are matched by their displayed
 * text, so rewording a message in the bridge means rewording it here.
 */
#include "iceberg/official/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/decode_limits.h"
#include "json/document.h"
#include "json/encode.h"

namespace tessmar::iceberg::official {
namespace {

// A version-1 table whose snapshot 5 lists its manifests directly.
std::string direct_v1_document(const std::string& snapshot) {
  // The snapshot text is spliced in as the only element of "snapshots", while the current id and
  // the log stay at 5. A snapshot with another id therefore leaves the current one unresolved,
  // which the refusal test uses.
  return R"j({"format-version":1,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///t",)j"
         R"j("last-updated-ms":700,"last-column-id":1,"schema":{"type":"struct","fields":[)j"
         R"j({"id":1,"name":"id","required":true,"type":"long"}]},"partition-spec":[],)j"
         R"j("current-snapshot-id":5,"snapshots":[)j" +
         snapshot + R"j(],"snapshot-log":[{"timestamp-ms":600,"snapshot-id":5}]})j";
}

// Two paths, so that a lost element or a changed order would show.
constexpr const char* kDirectSnapshot = R"j({"snapshot-id":5,"timestamp-ms":600,"manifests":["file:///t/a.avro","file:///t/b.avro"]})j";

// Version 3 with columns the model does not know.
constexpr const char* kUnknownTypesV3 =
    R"j({"format-version":3,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///t",)j"
    R"j("last-sequence-number":0,"last-updated-ms":700,"last-column-id":3,)j"
    R"j("schemas":[{"type":"struct","schema-id":0,"fields":[{"id":1,"name":"v","required":false,"type":"variant"},)j"
    R"j({"id":2,"name":"b","required":false,"type":"binary"},{"id":3,"name":"u","required":false,"type":"unknown"}]}],)j"
    R"j("current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)j"
    R"j("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,"next-row-id":0})j";

// A failed decode is recorded but does not stop the test; the null Scalar returned then makes the
// later steps fail too.
Scalar bridge_document(const std::string& text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << value.error().display();
  return value.ok() ? std::move(*value) : Scalar();
}

// Comparing compact text covers member order and values at once, without picking a tree apart.
std::string compact_text(const Scalar& value) { return *json::encode_to_string(value); }

TEST(OfficialBridge, CarriesDirectManifestsAroundTheModel) {
  const Scalar document = bridge_document(direct_v1_document(kDirectSnapshot));
  auto official = to_official(document);
  ASSERT_TRUE(official.ok()) << official.error().display();
  // The model must see the placeholder made from id 5, while the real paths sit in the map under
  // the same id.
  EXPECT_EQ(official->metadata.snapshot_by_id(5)->manifest_list, "file:///__iceberg_v1_direct_manifests/5.avro");
  EXPECT_EQ(official->direct_manifests,
            (DirectManifests{{5, {"file:///t/a.avro", "file:///t/b.avro"}}}));
  // Ids are signed, and the minus sign is kept in the name.
  EXPECT_EQ(direct_manifests_placeholder(-3), "file:///__iceberg_v1_direct_manifests/-3.avro");
  auto back = from_official(official->metadata, official->direct_manifests, official->saved_types);
  ASSERT_TRUE(back.ok()) << back.error().display();
  // Both halves of the way back are checked: the placeholder is gone and the array is there in its
  // old order.
  const Scalar& snapshot = (*back->lookup("snapshots")->items())[0];
  EXPECT_EQ(snapshot.lookup("manifest-list"), nullptr);
  EXPECT_EQ(compact_text(*snapshot.lookup("manifests")), R"(["file:///t/a.avro","file:///t/b.avro"])");

  // An upgrade in the model is refused on the way back while a snapshot
  // keeps direct manifests, and let through once none does.
  TableMetadataBuilder upgrade(official->metadata);
  ASSERT_TRUE(upgrade.upgrade_format_version(2).ok());
  auto built = std::move(upgrade).build();
  ASSERT_TRUE(built.ok()) << built.error().display();
  const TableMetadata& upgraded = *built;
  // The map still holds the paths of snapshot 5 while the metadata now says version 2, the
  // combination from_official refuses.
  auto refused = from_official(upgraded, official->direct_manifests, official->saved_types);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid iceberg data at byte 0: cannot upgrade v1 snapshots with direct manifests without writing manifest lists");
  // The same metadata passes with an empty map, because the version is looked at only when there
  // are manifests to put back.
  EXPECT_TRUE(from_official(upgraded, {}, official->saved_types).ok());
  // A manifest-list document passes both ways untouched by these steps.
  const Scalar listed = bridge_document(direct_v1_document(R"j({"snapshot-id":5,"timestamp-ms":600,"manifest-list":"file:///t/l.avro"})j"));
  auto plain = to_official(listed);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->direct_manifests.empty());
  EXPECT_EQ(plain->metadata.snapshot_by_id(5)->manifest_list, "file:///t/l.avro");
}

TEST(OfficialBridge, RefusesDirectManifestsItCannotCarry) {
  // Each pair is a snapshot and the reason expected for it. The first two have an empty, valid
  // array, so only the id can be at fault; the last has its number in third place, hence the index
  // 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"j({"timestamp-ms":600,"manifests":[]})j", "expected a snapshot-id beside v1 direct manifests"},
      {R"j({"snapshot-id":"5","timestamp-ms":600,"manifests":[]})j", "expected a snapshot-id beside v1 direct manifests"},
      {R"j({"snapshot-id":5,"timestamp-ms":600,"manifests":null})j", "expected v1 direct manifests to be an array"},
      {R"j({"snapshot-id":5,"timestamp-ms":600,"manifests":"a.avro"})j", "expected v1 direct manifests to be an array"},
      {R"j({"snapshot-id":5,"timestamp-ms":600,"manifests":["a","b",3]})j", "expected a string at v1 direct manifests[2]"},
  };
  for (const auto& [snapshot, expected] : cases) {
    auto official = to_official(bridge_document(direct_v1_document(snapshot)));
    ASSERT_FALSE(official.ok()) << expected;
    EXPECT_EQ(official.error().display(), "invalid iceberg data at byte 0: " + expected);
  }
}

TEST(OfficialBridge, PutsBackTheColumnTypesTheModelSawAsBinary) {
  auto official = to_official(bridge_document(kUnknownTypesV3));
  ASSERT_TRUE(official.ok()) << official.error().display();
  // Fields 1 and 3 are remembered. Field 2 was "binary" from the start and must not be counted, or
  // it could not be told from the substituted ones.
  EXPECT_EQ(official->saved_types.size(), 2u);
  const Schema& seen = *official->metadata.current_schema();
  EXPECT_EQ(seen.field_by_id(1)->type->text(), "binary");
  auto back = from_official(official->metadata, official->direct_manifests, official->saved_types);
  ASSERT_TRUE(back.ok()) << back.error().display();
  // Each search text joins name and type, so a type given back to the wrong column would fail.
  // Column b must stay "binary".
  const std::string text = compact_text(*back->lookup("schemas"));
  EXPECT_NE(text.find(R"("name":"v","required":false,"type":"variant")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"b","required":false,"type":"binary")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"u","required":false,"type":"unknown")"), std::string::npos) << text;
}

TEST(OfficialBridge, CheckGivesTheModelsRefusalAsJson) {
  // The only snapshot has id 6 while the table names 5 as current. The bridge has nothing to set
  // aside here, so the refusal comes from the model.
  const Scalar document = bridge_document(direct_v1_document(R"j({"snapshot-id":6,"timestamp-ms":600,"manifest-list":"l.avro"})j"));
  // Taken before the check, to show afterwards that the document itself was not altered by it.
  const std::string before = compact_text(document);
  const Status checked = check_official(document);
  ASSERT_FALSE(checked.ok());
  EXPECT_NE(checked.error().display().find("Snapshot for current snapshot id 5 does not exist"), std::string::npos)
      << checked.error().display();
  // The model's own error must arrive as the JSON kind, unlike the bridge's errors, which are
  // built as codec errors.
  EXPECT_EQ(checked.error().kind(), ErrorKind::Json);
  EXPECT_EQ(compact_text(document), before);
  // Direct manifests alone are no reason for refusal, since the model is shown the placeholder.
  EXPECT_TRUE(check_official(bridge_document(direct_v1_document(kDirectSnapshot))).ok());
}

}  // namespace
}  // namespace tessmar::iceberg::official

namespace tessmar::iceberg::official {
namespace {

Scalar record(std::vector<std::pair<SmallString, Scalar>> fields) { return *Scalar::struct_from_pairs(std::move(fields)); }

// What the value's compact text decodes to, made without the text; a value
// whose text reaches a limit, or holding a kind that does not rebuild
// plainly, has none.
TEST(ModelDocumentValue, IsWhatItsTextDecodesTo) {
  // A map with narrow integers makes both conversions happen at once: it must come out as a record
  // with b as I64 -3 and a as U64 7, in that order.
  ScalarPairs pairs;
  pairs.emplace_back(Scalar::utf8("b"), Scalar::i32(-3));
  pairs.emplace_back(Scalar::utf8("a"), Scalar::u8(7));
  const Scalar mapping = *Scalar::map_from_pairs(std::move(pairs));
  // This record is already in decoded form, so it takes the path that returns the value itself.
  // The newline and the quote need escaping in the text.
  const Scalar shared = record({{"id", Scalar::u64(1)}, {"name", Scalar::utf8("x\n\"")}});
  // Changed and unchanged parts are mixed on purpose. In "s" only records, a boolean, a null and a
  // negative I64 occur, so that list stays as it is, while "n" turns into U64 and "m" into a
  // record.
  const Scalar value = record({{"n", Scalar::i64(9)},
                               {"m", mapping},
                               {"s", Scalar::serie({shared, Scalar::boolean(true), Scalar(), Scalar::i64(-1)})},
                               {"kept", shared}});
  for (const Scalar& each : {value, shared, Scalar::i32(4)}) {
    std::string text;
    ASSERT_TRUE(json::encode_to_vec(each, text).ok());
    const auto decoded = decoded_form(each, codec::DecodeLimits{});
    ASSERT_TRUE(decoded.has_value()) << text;
    const Scalar expected = *json::decode_with_limits(text, codec::DecodeLimits{});
    // The debug text is compared so that a difference in integer kind can show, which the JSON
    // text would hide.
    EXPECT_EQ(decoded->debug(), expected.debug()) << text;
  }

  // A float is among the kinds decoded_form leaves to the text.
  EXPECT_FALSE(decoded_form(record({{"f", Scalar::f64(1.5)}}), codec::DecodeLimits{}).has_value());
  codec::DecodeLimits few;
  // The array itself is the first node, so its third integer is the fourth and passes the limit of
  // 3.
  few.max_nodes = 3;
  EXPECT_FALSE(decoded_form(Scalar::serie({Scalar::i64(1), Scalar::i64(2), Scalar::i64(3)}), few).has_value());
  few = {};
  // The outer array is at depth 1 and the inner one at depth 2. The limits are reset before each
  // case so that only one of them can be the cause.
  few.max_depth = 1;
  EXPECT_FALSE(decoded_form(Scalar::serie({Scalar::serie({})}), few).has_value());
  few = {};
  // The bound for "four" is 2 + 6 * 4 = 26, above 10, although the text with its quotes has only 6
  // bytes. The test fixes the answer to the bound, not to the real length.
  few.max_input_bytes = 10;
  EXPECT_FALSE(decoded_form(Scalar::utf8("four"), few).has_value());
}

}  // namespace
}  // namespace tessmar::iceberg::official
