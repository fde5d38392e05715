/*
 * Checks how captured bodies are cut into frames, how each door turns one frame into a message,
 * and what a default codec holds. The frame rules run on hand-made tokens, so they are tested
 * apart from the line splitter. The doors run on whole bodies against a shared test dictionary and
 * are judged by fields read back by tag, by the written bytes or by the exact error text. Message
 * type inference is run along both of its paths and the answers compared.
 */
#include "fix/codec/frames.h"

#include <gtest/gtest.h>

#include "fix/build/frame_test_support.h"
#include "fix/direction.h"
#include "mime_type/line_class.h"

namespace tessmar::fix::codec {
namespace {

// Tokens keyed as given (a leading '#' marks one), each with value "v", in one page.
struct Keys {
  // The page the token ranges are cut from, also used to build them.
  text::TextRange line;
  CapturedEntries tokens;
};

// Lays the keys out as real line text, so token offsets can be checked as byte offsets. Two keys
// "8" and "9" give "8=v" and "9=v", each closed by a SOH, with the keys starting at 0 and 4.
Keys keyed(std::initializer_list<std::string_view> keys) {
  std::string bytes;
  for (const std::string_view key : keys) bytes += std::string(key) + "=v\x01";
  Keys out;
  out.line = text::bytes::shared_line(bytes).value();
  std::size_t at = 0;
  for (const std::string_view key : keys) {
    const bool marked = key.starts_with('#');
    // The mark is skipped, so the key range of "#8" reads "8" and only the flag tells it from a
    // plain "8".
    const std::size_t start = at + (marked ? 1 : 0);
    const std::size_t equals = at + key.size();
    out.tokens.push_back({out.line.subrange(start, equals).value(), out.line.subrange(equals + 1, equals + 2).value(),
                          marked});
    // Steps over the "=", the one-byte value and the SOH; a longer value would need another step.
    at = equals + 3;
  }
  return out;
}

// Runs both rules on the same tokens, since the search for a second frame depends on the length of
// the first. In "two frames" the first holds 4 tokens, and the second starts at token 4, whose key
// is at byte 4 + 4 + 5 + 5 = 18.
TEST(FrameRulesTest, StartsLengthsAndSecondFrames) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> keys;
    std::size_t length;
    std::optional<std::size_t> second;  // token index of the second frame's start
  };
  const Case cases[] = {
      {"two frames", {"8", "9", "35", "10", "8", "35"}, 4, 4},
      {"no checksum, no second", {"8", "9", "35", "55"}, 4, std::nullopt},
      {"next begin string ends the frame", {"8", "35", "55", "8", "35"}, 3, 3},
      {"marked begin string neither starts nor ends", {"8", "35", "#8", "55"}, 4, std::nullopt},
      {"no begin string: second msgtype", {"35", "49", "10", "35"}, 3, 3},
      {"key 008 is not 8", {"8", "35", "008", "55"}, 4, std::nullopt},
      {"named first: searched from the start", {"Symbol", "35"}, 2, 1},
  };
  for (const Case& c : cases) {
    const Keys k = keyed(c.keys);
    EXPECT_EQ(frame_length(k.tokens), c.length) << c.name;
    const auto second = second_frame_start(k.tokens);
    if (c.second) {
      ASSERT_TRUE(second) << c.name;
      // The cases name a token index while the function answers a byte offset, so the index is
      // turned into that token's key start.
      EXPECT_EQ(*second, k.tokens[*c.second].key.start()) << c.name;
    } else {
      EXPECT_EQ(second, std::nullopt) << c.name;
    }
  }
  const Keys k = keyed({"35", "55", "8", "35"});
  EXPECT_EQ(next_frame_start(k.tokens, 0), 2u);  // a later BeginString wins over an earlier MsgType
  // Starting at 3 leaves the "8" at index 2 behind, so the last "35" is the answer.
  EXPECT_EQ(next_frame_start(k.tokens, 3), 3u);
  // Only the key 55 is left to look at, and the "35" before the start must not be found.
  EXPECT_EQ(next_frame_start(std::span(k.tokens).first(2), 1), std::nullopt);
}

