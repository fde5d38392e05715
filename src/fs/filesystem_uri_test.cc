/*
 * Checks URI resolution from text to result: how bucket, key and path are split, where credentials
 * and settings come from, and the exact wording of refusals. Two helpers carry the tests: one
 * parses the text and picks the resolver by scheme, the other turns the outcome into a string that
 * can be compared. Several checks dereference the result without asking whether it is ok, so their
 * URIs have to be ones that resolve.
 */
#include "fs/filesystem_uri.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "uri/uri.h"

namespace tessmar::fs {
namespace {

// A parse failure comes back through the same Result as a resolver's, so a test sees one kind of
// failure whichever stage refused the text.
Result<FileSystemUri> resolve(const std::string& text, const std::map<std::string, std::string>& options = {}) {
  Result<Uri> uri = Uri::parse(text);
  if (!uri.ok()) return uri.error();
  if (uri->scheme().name() == "file") return FileSystemUri::from_file_uri(text, *uri);
  return FileSystemUri::from_s3_uri(text, *uri, &options);
}

// An unexpected success turns into the word "resolved", which shows up as a plain text mismatch
// instead of reading an error that is not there.
std::string refusal(const std::string& text, const std::map<std::string, std::string>& options = {}) {
  Result<FileSystemUri> made = resolve(text, options);
  return made.ok() ? "resolved" : made.error().display();
}

TEST(FileSystemUriTest, BucketKeyAndPath) {
  struct Case {
    const char* text;
    const char* bucket;
    const char* key;
    const char* path;
  };
  // The third row keeps "%20" undecoded in the key and drops query and fragment. The fourth takes
  // the bucket from the path because the authority is an endpoint, and the last takes it from the
  // host name.
  const Case cases[] = {
      {"s3://bucket", "bucket", "", "bucket"},
      {"s3://bucket/", "bucket", "", "bucket"},
      {"s3://bucket/a/b%20c?region=eu-west-1#x", "bucket", "a/b%20c", "bucket/a/b%20c"},
      {"s3a://localhost:9000/b/k/x", "b", "k/x", "b/k/x"},
      {"s3n://b.s3.eu-west-2.amazonaws.com/k", "b", "k", "b/k"},
  };
  for (const Case& c : cases) {
    Result<FileSystemUri> made = resolve(c.text);
    ASSERT_TRUE(made.ok()) << c.text << ": " << made.error().display();
    EXPECT_EQ(made->kind, FileSystemUri::Kind::S3);
    EXPECT_EQ(made->bucket, c.bucket) << c.text;
    EXPECT_EQ(made->key, c.key) << c.text;
    EXPECT_EQ(made->path, c.path) << c.text;
  }
  EXPECT_EQ(resolve("s3://bucket/a?region=eu-west-1")->s3.region, "eu-west-1");
  const FileSystemUri endpoint = *resolve("s3://localhost:9000/b/k");
  EXPECT_EQ(endpoint.s3.endpoint_override, "localhost:9000");
  const FileSystemUri hosted = *resolve("s3://b.s3.eu-west-2.amazonaws.com/k");
  EXPECT_EQ(hosted.s3.addressing, S3Addressing::Virtual);
  EXPECT_EQ(hosted.s3.region, "eu-west-2");
}

TEST(FileSystemUriTest, CredentialsFromTheUriAndTheOptions) {
  // "%2F" becomes "/" in the secret, while `uri` keeps the escape as written and `masked_uri`
  // hides the whole user information.
  const FileSystemUri both = *resolve("s3://AKIA:se%2Fcret@bucket/k");
  EXPECT_EQ(both.s3.access_key, "AKIA");
  EXPECT_EQ(both.s3.secret_key, "se/cret");
  EXPECT_EQ(both.masked_uri, "s3://***@bucket/k");
  EXPECT_EQ(both.uri, "s3://AKIA:se%2Fcret@bucket/k");
  // The mixed-case key shows that caller options are matched without case.
  const FileSystemUri replaced = *resolve("s3://AKIA:x@bucket/k", {{"Secret_Key", "y"}});
  EXPECT_EQ(replaced.s3.secret_key, "y");
  const FileSystemUri user_only = *resolve("s3://AKIA@bucket/k");
  EXPECT_EQ(user_only.s3.access_key, "AKIA");
  EXPECT_FALSE(user_only.s3.secret_key);
  // With both sources naming a region, the caller's "b" wins over the query's "a".
  EXPECT_EQ(resolve("s3://b/k?region=a", {{"region", "b"}})->s3.region, "b");
}

TEST(FileSystemUriTest, SettingsAndTheirRefusals) {
  EXPECT_TRUE(resolve("s3://b/k?anonymous=TRUE")->s3.anonymous);
  EXPECT_TRUE(resolve("s3://b/k?anonymous=1")->s3.anonymous);
  EXPECT_EQ(resolve("s3://b/k?addressing_style=auto")->s3.addressing, S3Addressing::Automatic);
  EXPECT_EQ(resolve("s3://b/k?force_path_style=true")->s3.addressing, S3Addressing::Path);
  EXPECT_EQ(resolve("s3://b/k?scheme=HTTP")->s3.scheme, "http");
  EXPECT_EQ(resolve("s3://b/k", {{"endpoint_override", "minio:9000"}})->s3.endpoint_override, "minio:9000");
  // Whole messages are compared, so a change of wording in the resolver has to be made here too.
  // The "Region" and "region" pair collides only once lowered, and "Path" fails because style
  // values keep their case.
  const std::pair<std::string, std::string> refusals[] = {
      {"s3:bucket/key", "invalid filesystem URI expression at byte 0: filesystem URI requires an authority marker"},
      {"s3:///key", "invalid filesystem URI expression at byte 0: S3 URI requires an authority"},
      {"s3://b/k?Region=a&region=b", "invalid S3 filesystem options expression at byte 0: region: duplicate S3 filesystem option"},
      {"s3://b/k?timeout=5", "invalid S3 filesystem options expression at byte 0: timeout: unknown S3 filesystem option"},
      {"s3://b/k?anonymous=yes", "invalid S3 filesystem options expression at byte 0: anonymous: expected a boolean"},
      {"s3://b/k?addressing_style=Path",
       "invalid S3 filesystem options expression at byte 0: addressing_style: expected automatic, path, or virtual"},
      {"s3://b/k?addressing_style=path&force_virtual_addressing=true",
       "invalid S3 filesystem options expression at byte 0: force_virtual_addressing: conflicts with path addressing"},
      {"s3://b/k?force_virtual_addressing=true&force_path_style=true",
       "invalid S3 filesystem options expression at byte 0: force_path_style: conflicts with virtual addressing"},
      {"s3://b/k?scheme=ftp", "invalid S3 filesystem options expression at byte 0: scheme: expected http or https"},
      {"s3://localhost:9000/", "invalid filesystem URI expression at byte 0: S3 endpoint URI requires a bucket path segment"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(refusal(text), message) << text;
  // The expected text names the option and leaves out the credentials that were in its value.
  EXPECT_EQ(refusal("s3://b/k", {{"endpoint_override", "u:p@minio:9000"}}),
            "invalid S3 filesystem options expression at byte 0: endpoint_override: user information is not allowed");
  EXPECT_EQ(refusal("s3://b/k", {{"endpoint_override", "a b"}}),
            "invalid S3 filesystem options expression at byte 0: endpoint_override: expected host or host:port");
}

// The "timeout" option would be refused for an S3 URI; here it passes because the local branch is
// never given the options. Its path is decoded, unlike an S3 key.
TEST(FileSystemUriTest, AFileUriIgnoresTheOptions) {
  const FileSystemUri local = *resolve("file:///tmp/a%20b.txt", {{"timeout", "5"}});
  EXPECT_EQ(local.kind, FileSystemUri::Kind::Local);
  EXPECT_EQ(local.path, "/tmp/a b.txt");
  EXPECT_FALSE(local.bucket);
}

}  // namespace
}  // namespace tessmar::fs
