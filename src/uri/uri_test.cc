#include "uri/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar {
namespace {

TEST(UriTest, SplitsThePartsAndWritesTheTextBack) {
  auto uri = Uri::parse("HTTPS://user@example.com:8080/a/b?x=1&y=%20#frag");
  ASSERT_TRUE(uri.ok()) << uri.error().display();
  EXPECT_EQ(uri->scheme().name(), "https");
  EXPECT_EQ(*uri->authority(), "user@example.com:8080");
  EXPECT_EQ(uri->path(), "/a/b");
  EXPECT_EQ(*uri->query(), "x=1&y=%20");
  EXPECT_EQ(*uri->fragment(), "frag");
  EXPECT_EQ(uri->text(), "https://user@example.com:8080/a/b?x=1&y=%20#frag");

  // An empty query and fragment are kept apart from absent ones.
  auto bare = Uri::parse("file:///tmp/x?#");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare->authority(), "");
  EXPECT_EQ(*bare->query(), "");
  EXPECT_EQ(bare->text(), "file:///tmp/x?#");
  auto plain = Uri::parse("mailto:a@b.c");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->authority().has_value());
  EXPECT_FALSE(plain->query().has_value());
  EXPECT_EQ(plain->text(), "mailto:a@b.c");
}

TEST(UriTest, RefusesMalformedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"no-scheme", "invalid uri expression at byte 9: expected a scheme followed by \":\""},
      {"1http://x", "invalid uri expression at byte 0: invalid URI scheme"},
      {"http://a b", "invalid uri expression at byte 8: character is not permitted in this URI component"},
      {"http://a/%2", "invalid uri expression at byte 9: percent escape must contain exactly two hexadecimal digits"},
      {"http://a/%zz", "invalid uri expression at byte 9: percent escape must contain exactly two hexadecimal digits"},
  };
  for (const auto& [text, message] : cases) {
    auto uri = Uri::parse(text);
    ASSERT_FALSE(uri.ok()) << text;
    EXPECT_EQ(uri.error().display(), message) << text;
  }
}

TEST(UriTest, NarrowsToUrlOrUrn) {
  for (const char* good : {"s3://bucket/key", "file:///tmp/x", "http://user@host:80/", "http://[::1]/x"}) {
    EXPECT_TRUE(Url::parse(good).ok()) << good;
  }
  // A URL locates something: a urn or an arn does not, nor a URI without a
  // host (file URLs aside).
  const std::pair<const char*, const char*> not_urls[] = {
      {"urn:isbn:0451450523", "URN values are not URLs"},
      {"arn:aws:s3:::bucket", "ARN values are not URLs"},
      {"mailto:a@b.c", "URL requires hierarchical authority syntax and non-file URLs require a host"},
      {"http:///x", "URL requires hierarchical authority syntax and non-file URLs require a host"},
      {"http://user@:80/x", "URL requires hierarchical authority syntax and non-file URLs require a host"},
  };
  for (const auto& [text, message] : not_urls) {
    auto url = Url::parse(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_EQ(url.error().display(), std::string("invalid url expression at byte 0: ") + message) << text;
  }
  auto urn = Urn::parse("URN:isbn:0451450523");
  ASSERT_TRUE(urn.ok());
  EXPECT_EQ(urn->text(), "urn:isbn:0451450523");
  for (const char* bad : {"http://x", "urn:isbn", "urn:isbn:", "urn::x", "urn://a/b:c", "urn:-x:y",
                          "urn:abcdefghijklmnopqrstuvwxyz0123456:x"}) {
    EXPECT_FALSE(Urn::parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tessmar
