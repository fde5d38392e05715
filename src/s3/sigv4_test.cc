#include "s3/sigv4.h"

#include <gtest/gtest.h>

#include "s3/encoding.h"

namespace tessmar::s3 {
namespace sigv4_test {

// The worked examples of the AWS S3 signing documentation: 2013-05-24 00:00:00 UTC.
constexpr auth::Instant kMay24{1369353600, 0};

SigningContext example_context(std::optional<std::string> token = std::nullopt) {
  return SigningContext("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                        std::move(token), "s3");
}

std::string signature_of(const HeaderList& out) {
  const std::string& auth = out.back().second;
  return auth.substr(auth.rfind('=') + 1);
}

std::string signed_headers_of(const HeaderList& out) {
  const std::string& auth = out.back().second;
  const auto at = auth.find("SignedHeaders=") + 14;
  return auth.substr(at, auth.find(',', at) - at);
}

TEST(SigV4, DocumentationExamples) {
  const struct {
    std::string_view method, path;
    HeaderList query, headers;
    std::string_view payload_hash, signed_headers, signature;
  } cases[] = {
      {"GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmptyPayloadHash,
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT", "/test%24file.text", {},
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET", "/", {{"lifecycle", ""}}, {}, kEmptyPayloadHash, "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, kEmptyPayloadHash,
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  const SigningContext context = example_context();
  for (const auto& c : cases) {
    const HeaderList out = sign_sigv4(context, c.method, "examplebucket.s3.amazonaws.com", c.path, c.query,
                                      c.headers, c.payload_hash, kMay24);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (std::pair<std::string, std::string>("x-amz-date", "20130524T000000Z")));
    EXPECT_EQ(out[1].second, c.payload_hash);
    EXPECT_EQ(signed_headers_of(out), c.signed_headers) << c.path;
    EXPECT_EQ(signature_of(out), c.signature) << c.path;
    EXPECT_TRUE(out[2].second.starts_with(
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, SignedHeaders="));
  }
  EXPECT_EQ(sha256_hex("Welcome to Amazon S3."),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

TEST(SigV4, CallerHeadersAreCanonicalised) {
  const SigningContext context = example_context("TOKEN");
  const HeaderList plain = sign_sigv4(context, "GET", "h:9000", "/k", {},
                                      {{"X-Meta", "a"}, {"x-meta", "b"}, {"x-Spaced", " \tone  \t two \r\n"}},
                                      kEmptyPayloadHash, kMay24);
  // Signer-owned names given by the caller, in any case, change nothing.
  const HeaderList overridden =
      sign_sigv4(context, "GET", "h:9000", "/k", {},
                 {{"X-Meta", "a"}, {"HOST", "evil"}, {"x-meta", "b"}, {"X-Amz-Date", "19990101T000000Z"},
                  {"x-Spaced", "one two"}, {"X-AMZ-SECURITY-TOKEN", "other"}},
                 kEmptyPayloadHash, kMay24);
  EXPECT_EQ(plain, overridden);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[2], (std::pair<std::string, std::string>("x-amz-security-token", "TOKEN")));
  EXPECT_EQ(signed_headers_of(plain), "host;x-amz-content-sha256;x-amz-date;x-amz-security-token;x-meta;x-spaced");
  // The two x-meta values fold in caller order: swapping them changes the signature.
  const HeaderList swapped = sign_sigv4(context, "GET", "h:9000", "/k", {},
                                        {{"x-meta", "b"}, {"X-Meta", "a"}, {"x-Spaced", "one two"}},
                                        kEmptyPayloadHash, kMay24);
  EXPECT_NE(signature_of(plain), signature_of(swapped));
}

TEST(SigV4, QueryAndTime) {
  EXPECT_EQ(canonical_query({{"uploads", ""}, {"prefix", "a/b c"}}), "prefix=a%2Fb%20c&uploads=");
  EXPECT_EQ(canonical_query({{"k", "2"}, {"k", "1"}}), "k=1&k=2");
  EXPECT_EQ(canonical_query({}), "");
  const SigningContext context = example_context();
  const HeaderList before_epoch =
      sign_sigv4(context, "GET", "h", "/", {}, {}, kEmptyPayloadHash, auth::Instant{-5, 0});
  EXPECT_EQ(before_epoch[0].second, "19700101T000000Z");
  EXPECT_EQ(sign_sigv4(context, "GET", "h", "/", {}, {}, kEmptyPayloadHash, auth::Instant{951825599, 0})[0].second,
            "20000229T115959Z");
}

TEST(SigV4, SigningKeyIsDerivedOncePerUtcDay) {
  const SigningContext context = example_context();
  auto sign_at = [&](std::int64_t s) {
    return sign_sigv4(context, "GET", "h", "/", {}, {}, kEmptyPayloadHash, auth::Instant{s, 0});
  };
  sign_at(kMay24.seconds + 10);
  sign_at(kMay24.seconds + 86399);
  EXPECT_EQ(context.derivations(), 1u);
  sign_at(kMay24.seconds + 86400);
  EXPECT_EQ(context.derivations(), 2u);
}

TEST(StoreEncoding, PercentEncodeAndEscape) {
  const struct {
    std::string_view text, path, query;
  } cases[] = {
      {"", "", ""},
      {"a b/c~d", "a%20b/c~d", "a%20b%2Fc~d"},
      {"*!()+", "%2A%21%28%29%2B", "%2A%21%28%29%2B"},
      {"%41", "%2541", "%2541"},
      {"\xC3\xA9\xFF", "%C3%A9%FF", "%C3%A9%FF"},
      {"AZaz09-._", "AZaz09-._", "AZaz09-._"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text, EncodeMode::Path), c.path);
    EXPECT_EQ(percent_encode(c.text, EncodeMode::Query), c.query);
  }
  EXPECT_EQ(gcs_object_path("b", "a/b.csv"), "/storage/v1/b/b/o/a%2Fb.csv");
  EXPECT_EQ(xml_escape("<a href=\"x\">'&'</a> \xC3\xA9"),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt; \xC3\xA9");
}

}  // namespace sigv4_test
}  // namespace tessmar::s3
