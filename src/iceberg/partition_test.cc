/*
 * Pins down how partition specs and transforms are read from text, written back and refused. Specs
 * go from JSON text through `spec_document` into `PartitionSpec::from_json`, and come back out
 * through a writer and `spec_text`, so whole documents are compared as text. Refusals are compared
 * by their full displayed message, which makes the wording, the quoting and the order of checks
 * part of the contract. Transform texts are tested separately, without a spec around them.
 */
#include "iceberg/partition.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/decode_limits.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace {

// A text that fails to decode marks the test as failed and yields a default scalar. The check is
// an EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a value.
Scalar spec_document(std::string_view text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Scalar();
}

std::string spec_text(const Scalar& value) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(value, out).ok());
  return out;
}

// Covers the version-1 array first, then the spec object built from the same fields, since the
// array has no place for a spec id.
TEST(IcebergPartitionSpec, ReadsBothFormsAndWritesThemInMemberOrder) {
  // The second field has its members out of order, spaces around the transform and an extra member
  // "x", all of which the reader accepts. The first two fields carry no "field-id", the third
  // does.
  auto v1 = PartitionSpec::from_json(spec_document(
      R"([{"name":"a","transform":"identity","source-id":1},{"transform":" bucket[4] ","source-id":2,"name":"b","x":0},)"
      R"({"name":"c","transform":"day","source-id":3,"field-id":1005}])"));
  ASSERT_TRUE(v1.ok()) << v1.error().display();
  EXPECT_EQ(v1->spec_id(), 0);
  ASSERT_EQ(v1->fields().size(), 3u);
  // Defaults follow the position in the array: index 0 gives 1000 and index 1 gives 1001. The
  // explicit 1005 at index 2 is kept instead of the default 1002.
  EXPECT_EQ(v1->fields()[0].field_id, 1000);
  EXPECT_EQ(v1->fields()[1].field_id, 1001);
  EXPECT_EQ(v1->fields()[2].field_id, 1005);
  EXPECT_EQ(v1->fields()[1].transform, (PartitionTransform{PartitionTransform::Kind::Bucket, 4}));

  // The defaulted ids are now written out, "x" is gone, and the second field's members are back in
  // the fixed order.
  auto written = v1->fields_json();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(spec_text(*written), R"([{"name":"a","transform":"identity","source-id":1,"field-id":1000},)"
                                 R"({"name":"b","transform":"bucket[4]","source-id":2,"field-id":1001},)"
                                 R"({"name":"c","transform":"day","source-id":3,"field-id":1005}])");
  const PartitionSpec v2(3, v1->fields());
  auto object = v2.to_json();
  ASSERT_TRUE(object.ok());
  const std::string text = spec_text(*object);
  // The first 21 characters end just after the "fields" key, so this checks that "spec-id" comes
  // first without repeating the field texts.
  EXPECT_EQ(text.substr(0, 21), R"({"spec-id":3,"fields")");
  auto again = PartitionSpec::from_json(spec_document(text));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, v2);
  // A spec without fields is valid, and its id may be 0.
  EXPECT_TRUE(PartitionSpec::from_json(spec_document(R"({"spec-id":0,"fields":[]})"))->fields().empty());
}