TEST(FrameRulesTest, HeldPairsSecondFrame) {
  using Held = std::vector<HeldPair>;
  // The bytes before the repeated "8" are 1 + 7 + 2 + 1 = 11.
  EXPECT_EQ(held_pairs_second_frame(Held{{"8", "FIX.4.4"}, {"35", "D"}, {"8", "FIX.4.4"}}), 11u);
  // The checksum makes the next "35" a new frame, after 2 + 1 + 2 + 3 = 8 bytes.
  EXPECT_EQ(held_pairs_second_frame(Held{{"35", "D"}, {"10", "000"}, {"35", "8"}}), 8u);
  // An "8" after a name alone is no second frame here, because no numeric key came before it.
  EXPECT_EQ(held_pairs_second_frame(Held{{"Symbol", "X"}, {"8", "FIX.4.4"}}), std::nullopt);
  // Without a checksum between them, two "35" keys stay in one frame.
  EXPECT_EQ(held_pairs_second_frame(Held{{"35", "D"}, {"35", "8"}}), std::nullopt);
}

TEST(FixmlTest, AttributesAsWrittenWithoutPrefixes) {
  // Covers a prefixed attribute, a namespace declaration, both kinds of quotes, a reference that
  // must stay unresolved and an attribute of a nested empty element.
  auto pairs = fixml_attributes(
      "<FIXML xmlns:f=\"urn:x\"><f:Order f:ClOrdID=\"A&amp;1\" Side='1'><Instrmt Sym=\"IBM\"/></f:Order></FIXML>");
  ASSERT_TRUE(pairs.ok()) << pairs.error().display();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const NamedPair& pair : pairs.value()) seen.emplace_back(pair.name, pair.value);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"f", "urn:x"}, {"ClOrdID", "A&amp;1"}, {"Side", "1"}, {"Sym", "IBM"}}));
  auto broken = fixml_attributes("<Order ClOrdID=\"A\"");
  ASSERT_FALSE(broken.ok());
  // Only the start of the text is pinned, since the position and the reason come from the XML
  // reader.
  EXPECT_TRUE(broken.error().display().starts_with("invalid fixml expression at byte ")) << broken.error().display();
}

TEST(BareDoorsTest, OneFrameEach) {
  const FixCodec codec = default_codec(testing::frame_dictionary());
  // The literals are split after each \x01 because a hex escape takes in every hex digit that
  // follows, so "\x0135" would be read as one escape.
  auto fix = parse_fix_line(codec, "8=FIX.4.4\x01" "35=D\x01" "11=A1\x01" "55=IBM\x01" "10=000\x01");
  ASSERT_TRUE(fix.ok()) << fix.error().display();
  EXPECT_EQ(fix.value().get_by_tag(11)->as_text(), std::optional<std::string_view>("A1"));

  // A body without tokens has no second frame and a frame of length 0, and the door still answers
  // a message.
  auto empty = parse_fix_line(codec, "");
  EXPECT_TRUE(empty.ok()) << empty.error().display();

  auto bridge = parse_ullink_line(codec, "MsgType=D\x01" "ClOrdID=B2\x01" "Parties[0]=PartyID=P\x04\x03PartyRole=3");
  ASSERT_TRUE(bridge.ok()) << bridge.error().display();
  EXPECT_EQ(bridge.value().get_by_tag(11)->as_text(), std::optional<std::string_view>("B2"));

  auto fixml = parse_fixml_line(codec, "<FIXML><Order ClOrdID=\"C3\" Sym=\"IBM\"/></FIXML>");
  ASSERT_TRUE(fixml.ok()) << fixml.error().display();
  EXPECT_EQ(fixml.value().get_by_tag(11)->as_text(), std::optional<std::string_view>("C3"));

  // The list starts at "35" without an "8", which is accepted as one frame.
  const std::pair<std::string, std::string> held[] = {{"35", "D"}, {"11", "D4"}};
  auto pairs = parse_pairs(codec, held);
  ASSERT_TRUE(pairs.ok()) << pairs.error().display();
  EXPECT_EQ(pairs.value().get_by_tag(11)->as_text(), std::optional<std::string_view>("D4"));
}

