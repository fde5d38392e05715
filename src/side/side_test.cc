/*
 * Runs the side table through its own lookup, then checks chosen spellings and the error text. The
 * first test derives its cases from the table, so new rows are covered once the expected counts
 * are raised.
 */
#include "side/side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "securityid/code_text.h"

namespace tessmar::side {
namespace {

TEST(SideTest, EverySpellingRoundTrips) {
  ASSERT_EQ(sides().size(), 18u);
  std::size_t names = 0;
  for (std::size_t n = 0; n < sides().size(); ++n) {
    const SideRow& row = sides()[n];
    EXPECT_EQ(side_from_text(row.stored), n) << row.stored;
    // A row without a code has nothing to look up.
    if (row.fix_code != '\0') {
      EXPECT_EQ(side_from_text(std::string(1, row.fix_code)), n);
    }
    for (std::string_view name : row.names) {
      if (name.empty()) continue;
      ++names;
      EXPECT_EQ(side_from_text(name), n) << name;
      // The lookup compares folded input with the name as stored, so a table name that folding
      // would change could not be matched.
      EXPECT_EQ(code::normalize_code_text(name).view(), name);
    }
    EXPECT_EQ(*parse_side(row.stored), n);
  }
  EXPECT_EQ(names, 26u);
  const auto sorted = stored_values();
  ASSERT_EQ(sorted.size(), 18u);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(SideTest, EdgeCases) {
  const struct {
    std::string text;
    std::optional<std::uint8_t> side;
  } cases[] = {
      {"BUY", 1}, {"1", 1}, {"buy", 1}, {"Buy", 1}, {"b u y", 1}, {" BUY ", 1},
      {"Sell Short", 5}, {"sell-short", 5}, {"5", 5}, {"H", 17}, {"Sell Undisclosed", 17},
      {"unknown", 0}, {"UNKNOWN", 0}, {"0", std::nullopt}, {"I", std::nullopt}, {"h", std::nullopt},
      {"", std::nullopt}, {"   ", std::nullopt}, {std::string(40, 'b'), std::nullopt},
      {std::string(40, ' ') + "buy", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(side_from_text(c.text), c.side) << c.text;
  auto r = parse_side("0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "invalid side datatype: expected a side code, name or stored value, got \"0\"");
  // The tab appears escaped in the message, so control characters in the input do not reach it
  // raw.
  EXPECT_EQ(parse_side("x\ty").error().display(),
            "invalid side datatype: expected a side code, name or stored value, got \"x\\ty\"");
}

}  // namespace
}  // namespace tessmar::side
