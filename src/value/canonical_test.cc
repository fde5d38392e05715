#include "value/canonical.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar::value::canonical {
namespace {

TEST(ValuePathTest, SegmentsWriteRootFirst) {
  const std::string long_name(33, 'a');
  const std::pair<ValuePath, std::string> cases[] = {
      {{PathSegment::root()}, ""},
      {{PathSegment::root(), PathSegment::name(SmallString("price")), PathSegment::index(3)}, ".price[3]"},
      {{PathSegment::name(SmallString("_a1")), PathSegment::item(), PathSegment::entries()}, "._a1[].entries"},
      {{PathSegment::name(SmallString("1a")), PathSegment::name(SmallString("a b")),
        PathSegment::name(SmallString("q\"\\"))},
       "[\"1a\"][\"a b\"][\"q\\\"\\\\\"]"},
      {{PathSegment::name(SmallString(std::string(32, 'a')))}, "." + std::string(32, 'a')},
      {{PathSegment::name(SmallString(long_name))}, "[\"" + long_name + "\"]"},
      {{PathSegment::name(SmallString(""))}, "[\"\"]"},
      {{PathSegment::union_member(-2), PathSegment::dictionary_value(), PathSegment::run_ends(),
        PathSegment::run_end_values()},
       "<union:-2>.dictionary_value.run_ends.run_end_values"},
  };
  for (const auto& [path, expected] : cases) {
    std::string out;
    write_value_path(path, out);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace tessmar::value::canonical