// An XmlData(213) value that embeds name=value text is written over the
// frame's pairs: names, alternate names and group occurrences land as the
// frame's own, a null spelling writes nothing; markup stays XmlData's text.
TEST(EmbeddedDocumentTest, NameValueTextLandsAsTheFramesOwn) {
  // One body mixes a plain name, an alternate name, a null spelling and a group occurrence, so
  // each way of landing is tried beside the others.
  const FixCodec codec = default_codec(testing::frame_dictionary());
  auto built = parse_fix_line(codec, "8=FIX.4.4\x01" "35=D\x01" "11=A1\x01"
                                     "213=Symbol=IBM\x01" "NameA=Acme\x01" "Text=null\x01"
                                     "Parties[0]=PartyID=P\x04\x03PartyRole=3\x01" "10=000\x01");
  ASSERT_TRUE(built.ok()) << built.error().display();
  const FixMsg& message = built.value();
  ASSERT_TRUE(message.get_by_tag(55).has_value());
  EXPECT_EQ(message.get_by_tag(55)->as_text(), std::optional<std::string_view>("IBM"));
  ASSERT_TRUE(message.get_by_tag(20001).has_value());
  EXPECT_EQ(message.get_by_tag(20001)->as_text(), std::optional<std::string_view>("Acme"));
  // The codec counts "null" among its null values, so tag 58 must be missing rather than hold that
  // text.
  EXPECT_FALSE(message.get_by_tag(58).has_value());
  const std::string wire = message.into_bytes();
  // One occurrence with two members gives a count of 1 followed by both members. The search runs
  // on the written bytes because the three fields must stand side by side in this order.
  EXPECT_NE(wire.find("\x01" "453=1\x01" "448=P\x01" "452=3\x01"), std::string::npos) << wire;

  auto markup = parse_fix_line(codec, "8=FIX.4.4\x01" "35=D\x01" "213=<x Symbol=\"IBM\"/>\x01" "10=000\x01");
  ASSERT_TRUE(markup.ok()) << markup.error().display();
  // The attribute name matches a field name, so a value wrongly expanded would show up as tag 55.
  EXPECT_FALSE(markup.value().get_by_tag(55).has_value());
  EXPECT_NE(markup.value().into_bytes().find("213=<x Symbol=\"IBM\"/>"), std::string::npos);
}

TEST(BareDoorsTest, SecondFramesAreRefused) {
  const FixCodec codec = default_codec(testing::frame_dictionary());
  struct Case {
    const char* name;
    // A function pointer lets the three doors share one loop, as they have the same signature.
    Result<FixMsg> (*door)(const FixCodec&, std::string_view);
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"fix", parse_fix_line, "8=FIX.4.4\x01" "35=0\x01" "10=1\x01" "8=FIX.4.4\x01" "35=0\x01",
       "invalid fix expression at byte 20: expected one frame, got a second"},
      {"ullink", parse_ullink_line, "MsgType=D\x01" "35=D\x01",
       "invalid ullink expression at byte 10: expected one frame, got a second"},
      {"fixml", parse_fixml_line, "<Order ClOrdID=\"A\"/><Order ClOrdID=\"B\"/>",
       "invalid fixml expression at byte 20: expected one frame, got a second"},
  };
  // The expected positions are byte counts. For the numeric door the first frame takes 10 + 5 + 5
  // = 20 bytes with its separators; for the bridge door "MsgType=D" and its SOH take 10; the first
  // XML element is 20 bytes long.
  for (const Case& c : cases) {
    auto answer = c.door(codec, c.body);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().display(), c.error) << c.name;
  }
  const std::pair<std::string, std::string> two[] = {{"8", "FIX.4.4"}, {"35", "D"}, {"8", "FIX.4.4"}};
  auto pairs = parse_pairs(codec, two);
  ASSERT_FALSE(pairs.ok());
  // Held pairs have no separators to count, so the position is 11 where the same text as a line
  // would give 15.
  EXPECT_EQ(pairs.error().display(), "invalid fix expression at byte 11: expected one frame, got a second");
}

