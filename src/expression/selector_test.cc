#include "expression/selector.h"

#include <gtest/gtest.h>

namespace tessmar::expression {
namespace {

TEST(SelectorTest, ReadsTheLeastClauseAndDisplaysItBack) {
  const struct {
    std::string_view text;
    std::string_view display;
    std::vector<std::string_view> keys;
  } cases[] = {
      {"id, name", "id, name", {"id", "name"}},
      {"select id", "id", {"id"}},
      {"SELECT a AS b, c", "a as b, c", {"a", "c"}},
      {"*", "*", {}},
      {"select * exclude (a, \"b c\")", "* exclude (a, \"b c\")", {}},
      {"* EXCLUDE ()", "*", {}},
      {"\"my col\", \"as\", \"say \"\"hi\"\"\"", "\"my col\", \"as\", \"say \"\"hi\"\"\"", {"my col", "as", "say \"hi\""}},
      {" é ,\tÉ\n", "é, É", {"é", "É"}},
      {"_x1", "_x1", {"_x1"}},
  };
  for (const auto& c : cases) {
    Result<Selector> selector = Selector::parse(c.text);
    ASSERT_TRUE(selector.ok()) << c.text << ": " << selector.error().display();
    EXPECT_EQ(selector->display(), c.display) << c.text;
    std::vector<std::string_view> keys;
    for (const Projection& p : selector->projections()) keys.push_back(p.to_text());
    EXPECT_EQ(keys, c.keys) << c.text;
    EXPECT_EQ(Selector::parse(selector->display()).value(), *selector) << c.text;
  }
}

TEST(SelectorTest, RefusesWhatOnlyTheExpressionLanguageReads) {
  for (const std::string_view text : {"", "select", "a + 1", "f(a)", "1", "a,", ", a", "a b", "a as", "* exclude a",
                                      "* exclude (a", "\"open", "a, *", "* , a", "a as b as c"}) {
    const Result<Selector> selector = Selector::parse(text);
    ASSERT_FALSE(selector.ok()) << text;
    EXPECT_EQ(selector.error().display(),
              "filesystem \"expression language\" does not support select clauses other than *, * exclude (...) or "
              "column names with optional aliases")
        << text;
  }
}

TEST(SelectorTest, SequencesAreProjectionsAndCopiesShare) {
  const std::vector<std::string> names = {"id", "name as n"};
  const Selector keys = Selector::from_value(names).value();
  EXPECT_EQ(keys.display(), "id, name as n");
  EXPECT_TRUE(Selector::from_value(std::vector<std::string>{}).value().empty());
  EXPECT_FALSE(Selector::from_value(std::vector<std::string>{"a", "b - c"}).ok());
  const Selector copy = keys;
  EXPECT_EQ(copy.projections().data(), keys.projections().data());
  EXPECT_EQ((Selector{"id", "name"}), Selector::parse("id, name").value());
}

}  // namespace
}  // namespace tessmar::expression
