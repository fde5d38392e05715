#include "fs/uri_scheme.h"

#include <gtest/gtest.h>

namespace tessmar::fs::uri {
namespace {

TEST(UriSchemeTest, KnownSchemesIgnoreCaseAndCustomNamesStay) {
  auto arrow = parse_scheme("ARROW");
  ASSERT_TRUE(arrow.ok());
  EXPECT_TRUE(arrow->is(KnownScheme::Arrow));
  EXPECT_EQ(arrow->name(), "arrow");
  auto tables = parse_scheme("S3Tables");
  ASSERT_TRUE(tables.ok());
  EXPECT_TRUE(tables->is(KnownScheme::S3Tables));
  auto custom = parse_scheme("My-FS+v1.2");
  ASSERT_TRUE(custom.ok());
  EXPECT_FALSE(custom->known().has_value());
  EXPECT_EQ(custom->name(), "My-FS+v1.2");
}

TEST(UriSchemeTest, MalformedSchemesNameTheOffendingByte) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "invalid scheme expression at byte 0: expected an ASCII letter to start the scheme"},
      {"1abc", "invalid scheme expression at byte 0: expected an ASCII letter to start the scheme"},
      {"ab c", "invalid scheme expression at byte 2: expected an ASCII letter, digit, \"+\", \"-\" or \".\", "
               "got \" \""},
      {"s3:", "invalid scheme expression at byte 2: expected an ASCII letter, digit, \"+\", \"-\" or \".\", "
              "got \":\""},
      {"a\xC3\xA9", "invalid scheme expression at byte 1: expected an ASCII letter, digit, \"+\", \"-\" or "
                    "\".\", got \"\xC3\xA9\""},
  };
  for (const auto& [text, expected] : cases) {
    auto r = parse_scheme(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().display(), expected);
  }
}

}  // namespace
}  // namespace tessmar::fs::uri