// None of these bodies has a "9=" behind its version, so the quick scan declines each and the full
// classification answers. They vary the spelling of the separator; "135=D" checks that a key
// merely ending in 35 is not taken.
TEST(InferMsgtypeTest, KeyAtABoundaryUpToASeparator) {
  struct Case {
    std::string body;
    std::optional<std::string_view> code;
  };
  const Case cases[] = {
      {"8=FIX.4.4\x01" "35=D\x01" "11=A", "D"},
      {"8=FIX.4.4|35=AE|", "AE"},
      {"8=FIX.4.4^A35=8^A", "8"},
      {"8=FIX.4.4\\x0135=8\\x01", "8"},
      {"8=FIX.4.4<SOH>35=X<SOH>", "X"},
      {"recv (MsgType=D, Symbol=IBM)", "D"},
      {"135=D|35=F", "F"},
      {"8=FIX.4.4|11=A", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(infer_msgtype(c.body), c.code) << c.body;
}

// The quick scan decides only where the full classification agrees: each
// near miss below leaves it to the classification, and both paths answer
// the same.
TEST(InferMsgtypeTest, QuickScanDecidesOnlyPlainFrames) {
  struct Case {
    std::string body;
    // Whether the quick scan must answer by itself; false does not mean that the body has no
    // message type.
    bool decided;
  };
  const Case cases[] = {
      {"8=FIX.4.4\x01" "9=12\x01" "35=D\x01" "11=A\x01", true},
      {"8=FIXT.1.1|9=5|35=AE", true},
      {"8=FIX.4.4\x01" "9=12\x01" "35=D\x01" "MsgType=8\x01", false},  // the named key wins
      {"8=FIX.4.4\x01" "9=12\x01" "35=D\x01" "Side=1\x01", false},
      {"8=FIX.4.4\x01" "9=12\x01" "35=D \x01", false},                 // a trailing blank is trimmed
      {"8=FIX.4.4\x01" "9=12\x01" "35=D)\x01", false},
      {"8=FIX.4.4\x01" "9=12\x01" "35=\x01" "35=F\x01", false},       // an empty code is skipped
      {"8=FIX 4.4\x01" "9=12\x01" "35=D\x01", false},                  // a blank before the separator
      {"8=FIX.4.4|9=12\x01" "35=D\x01", false},
      {"8=FIX.4.4\x01" "9=\x01" "35=D\x01", false},
      {"8=FIX.4.4\x01" "35=D\x01", false},
      {" 8=FIX.4.4\x01" "9=1\x01" "35=D", false},
  };
  for (const Case& c : cases) {
    const auto quick = quick_msgtype(c.body);
    EXPECT_EQ(quick.has_value(), c.decided) << c.body;
    // Holds for decided and undecided bodies alike, so a caller cannot tell which path was taken.
    EXPECT_EQ(infer_msgtype(c.body), mime_type::line::infer_msgtype(c.body)) << c.body;
    // Compares the quick answer itself, so a wrong code is caught at its source.
    if (quick) EXPECT_EQ(*quick, *mime_type::line::infer_msgtype(c.body)) << c.body;
  }
}

TEST(BareDoorsTest, DirectionFromTheHead) {
  const FixCodec codec = default_codec(testing::frame_dictionary());
  struct Case {
    std::string head;
    std::optional<std::string> direction;
  };
  const auto direction_of = [](const Result<FixMsg>& message) -> std::optional<std::string> {
    // A failure becomes text no case expects. Answering none instead would let a failed door pass
    // the case with the empty head.
    if (!message.ok()) return "failed: " + message.error().display();
    const auto direction = message.value().get_by_tag(385);
    if (!direction) return std::nullopt;
    return std::string(*direction->as_text());
  };
  // An empty head is expected to give no direction, although the default codec carries the pin
  // "S". The XML door must also accept text before its first element.
  for (const Case& c : {Case{"", std::nullopt}, Case{"[OUT] ", "S"}, Case{"Received: ", "R"}}) {
    EXPECT_EQ(direction_of(parse_fix_line(codec, c.head + "8=FIX.4.4\x01" "35=D\x01" "11=A\x01")), c.direction)
        << c.head;
    EXPECT_EQ(direction_of(parse_ullink_line(codec, c.head + "MsgType=D\x01" "ClOrdID=A\x01")), c.direction)
        << c.head;
    EXPECT_EQ(direction_of(parse_fixml_line(codec, c.head + "<Order ClOrdID=\"A\"/>")), c.direction) << c.head;
  }
}

// The kinds stand in the order of the names given, so each position can be checked. Names match
// despite case, hyphens and underscores: "Begin-String" reaches the version and "Cur_RUnix" the
// context.
TEST(CodecDefaultsTest, CaptureNames) {
  FixCodec codec = default_codec(testing::frame_dictionary());
  with_capture_names(codec, {"Begin-String", "timestamp", "Cur_RUnix", "symbol", "direction", "SrcUUIDs"});
  using Kind = CaptureTarget::Kind;
  std::vector<Kind> kinds;
  for (const CaptureTarget& target : *codec.captures) kinds.push_back(target.kind);
  // "timestamp" reaches no field here, and a "direction" capture fills no field of that name.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Version, Kind::Nothing, Kind::Context, Kind::Field, Kind::Nothing,
                                      Kind::Context}));
  // Index 3 is "symbol", the one name here that reaches a dictionary field.
  EXPECT_EQ((*codec.captures)[3].tag, 55u);
  // Names that reach nothing are kept too, so names and targets stay the same length.
  EXPECT_EQ(codec.capture_names->size(), 6u);
}

