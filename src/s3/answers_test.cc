#include "s3/answers.h"

#include <gtest/gtest.h>

#include "s3/encoding.h"
#include "s3/options.h"
#include "xml/xml.h"

namespace tessmar::s3 {
namespace answers_test {

using answers::bucket_region_hint;
using answers::retry_after_hint;

TEST(StoreAnswers, S3ErrorDocument) {
  auto full = answers::s3_error_document(
      "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone</Message>"
      "<RequestId>R1</RequestId><Resource>/b/k</Resource></Error>");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, "NoSuchKey");
  EXPECT_EQ(full->message, "gone");
  EXPECT_EQ(full->request_id, "R1");
  EXPECT_EQ(full->resource, "/b/k");
  auto code_only = answers::s3_error_document("<Error><Code>X</Code></Error>");
  ASSERT_TRUE(code_only);
  EXPECT_EQ(code_only->message, "");
  EXPECT_FALSE(code_only->request_id);
  EXPECT_FALSE(code_only->resource);
  EXPECT_FALSE(answers::s3_error_document("<ErrorResponse><Code>X</Code></ErrorResponse>"));
  EXPECT_FALSE(answers::s3_error_document("not xml"));
  EXPECT_FALSE(answers::s3_error_document(""));
}

TEST(StoreAnswers, GoogleErrorDocument) {
  const struct {
    std::string_view body;
    std::optional<std::string> code, message, resource;
  } cases[] = {
      {R"({"error":{"code":404,"message":"nope","errors":[]}})", "404", "nope", std::nullopt},
      {R"({"error":{"code":403,"errors":[{"reason":"forbidden","location":"L1"},{"reason":"x","location":"L2"}]}})",
       "forbidden", "", "L1"},
      {R"({"error":{"code":" 503 "}})", "503", "", std::nullopt},
      {R"({"error":{"code":-3}})", "", "", std::nullopt},
      {R"({"error":{"code":18446744073709551615}})", "18446744073709551615", "", std::nullopt},
      {R"({"other":1})", std::nullopt, std::nullopt, std::nullopt},
      {"<Error/>", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto document = answers::google_error_document(c.body);
    ASSERT_EQ(document.has_value(), c.code.has_value()) << c.body;
    if (!document) continue;
    EXPECT_EQ(document->code, *c.code) << c.body;
    EXPECT_EQ(document->message, *c.message) << c.body;
    EXPECT_EQ(document->resource, c.resource) << c.body;
    EXPECT_FALSE(document->request_id);
  }
  auto refused = answers::decode_json_answer("{");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("expected a JSON document: ")) << refused.error();
}

TEST(StoreAnswers, DeleteFailuresStopAtAnElementWithoutKey) {
  auto root = xml::parse_document(
      "<DeleteResult><Deleted><Key>ok</Key></Deleted><Error><Key>a</Key><Code>AccessDenied</Code></Error>"
      "<Error><Code>X</Code></Error><Error><Key>b</Key></Error></DeleteResult>");
  ASSERT_TRUE(root.ok());
  std::string problem;
  auto failures = answers::delete_failures(*root, "Error", problem);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].key, "a");
  EXPECT_EQ(failures[0].code, "AccessDenied");
  EXPECT_EQ(failures[0].message, "");
  EXPECT_EQ(problem, "<Error> without <Key>");
}

TEST(StoreAnswers, RegionHint) {
  const std::string malformed =
      "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; expecting "
      "'eu-west-1'</Message></Error>";
  EXPECT_EQ(bucket_region_hint(301, {{"X-Amz-Bucket-Region", "eu-west-2"}}, ""), "eu-west-2");
  EXPECT_FALSE(bucket_region_hint(200, {{"x-amz-bucket-region", "eu-west-2"}}, ""));
  EXPECT_FALSE(bucket_region_hint(301, {{"x-amz-bucket-region", ""}}, malformed));
  EXPECT_EQ(bucket_region_hint(400, {}, malformed), "us-east-1");
  EXPECT_FALSE(bucket_region_hint(400, {}, "<Error><Code>AuthorizationHeaderMalformed</Code>"
                                            "<Message>no quote</Message></Error>"));
  EXPECT_FALSE(bucket_region_hint(400, {}, "<Error><Code>AuthorizationHeaderMalformed</Code>"
                                            "<Message>empty '' here</Message></Error>"));
  EXPECT_FALSE(bucket_region_hint(403, {}, "<Error><Code>AccessDenied</Code><Message>'x'</Message></Error>"));
}

TEST(StoreAnswers, RetryAfterAndRangeTotal) {
  const struct {
    std::string_view value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {{"30", 30}, {" +2 ", 2}, {"0", 0}, {"31", std::nullopt},
               {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(retry_after_hint({{"Retry-After", std::string(c.value)}}), c.seconds) << c.value;
  EXPECT_EQ(retry_after_hint({{"retry-after", "5"}, {"retry-after", "1"}}), 5u);
  EXPECT_FALSE(retry_after_hint({}));

  EXPECT_EQ(answers::content_range_total("bytes 0-99/1234"), 1234u);
  EXPECT_EQ(answers::content_range_total("bytes 0-1/ 42 "), 42u);
  EXPECT_FALSE(answers::content_range_total("bytes 0-99/*"));
  EXPECT_FALSE(answers::content_range_total("bytes 0-99"));
  EXPECT_FALSE(answers::content_range_total(std::nullopt));
}

TEST(StoreAnswers, TransportFailureMasksCredentials) {
  const Error e = answers::transport_failure("s3", "GetObject", "s3://b/k",
                                             "Failed to connect to http://user:secret@host/ port 80");
  const std::string shown = e.display();
  EXPECT_NE(shown.find("s3 GetObject at s3://b/k failed: Failed to connect"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
}

TEST(StoreEncoding, MetadataHeaderNames) {
  const Provider aws{Provider::AmazonS3}, google{Provider::GoogleCloudStorage}, azure{Provider::AzureBlobStorage};
  EXPECT_EQ(metadata_header_name(aws, "Content-Type"), "content-type");
  EXPECT_EQ(metadata_header_name(aws, "Color"), "x-amz-meta-color");
  EXPECT_EQ(metadata_header_name(azure, "Color"), "x-ms-meta-color");
  EXPECT_EQ(metadata_header_name(google, "x-goog-meta-color"), "x-goog-meta-color");
  EXPECT_EQ(metadata_header_name(aws, "  X-Amz-Tagging "), "x-amz-tagging");
  EXPECT_EQ(metadata_header_name(aws, "content-md5"), "x-amz-meta-content-md5");
  EXPECT_EQ(metadata_header_name(google, "x-amz-meta-a"), "x-goog-meta-x-amz-meta-a");
}

}  // namespace answers_test
}  // namespace tessmar::s3