// Each document breaks one rule and keeps the rest intact, so the message shows which check fired.
// A number such as 3.0 is refused although its value is whole, and a missing member gives the same
// message as one of the wrong type.
TEST(IcebergPartitionSpec, RefusesEachBrokenRuleWithItsMessage) {
  // Longer than the 64 characters that messages quote, so the duplicate-name case also shows the
  // cut: 64 letters followed by an ellipsis.
  const std::string long_name(70, 'n');
  const struct {
    std::string document;
    std::string message;
  } cases[] = {
      {R"({"spec-id":-1,"fields":[]})", "expected a non-negative partition spec id, got -1"},
      {R"({"spec-id":2147483648,"fields":[]})", R"(expected a 32-bit integer partition spec "spec-id")"},
      {R"({"spec-id":3.0,"fields":[]})", R"(expected a 32-bit integer partition spec "spec-id")"},
      {R"({"fields":[]})", R"(expected a 32-bit integer partition spec "spec-id")"},
      {R"("spec")", R"(expected a 32-bit integer partition spec "spec-id")"},
      {R"({"spec-id":4})", R"(expected a "fields" array in partition spec 4)"},
      {R"({"spec-id":4,"fields":{}})", R"(expected a "fields" array in partition spec 4)"},
      {R"({"spec-id":1,"fields":[{"transform":"day","source-id":1,"field-id":1000}]})",
       R"(expected a partition field "name")"},
      {R"({"spec-id":1,"fields":[{"name":"a","transform":"day","field-id":1000}]})",
       R"(expected a 32-bit integer "source-id" on partition field "a")"},
      {R"({"spec-id":1,"fields":[{"name":"a","transform":"day","source-id":"1","field-id":1000}]})",
       R"(expected a 32-bit integer "source-id" on partition field "a")"},
      {R"({"spec-id":1,"fields":[{"name":"a","transform":"day","source-id":1}]})",
       R"(expected a 32-bit integer "field-id" on partition field "a")"},
      {R"({"spec-id":1,"fields":[{"name":"a","source-id":1,"field-id":1000}]})",
       R"(expected a partition field "transform" on "a")"},
      {R"({"spec-id":1,"fields":[{"name":"a","transform":"day","source-id":0,"field-id":1000}]})",
       R"(expected a positive source-id on partition field "a", got 0)"},
      {R"({"spec-id":1,"fields":[{"name":"a","transform":"day","source-id":1,"field-id":999}]})",
       "expected a partition field-id of at least 1000, got 999"},
      {R"({"spec-id":1,"fields":[{"name":"","transform":"day","source-id":1,"field-id":1000}]})",
       "expected a non-empty partition field name"},
      {R"({"spec-id":1,"fields":[{"name":"a","transform":"day","source-id":1,"field-id":1000},)"
       R"({"name":"b","transform":"day","source-id":1,"field-id":1000}]})",
       "expected unique partition field ids in spec 1, got 1000 more than once"},
      {R"({"spec-id":1,"fields":[{"name":")" + long_name + R"(","transform":"day","source-id":1,"field-id":1000},)" +
           R"({"name":")" + long_name + R"(","transform":"day","source-id":1,"field-id":1001}]})",
       "expected unique partition field names in spec 1, got \"" + std::string(64, 'n') + "\u2026\" more than once"},
  };
  for (const auto& c : cases) {
    auto spec = PartitionSpec::from_json(spec_document(c.document));
    ASSERT_FALSE(spec.ok()) << c.document;
    // The rules share one error form with byte position 0; only the reason after it differs.
    EXPECT_EQ(spec.error().display(), "invalid iceberg data at byte 0: " + c.message) << c.document;
  }
  // A transform refusal inside a field passes unchanged.
  auto bad = PartitionSpec::from_json(spec_document(R"([{"name":"a","transform":"Bucket[2]","source-id":1}])"));
  // Transform words are case-sensitive. The error keeps its parse kind instead of being rewrapped
  // in the form the cases above share.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Parse);
  // Writers validate first and write nothing.
  const PartitionSpec invalid(0, {PartitionField{"a", {}, 1, 999}});
  // The constructor accepts field id 999 unchecked; the refusal comes only when a writer
  // validates, because ids below 1000 are not allowed.
  EXPECT_FALSE(invalid.to_json().ok());
  EXPECT_FALSE(invalid.fields_json().ok());
}

// Parsing checks the grammar and the 32-bit range, not whether the parameter makes sense:
// "bucket[0]" parses here and is left to `check_parameter`. 4294967295 is the largest accepted
// number and 4294967296 is refused. The ideographic space before "day" shows that trimming is not
// limited to ASCII.
TEST(IcebergPartitionTransform, TextsReadAndWriteCanonically) {
  const struct {
    std::string_view text;
    std::string_view canonical;
  } accepted[] = {{"bucket[16]", "bucket[16]"}, {"bucket(16)", "bucket[16]"}, {"bucket [ 16 ]", "bucket[16]"},
                  {"bucket[+16]", "bucket[16]"}, {"bucket[0]", "bucket[0]"},   {"truncate[0]", "truncate[0]"},
                  {" truncate(4294967295) ", "truncate[4294967295]"},           {"unknown", "unknown"},
                  {"\u3000day\n", "day"},         {"void", "void"},             {"identity", "identity"}};
  for (const auto& c : accepted) {
    auto transform = PartitionTransform::parse(c.text);
    ASSERT_TRUE(transform.ok()) << c.text << ": " << transform.error().display();
    EXPECT_EQ(partition::transform_text(*transform), c.canonical);
  }
  // Brackets must be present and of one kind. Once they match, the text inside is trimmed before
  // it is quoted, so "truncate[ ]" reports an empty parameter.
  const struct {
    std::string_view text;
    std::string_view reason;
  } refused[] = {
      {"bucket16", "expected bucket[n], got bucket16"},
      {"truncate", "expected truncate[n], got truncate"},
      {"bucket[16)", "expected bucket[n], got bucket[16)"},
      {"bucket[-1]", R"(expected an integer bucket parameter, got "-1")"},
      {"bucket[4294967296]", R"(expected an integer bucket parameter, got "4294967296")"},
      {"truncate[ ]", R"(expected an integer truncate parameter, got "")"},
      {"Bucket[16]",
       R"(expected an Iceberg transform (identity, bucket[n], truncate[w], year, month, day, hour, void, unknown), got "Bucket[16]")"},
  };
  for (const auto& c : refused) {
    auto transform = PartitionTransform::parse(c.text);
    ASSERT_FALSE(transform.ok()) << c.text;
    EXPECT_EQ(transform.error().display(), "invalid iceberg transform expression at byte 0: " + std::string(c.reason));
  }
}

}  // namespace
}  // namespace tessmar::iceberg
