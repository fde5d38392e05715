/*
 * Runs literal lines through the line reader, from the smallest step up to the whole answer: a key
 * before its "=", one segment as a pair, the start of a frame, then the type and message type of a
 * full line. Each test walks its own table and shares no state with the others. Where an answer
 * may be absent, presence is compared before anything is dereferenced. The offsets in the tables
 * count bytes of the literal, so editing a text means recounting them.
 */
#include "mime_type/line_class.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar::mime_type::line {
namespace {

// A numeric key that is too large is refused outright, not demoted to a named one: 2147483647 is
// read, 2147483648 gives no key. Letters before digits make a named key ("ab35"), while digits
// before letters make none ("1a"). In "x^A35=D" the walk back from offset 5 must see that "^A"
// ends at 3, since "A" could itself belong to a key and "A35" would be the wrong answer.
TEST(LineKeyTest, KeysFollowTheirGrammar) {
  struct Case {
    std::string_view text;
    std::size_t equals;
    std::optional<std::size_t> begin;  // none: no key ends at that "="
    std::optional<std::int32_t> number;
  } cases[] = {
      {"35=D", 2, 0, 35},
      {"00035=D", 5, 0, 35},
      {"2147483647=x", 10, 0, 2147483647},
      {"2147483648=x", 10, std::nullopt, std::nullopt},
      {"MsgType=D", 7, 0, std::nullopt},
      {"a.b-c_d=1", 7, 0, std::nullopt},
      {"x #35=D", 5, 2, 35},
      {"##35=D", 4, std::nullopt, std::nullopt},
      {"a#35=D", 4, std::nullopt, std::nullopt},
      {"35= D", 2, std::nullopt, std::nullopt},
      {"35=", 2, std::nullopt, std::nullopt},
      {"35=\"D\"", 2, std::nullopt, std::nullopt},
      {"35=|", 2, std::nullopt, std::nullopt},
      {"35=^A", 2, std::nullopt, std::nullopt},
      {"ab35=D", 4, 0, std::nullopt},
      {"1a=2", 2, std::nullopt, std::nullopt},
      {"(35=D", 3, 1, 35},
      {"x^A35=D", 5, 3, 35},
      {"x\\x0135=D", 7, 5, 35},
      {"x<SOH>35=D", 8, 6, 35},
      {"x{SOH}35=D", 8, 6, 35},
      {"x}35=D", 4, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LineKey> key = key_ending_at(c.text, c.equals);
    // Stops the test on a mismatch, so that past the `continue` both the key and `c.begin` are
    // known to hold a value.
    ASSERT_EQ(key.has_value(), c.begin.has_value()) << c.text;
    if (!key) continue;
    EXPECT_EQ(key->begin, *c.begin) << c.text;
    EXPECT_EQ(key->equals, c.equals) << c.text;
    EXPECT_EQ(key->number, c.number) << c.text;
    EXPECT_EQ(key->marked(), c.text[key->begin] == '#') << c.text;
  }
}

// A segment is read more leniently than a key start in free text: "35= D" keeps its blank in the
// value and "58=" is a pair with an empty value, though the key test refuses such forms. Just one
// "#" is taken off, so "##35=D" has the key "#35". In "58=a(b));" the ";" and the outer ")" are
// trimmed, and the ")" that closes "(b" stays.
TEST(LinePairTest, SegmentsReadAsFramePairs) {
  struct Case {
    std::string_view segment;
    std::optional<std::string_view> key;
    std::string_view value;
    bool marked;
  } cases[] = {
      {"35=D", "35", "D", false},
      {"  #35=D", "35", "D", true},
      {"##35=D", "#35", "D", true},
      {"35= D", "35", " D", false},
      {"Msg Type[1]=D", "Msg Type[1]", "D", false},
      {"58=a(b));", "58", "a(b)", false},
      {"58=[x]}", "58", "[x]", false},
      {"58=x), ", "58", "x", false},
      {"58=", "58", "", false},
      {"=D", std::nullopt, "", false},
      {"no pair", std::nullopt, "", false},
      {"-a=1", std::nullopt, "", false},
      {"a;b=1", std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    const std::optional<TokenSpan> pair = parse_pair(c.segment, 0, c.segment.size());
    ASSERT_EQ(pair.has_value(), c.key.has_value()) << c.segment;
    if (!pair) continue;
    EXPECT_EQ(c.segment.substr(pair->key_start, pair->key_end - pair->key_start), *c.key) << c.segment;
    EXPECT_EQ(c.segment.substr(pair->value_start, pair->value_end - pair->value_start), c.value) << c.segment;
    EXPECT_EQ(pair->marked, c.marked) << c.segment;
  }
}

// In "pre|a= b|35=D|49=A" key 35 is found at 9. The segment before it has an "=" but no key start,
// because a blank follows the "=", so the frame moves back to 4; "pre" has no "=" and ends the
// move. With "a=b" instead, that segment is a key of its own and the frame stays at 8.
TEST(FrameStartTest, StartsAtTheFrameKeyAndInfersItsSeparator) {
  struct Case {
    std::string_view text;
    std::optional<FrameStart> start;
  } cases[] = {
      {"no pairs here", std::nullopt},
      {"8=FIX.4.4\x01" "9=1", FrameStart{0, SeparatorClass::Byte, '\x01', KeyKind::Numeric}},
      {"a=1 b=2", FrameStart{0, SeparatorClass::None, 0, KeyKind::Named}},
      {"a=1", FrameStart{0, SeparatorClass::None, 0, KeyKind::Named}},
      // The earliest separator that qualifies wins: a bar inside a value does
      // not when no pair follows it.
      {"8=FIX|x\x01" "9=1\x01" "35=D", FrameStart{0, SeparatorClass::Byte, '\x01', KeyKind::Numeric}},
      {"8=FIX.4.4<SOH>9=1", FrameStart{0, SeparatorClass::Rendering, 0, KeyKind::Numeric}},
      // Bytes a rendering may start with that start none are passed over.
      {"8=a<b{c\\d^e^A9=1", FrameStart{0, SeparatorClass::Rendering, 0, KeyKind::Numeric}},
      {"8=a<b\\x019=1", FrameStart{0, SeparatorClass::Rendering, 0, KeyKind::Numeric}},
      {"8=a^b{SOH}9=1", FrameStart{0, SeparatorClass::Rendering, 0, KeyKind::Numeric}},
      // A blank before the bar qualifies first: blanks make class none.
      {"8=FIX 9=1|35=D", FrameStart{0, SeparatorClass::None, 0, KeyKind::Numeric}},
      // Segments before the start holding an "=" but no key join the frame.
      {"pre|a= b|35=D|49=A", FrameStart{4, SeparatorClass::Byte, '|', KeyKind::Numeric}},
      {"pre|a=b|35=D|49=A", FrameStart{8, SeparatorClass::Byte, '|', KeyKind::Numeric}},
      {"a=1 35=D|49=A", FrameStart{4, SeparatorClass::Byte, '|', KeyKind::Numeric}},
  };
  // Compares the whole struct, so `byte` must be 0 whenever the separator is not a byte.
  for (const Case& c : cases) EXPECT_EQ(find_frame_start(c.text), c.start) << c.text;
}

// Literals are split after "\x01" because a hex escape takes in every hex digit that follows, so
// "\x019" would be one escape. An element that fills the line is XML even when it is FIXML; with
// words before it, the same element is FIXML. The key "msg_type" does not count as a named message
// type, whereas "MSGTYPE" does.
TEST(LineSniffTest, LinesClassifyWithTheMessageTypeTheyState) {
  struct Case {
    std::string_view text;
    KnownMime type;
    std::optional<std::string_view> msgtype;
  } cases[] = {
      {"8=FIX.4.4\x01" "9=5\x01" "35=D\x01" "10=123\x01", KnownMime::Fix, "D"},
      {"8=FIX.4.4\x01" "9=5\x01" "35=D\x01" "Account=A1\x01" "10=123\x01", KnownMime::Fixul, "D"},
      {"8=FIX.4.4\x01" "9=5\x01" "#35=D\x01" "10=123\x01", KnownMime::Fixul, "D"},
      // Pairs after CheckSum(10) are not read.
      {"8=FIX.4.4\x01" "35=D\x01" "10=1\x01" "Account=A1\x01", KnownMime::Fix, "D"},
      {"MsgType=D|ClOrdID=7|Side=1", KnownMime::Ullink, "D"},
      {"msg_type=D|ClOrdID=7", KnownMime::KeyValue, std::nullopt},
      {"MSGTYPE=8 ClOrdID=7", KnownMime::Ullink, "8"},
      {"ClOrdID=7|Side=1", KnownMime::KeyValue, std::nullopt},
      {"8=FIX.4.4|35=n|213=<FIXML><Order/></FIXML>|10=1", KnownMime::Fixml, "n"},
      {"8=FIX.4.4|35=n|213=a=b|10=1", KnownMime::Fixul, "n"},
      {"<FIXML><Order ID=\"1\"/></FIXML>", KnownMime::Xml, std::nullopt},
      {"<Order/>", KnownMime::Xml, std::nullopt},
      {"got this <FIXML><Order/></FIXML>", KnownMime::Fixml, std::nullopt},
      {"got this <Order/>", KnownMime::Xml, std::nullopt},
      {"a=1 <x>", KnownMime::KeyValue, std::nullopt},
      {"{\"a\": 1}", KnownMime::Json, std::nullopt},
      {"received {\"a\": 1} ok", KnownMime::Json, std::nullopt},
      {"[1, 2]", KnownMime::Json, std::nullopt},
      {"42", KnownMime::OctetStream, std::nullopt},
      {"", KnownMime::OctetStream, std::nullopt},
      {"plain words", KnownMime::OctetStream, std::nullopt},
      // A named message type wins over 35; a run of blanks inside it stays
      // when bars follow and no key=value start comes after the run.
      {"MsgType=D|35=8|Side=1", KnownMime::Fixul, "D"},
      {"MsgType=New Order|Side=1", KnownMime::Ullink, "New Order"},
      {"MsgType=New Order Side=1", KnownMime::Ullink, "New"},
  };
  for (const Case& c : cases) {
    const InferredText got = infer_text(c.text);
    EXPECT_EQ(got.type.as_str(), MimeType(c.type).as_str()) << c.text;
    EXPECT_EQ(got.msgtype, c.msgtype) << c.text;
    EXPECT_EQ(infer_msgtype(c.text), c.msgtype) << c.text;
    // Equal contents would not reveal a view into a copy, so the pointers themselves are held
    // against the bounds of the input.
    if (got.msgtype) {
      // Message types are ranges of the text.
      EXPECT_GE(got.msgtype->data(), c.text.data());
      EXPECT_LE(got.msgtype->data() + got.msgtype->size(), c.text.data() + c.text.size());
    }
  }
}

// Offsets count from the untrimmed text, hence 2 for the element behind two blanks. An "=" inside
// the element does no harm; one before the "<" rules markup out.
TEST(LineSniffTest, MarkupStartsWhereAnElementFillsTheRest) {
  EXPECT_EQ(markup_start("  <FIXML a=\"1\"/> "), std::pair(MimeType(KnownMime::Fixml), std::size_t{2}));
  EXPECT_EQ(markup_start("row 7: <Order/>"), std::pair(MimeType(KnownMime::Xml), std::size_t{7}));
  EXPECT_EQ(markup_start("<FIXM>"), std::pair(MimeType(KnownMime::Xml), std::size_t{0}));
  for (const std::string_view none : {"a=1 <x/>", "<x/> tail", "< x>", "<1/>", "<", "", "x>"}) {
    EXPECT_FALSE(markup_start(none).has_value()) << none;
  }
}

}  // namespace
}  // namespace tessmar::mime_type::line
