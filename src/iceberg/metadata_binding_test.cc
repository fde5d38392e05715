/*
 * Checks how orders, specs and references pass into the model. Small helpers parse JSON literals
 * into our types, and the tests hand these to the check functions together with a list of retained
 * schemas. The accepting cases need a single schema that binds; the refusing ones compare the
 * message, including its fallback for an empty list and its cut at a byte limit.
 */
#include "iceberg/metadata_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "field/field.h"
#include "iceberg/schema_json.h"
#include "json/document.h"

namespace tessmar::iceberg::metadata {
namespace {

// A text that fails to decode marks the test as failed and yields an empty scalar, as EXPECT_TRUE
// does not stop the caller.
Scalar binding_json(const std::string& text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << value.error().display();
  return value.ok() ? std::move(*value) : Scalar();
}

Field binding_schema(std::int32_t id, const std::string& fields) {
  auto root = schema::schema_from_json(
      "row", binding_json(R"({"type":"struct","schema-id":)" + std::to_string(id) + R"(,"fields":[)" + fields + "]}"));
  if (!root.ok()) ADD_FAILURE() << root.error().display();
  return std::move(*root);
}

SortOrder binding_order(const std::string& text) {
  auto order = SortOrder::from_json(binding_json(text));
  EXPECT_TRUE(order.ok()) << order.error().display();
  return order.ok() ? std::move(*order) : SortOrder{};
}

PartitionSpec binding_spec(const std::string& text) {
  auto spec = PartitionSpec::from_json(binding_json(text));
  EXPECT_TRUE(spec.ok()) << spec.error().display();
  return spec.ok() ? std::move(*spec) : PartitionSpec{};
}

constexpr const char* kIdAndName =
    R"({"id":1,"name":"id","required":true,"type":"long"},{"id":2,"name":"name","required":false,"type":"string"})";

TEST(MetadataBinding, OneRetainedSchemaThatBindsIsEnough) {
  const std::vector<Field> schemas = {binding_schema(0, kIdAndName),
                                      binding_schema(1, R"({"id":1,"name":"id","required":true,"type":"long"})")};
  // An order without fields names no source column, so it has nothing to miss in either schema.
  // The same holds for the spec below.
  const SortOrder unsorted = binding_order(R"({"order-id":0,"fields":[]})");
  const PartitionSpec unpartitioned = binding_spec(R"({"spec-id":0,"fields":[]})");
  EXPECT_TRUE(check_sort_orders({unsorted}, schemas).ok());
  EXPECT_TRUE(check_partition_specs({unpartitioned}, schemas).ok());
  // Column 2 lives only in the older schema 0.
  const SortOrder by_name = binding_order(
      R"({"order-id":1,"fields":[{"source-id":2,"transform":"truncate[4]","direction":"asc","null-order":"nulls-last"}]})");
  const PartitionSpec by_bucket = binding_spec(
      R"({"spec-id":1,"fields":[{"source-id":2,"field-id":1000,"name":"b","transform":"bucket[8]"}]})");
  EXPECT_TRUE(check_sort_orders({unsorted, by_name}, schemas).ok());
  EXPECT_TRUE(check_partition_specs({unpartitioned, by_bucket}, schemas).ok());

  // The conversion alone is checked here, with no schema involved: "truncate[4]" must arrive as a
  // truncate transform of width 4, and "nulls-last" as a false nulls_first.
  auto model = official_sort_order(by_name);
  ASSERT_TRUE(model.ok()) << model.error().display();
  EXPECT_EQ(model->order_id, 1);
  ASSERT_EQ(model->fields.size(), 1u);
  EXPECT_EQ(model->fields[0].transform, official::Transform::truncate(4));
  EXPECT_FALSE(model->fields[0].nulls_first);
}

TEST(MetadataBinding, RefusesWhatNoRetainedSchemaTakes) {
  const std::vector<Field> schemas = {binding_schema(0, kIdAndName)};
  // Source column 9 is absent from the one retained schema, which has columns 1 and 2, so the
  // model's own complaint ends the message.
  const PartitionSpec missing = binding_spec(
      R"({"spec-id":3,"fields":[{"source-id":9,"field-id":1000,"name":"x","transform":"identity"}]})");
  const Status spec = check_partition_specs({missing}, schemas);
  ASSERT_FALSE(spec.ok());
  EXPECT_EQ(spec.error().display(),
            "invalid iceberg data at byte 0: expected partition spec 3 to bind to a retained schema, got DataInvalid => "
            "cannot find source column 9 for partition field \"x\"");
  // This order would find its column 1 in the schema above. It is refused because the list passed
  // is empty.
  const SortOrder by_id = binding_order(
      R"({"order-id":2,"fields":[{"source-id":1,"transform":"identity","direction":"desc","null-order":"nulls-first"}]})");
  const Status none = check_sort_orders({by_id}, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(),
            "invalid iceberg data at byte 0: expected sort order 2 to bind to a retained schema, got no retained schemas");
  // A long complaint (the struct type it names) is cut at 160 bytes.
  const std::string wide(150, 'w');
  // The 150-byte column name is part of the struct type's text, which pushes the model's complaint
  // past 160 bytes.
  const std::vector<Field> nested = {binding_schema(
      0, R"({"id":1,"name":"s","required":false,"type":{"type":"struct","fields":[{"id":2,"name":")" + wide +
             R"(","required":false,"type":"int"}]}})")};
  const SortOrder by_struct = binding_order(
      R"({"order-id":1,"fields":[{"source-id":1,"transform":"identity","direction":"asc","null-order":"nulls-first"}]})");
  const Status cut = check_sort_orders({by_struct}, nested);
  ASSERT_FALSE(cut.ok());
  const std::string prefix = "invalid iceberg data at byte 0: expected sort order 1 to bind to a retained schema, got ";
  const std::string message = cut.error().display();
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  // What follows the prefix is 160 bytes of complaint plus the ellipsis, which takes three bytes
  // in UTF-8: 163 in all.
  EXPECT_EQ(message.size() - prefix.size(), 160u + std::string("\u2026").size()) << message;
  EXPECT_EQ(message.substr(message.size() - 3), "\u2026");
}

TEST(MetadataBinding, ReferencesInTheModelsForm) {
  auto tag = SnapshotRef::from_json(binding_json(R"({"snapshot-id":4,"type":"tag","max-ref-age-ms":86400000})"));
  ASSERT_TRUE(tag.ok());
  auto official_tag = official_reference(*tag);
  ASSERT_TRUE(official_tag.ok());
  // The tag's age, 86400000 ms or one day, lands in the last member, while the two branch settings
  // stay empty.
  EXPECT_EQ(*official_tag, (official::SnapshotReference{4, false, {}, {}, 86400000}));
  auto branch = SnapshotRef::from_json(binding_json(R"({"snapshot-id":5,"type":"branch"})"));
  ASSERT_TRUE(branch.ok());
  EXPECT_EQ(*official_reference(*branch), (official::SnapshotReference{5, true, {}, {}, {}}));
  // Copied from a reference that was just accepted, so the zero age is the one thing that can
  // cause the refusal.
  SnapshotRef bad = *branch;
  bad.max_ref_age_ms = 0;
  EXPECT_FALSE(official_reference(bad).ok());
}

}  // namespace
}  // namespace tessmar::iceberg::metadata