TEST(CodecDefaultsTest, DefaultsAndOptions) {
  const FixCodec codec = default_codec(testing::frame_dictionary());
  // The name comes from the dictionary's own field for tag 8; the bare registry below gives
  // "beginstring" instead.
  EXPECT_EQ(codec.beginstring.name(), "BeginString");
  EXPECT_FALSE(codec.beginstring.nullable());
  // The dictionary has no tag 385: the fallback field, codes S and R, pin S.
  EXPECT_EQ(codec.direction.name(), "msgdirection");
  EXPECT_EQ(codec.directions->send(), "S");
  EXPECT_EQ(codec.directions->receive(), "R");
  EXPECT_EQ(codec.direction_pin, std::optional<std::string>("S"));
  EXPECT_EQ(codec.null_values, (std::vector<std::string>{"", "null", "<null>", "none", "n/a", "[n/a]"}));
  EXPECT_EQ(*codec.exclude_msgtypes, (std::vector<std::string>{"0", "1", "unknown"}));
  EXPECT_GE(codec.threads, 1u);
  EXPECT_EQ(codec.batch_byte_size, 134217728u);
  EXPECT_EQ(codec.snapshot_ns, std::nullopt);

  // A registry without tags 8 and 385: the fallback fields carry the tags.
  const FixCodec bare = default_codec(std::make_shared<const FixRegistry>(FixRegistry::fresh()));
  // Makes sure the registry really lacks the tag, or the fallback checks below would prove
  // nothing.
  ASSERT_EQ(bare.registry->field_by_tag(8), nullptr);
  EXPECT_EQ(bare.beginstring.name(), "beginstring");
  EXPECT_EQ(bare.beginstring.metadata().get_by_key("FIX:tag"), std::optional<std::string_view>("8"));
  EXPECT_FALSE(bare.beginstring.nullable());
  EXPECT_EQ(bare.direction.name(), "msgdirection");
  EXPECT_EQ(bare.direction_pin, std::optional<std::string>("S"));

  FixCodec pinned = codec;
  // Blanks around a code are trimmed, and a text of blanks alone clears the pin instead of
  // failing.
  EXPECT_TRUE(with_direction(pinned, " R ").ok());
  EXPECT_EQ(pinned.direction_pin, std::optional<std::string>("R"));
  EXPECT_TRUE(with_direction(pinned, "  ").ok());
  EXPECT_EQ(pinned.direction_pin, std::nullopt);
  EXPECT_EQ(with_direction(pinned, "X").error().display(), "invalid msgdirection expression at byte 0: one of S, R");

  FixCodec filtered = codec;
  // The repeated "D" and the empty entry are dropped, and "Un-Known" is folded to "unknown".
  // Setting this list also empties the default exclusions, as the next checks show.
  with_include_msgtypes(filtered, std::vector<std::string>{"D", "D", "", "Un-Known"});
  EXPECT_EQ(*filtered.include_msgtypes, (std::vector<std::string>{"D", "unknown"}));
  EXPECT_TRUE(filtered.exclude_msgtypes->empty());
  with_exclude_msgtypes(filtered, std::vector<std::string>{"0"});
  EXPECT_EQ(*filtered.exclude_msgtypes, (std::vector<std::string>{"0"}));
  // The copy shares its lists.
  const FixCodec copy = filtered;
  // Compares addresses, not contents, to prove that copying a codec does not copy the list.
  EXPECT_EQ(copy.exclude_msgtypes.get(), filtered.exclude_msgtypes.get());

  // Zero and negative widths both mean no snapshots rather than an error.
  for (const std::int64_t width : {0, -5}) {
    with_snapshot_ns(filtered, width);
    EXPECT_EQ(filtered.snapshot_ns, std::nullopt);
  }
  // A plain integer is refused even though the setting is kept as a number; a UTC date and time of
  // 5 nanoseconds is stored as 5.
  EXPECT_FALSE(with_default_sending_time(filtered, Scalar::i64(0)).ok());
  EXPECT_TRUE(with_default_sending_time(filtered, Scalar::temporal(ScalarKind::DateTime64, 5, TimeUnit::Nanosecond,
                                                                   Timezone::utc()))
                  .ok());
  EXPECT_EQ(filtered.default_sending_time, 5);
}

}  // namespace
}  // namespace tessmar::fix::codec
