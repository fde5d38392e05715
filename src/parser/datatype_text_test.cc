#include "parser/datatype_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar::parser {
namespace {

TEST(DatatypeTextTest, ReadsLeafTypesBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"ccy", "ccy"},
      {" CCY ", "ccy"},
      {"fixed_ascii(4)", "fixed_ascii(4)"},
      {"Fixed_Ascii ( 16 )", "fixed_ascii(16)"},
      {"sized_binary(4294967295)", "sized_binary(4294967295)"},
      {"fixed_ascii", "invalid datatype expression at byte 11: expected '('"},
      {"fixed_ascii(4294967296)", "invalid datatype expression at byte 12: expected a width in 0..=4294967295"},
      {"fixed_ascii(4", "invalid datatype expression at byte 13: expected ')'"},
      {"utf8 x", "invalid datatype expression at byte 5: expected the end of the datatype"},
      {"decimal128", "invalid datatype expression at byte 10: expected the parameters of decimal128"},
      {"int128", "invalid datatype expression at byte 6: expected the parameters of int128"},
      {"utf9", "unknown datatype \"utf9\""},
      {"", "invalid datatype expression at byte 0: expected a datatype keyword"},
  };
  for (const auto& [text, expected] : cases) {
    auto t = parse_datatype(text);
    EXPECT_EQ(t.ok() ? t->display() : t.error().display(), expected) << text;
  }
}

}  // namespace
}  // namespace tessmar::parser
