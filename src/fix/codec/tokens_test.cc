#include "fix/codec/tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessmar::fix::codec {
namespace {

using mime_type::line::KeyKind;
using mime_type::line::SeparatorClass;

// A token as "key=value", "#" in front of a marked key.
std::vector<std::string> shown(const CapturedEntries& tokens) {
  std::vector<std::string> out;
  for (const CapturedEntry& token : tokens) {
    out.push_back((token.hash_mark ? "#" : "") + std::string(token.key.bytes()) + "=" +
                  std::string(token.value.bytes()));
  }
  return out;
}

LineCut cut_line(std::string_view line) { return split_pairs(*text::bytes::shared_line(line)); }

using Shown = std::vector<std::string>;

TEST(SplitPairsTest, CutsLinesIntoTokensWithTheirFrame) {
  struct Case {
    std::string line;
    Shown tokens;
    std::optional<std::size_t> start;
    SeparatorClass separator;
    char byte;
    KeyKind kind;
  } cases[] = {
      {"8=FIX.4.4\x01" "9=12\x01" "35=D", {"8=FIX.4.4", "9=12", "35=D"}, 0, SeparatorClass::Byte, '\x01',
       KeyKind::Numeric},
      {"8=FIX.4.4|9=12|35=D", {"8=FIX.4.4", "9=12", "35=D"}, 0, SeparatorClass::Byte, '|', KeyKind::Numeric},
      {"8=FIX.4.4^A9=12^A35=D", {"8=FIX.4.4", "9=12", "35=D"}, 0, SeparatorClass::Rendering, 0, KeyKind::Numeric},
      // Blanks separate no frame: the whole line is read loosely, a value
      // ending at the first blank.
      {"8=FIX.4.4 9=12 35=D 58=Hello World", {"8=FIX.4.4", "9=12", "35=D", "58=Hello"}, 0, SeparatorClass::None, 0,
       KeyKind::Numeric},
      // A head of prose: its pairs are loose tokens; the frame starts at 8.
      {"2024-01-02 seq=5 8=FIX.4.4|9=12|35=D", {"seq=5", "8=FIX.4.4", "9=12", "35=D"}, 17, SeparatorClass::Byte,
       '|', KeyKind::Numeric},
      // Without 8, the first 35 starts the frame, behind a named key.
      {"user=bob 35=D|49=A|56=B", {"user=bob", "35=D", "49=A", "56=B"}, 9, SeparatorClass::Byte, '|',
       KeyKind::Numeric},
      // Named frames start at their first key.
      {"MsgType=D|ClOrdID=7", {"MsgType=D", "ClOrdID=7"}, 0, SeparatorClass::Byte, '|', KeyKind::Named},
      // Marks: one "#" leaves the key, a second stays in it.
      {"8=FIX.4.4|#35=D|##55=X", {"8=FIX.4.4", "#35=D", "##55=X"}, 0, SeparatorClass::Byte, '|', KeyKind::Numeric},
      // A blank after "=" makes no key=value start, yet a frame segment reads it.
      {"8=FIX.4.4|35= D|49=A", {"8=FIX.4.4", "35= D", "49=A"}, 0, SeparatorClass::Byte, '|', KeyKind::Numeric},
      // A matched closing parenthesis stays in the value, the rest is dropped.
      {"8=FIX.4.4|58=a(b));|10=1", {"8=FIX.4.4", "58=a(b)", "10=1"}, 0, SeparatorClass::Byte, '|',
       KeyKind::Numeric},
      // A trailing separator qualifies its candidate.
      {"35=D|", {"35=D"}, 0, SeparatorClass::Byte, '|', KeyKind::Numeric},
      // An empty value is still a frame pair.
      {"8=FIX.4.4|58=|35=D", {"8=FIX.4.4", "58=", "35=D"}, 0, SeparatorClass::Byte, '|', KeyKind::Numeric},
      // A segment that is no pair is read loosely within itself.
      {"8=FIX.4.4|(x) y=2|35=D", {"8=FIX.4.4", "y=2", "35=D"}, 0, SeparatorClass::Byte, '|', KeyKind::Numeric},
  };
  for (const Case& c : cases) {
    const LineCut got = cut_line(c.line);
    EXPECT_EQ(shown(got.tokens), c.tokens) << c.line;
    ASSERT_TRUE(got.frame.has_value()) << c.line;
    EXPECT_EQ(got.frame->offset, *c.start) << c.line;
    EXPECT_EQ(got.frame->separator, c.separator) << c.line;
    EXPECT_EQ(got.frame->byte, c.byte) << c.line;
    EXPECT_EQ(got.frame->kind, c.kind) << c.line;
    EXPECT_EQ(got.separated, c.separator != SeparatorClass::None) << c.line;
  }
}

TEST(SplitPairsTest, KeysOutsideTheGrammarCutNothing) {
  struct Case {
    std::string line;
    Shown tokens;
  } cases[] = {
      {"", {}},
      {"plain words", {}},
      {"##35=D", {}},
      {"35= D", {}},
      {"a='quoted'", {}},
      {"99999999999=1", {}},
      {"x 00035=D", {"00035=D"}},
      {"1a=2", {}},
  };
  for (const Case& c : cases) {
    const LineCut got = cut_line(c.line);
    EXPECT_EQ(shown(got.tokens), c.tokens) << c.line;
    EXPECT_EQ(got.frame.has_value(), !c.tokens.empty()) << c.line;
  }
}

// The same frame joined every way, bare and behind a bridge row header and
// log prose, cuts to the same frame tokens.
TEST(SplitPairsTest, FramesCutAlikeWhateverSeparatesThem) {
  const Shown pairs = {"8=FIX.4.4", "9=65", "35=D", "49=BUY", "56=SELL", "11=ord-1", "55=IBM", "10=123"};
  const std::string_view separators[] = {"\x01", "|", "^A", "\\x01", "<SOH>", "{SOH}", " "};
  const std::string_view heads[] = {
      "", "Sending message: ", "2024-05-01 12:00:00.123 [7-0a1b2c3d:0123456789:42] [ULBRIDGE] (INFO) [OUT] "};
  for (const std::string_view separator : separators) {
    std::string frame;
    for (const std::string& pair : pairs) frame += pair + std::string(separator);
    for (const std::string_view head : heads) {
      const std::string line = std::string(head) + frame;
      const LineCut got = cut_line(line);
      EXPECT_EQ(shown(got.tokens), pairs) << line;
      ASSERT_TRUE(got.frame.has_value());
      EXPECT_EQ(got.frame->offset, head.size()) << line;
      EXPECT_EQ(got.separated, separator != " ") << line;
    }
  }
}

TEST(SplitPairsTest, TokensAreDisjointRangesOfTheLinePage) {
  const text::TextRange line = *text::bytes::shared_line("at=x(8=FIX.4.4|9=1|35=D)");
  const LineCut got = split_pairs(line);
  EXPECT_EQ(shown(got.tokens), (Shown{"at=x(", "8=FIX.4.4", "9=1", "35=D"}));
  const LineCut loose = cut_line("a=b(c=d e=f");
  // A key inside a loose value belongs to that value.
  EXPECT_EQ(shown(loose.tokens), (Shown{"a=b(c=d", "e=f"}));
  std::uint32_t end = 0;
  for (const CapturedEntry& token : got.tokens) {
    EXPECT_TRUE(token.key.page() == line.page());
    EXPECT_GE(token.key.start(), end);
    EXPECT_LE(token.key.end(), token.value.start());
    end = token.value.end();
  }
  EXPECT_LE(got.tokens.capacity(), 4u);  // one vector sized by the "=" count
}

}  // namespace
}  // namespace tessmar::fix::codec
