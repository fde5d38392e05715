#include "fix/direction.h"

#include <gtest/gtest.h>

#include "fix/document.h"

namespace tessmar::fix {
namespace {

using Patterns = std::vector<std::string>;

TEST(FixDirectionTest, PatternsReadUntilTheFirstMalformedItem) {
  const struct {
    std::string_view text;
    Patterns patterns;
  } cases[] = {
      {R"("a","b")", {"a", "b"}},
      {R"("a","b)", {"a"}},
      {R"("a",b)", {"a"}},
      {R"("a" ,"b")", {"a"}},
      {R"("x\ny")", {"x\ny"}},
      {R"("q\"r","s")", {"q\"r", "s"}},
      {R"("bad\q")", {"bad\\q"}},
      {R"()", {}},
      {R"(a)", {}},
  };
  for (const auto& c : cases) {
    const direction::DirectionRecord record = direction::direction_record("B", c.text);
    EXPECT_EQ(record.code, "B");
    EXPECT_EQ(record.patterns, c.patterns) << c.text;
  }
}

TEST(FixDocumentTest, DecodeStringRefusalNamesContextAndPath) {
  auto decoded = document::decode_string("\\q", "fix directions", "patterns");
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().display().find("fix directions at patterns"), std::string::npos);
}

}  // namespace
}  // namespace tessmar::fix
