#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/filter.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

Scalar texts(std::vector<std::string> items) {
  ScalarList list;
  for (const std::string& item : items) list.push_back(Scalar::utf8(item));
  return Scalar::serie(std::move(list));
}

TEST(FilterFromValue, ReadsEachForm) {
  ScalarList nested;
  nested.push_back(Scalar::boolean(false));
  nested.push_back(texts({"a > 1"}));
  const std::pair<Scalar, std::string> cases[] = {
      {Scalar(), "true"},
      {Scalar::boolean(true), "true"},
      {Scalar::boolean(false), "false"},
      {Scalar::serie({}), "true"},
      {Scalar::utf8("where a > 1"), "a > 1"},
      {texts({"a > 1"}), "true and a > 1"},
      {texts({"a > 1", "b < 2"}), "true and a > 1 and b < 2"},
      // One element holding a conjunction is flattened into the same conjunction.
      {texts({"a > 1 and b < 2"}), "true and a > 1 and b < 2"},
      {Scalar::serie(std::move(nested)), "true and false and true and a > 1"},
  };
  for (const auto& [value, text] : cases) {
    const Result<Term> term = Filter::from_value(value);
    ASSERT_TRUE(term.ok()) << value.debug() << ": " << term.error().display();
    EXPECT_EQ(term->display(), text) << value.debug();
  }
  EXPECT_EQ(*Filter::from_value(texts({"a > 1", "b < 2"})), *Filter::from_value(texts({"a > 1 and b < 2"})));
}

TEST(FilterFromValue, RefusesOtherValuesAndPassesParseErrorsOn) {
  EXPECT_EQ(Filter::from_value(Scalar::i64(5)).error().display(),
            "invalid record value at $: expected the text of a where clause, a boolean, a sequence of conditions, or "
            "null, got Int64(5)");
  // An element's own refusal comes back, naming that element.
  ScalarList list;
  list.push_back(Scalar::utf8("a"));
  list.push_back(Scalar::f64(1.5));
  EXPECT_EQ(Filter::from_value(Scalar::serie(std::move(list))).error().display(),
            "invalid record value at $: expected the text of a where clause, a boolean, a sequence of conditions, or "
            "null, got Float64(1.5)");
  EXPECT_EQ(Filter::from_value(texts({"a >"})).error().display(),
            "invalid expression expression at byte 3: expected a value or a name, got the end of the expression");
}

}  // namespace
}  // namespace tessmar
