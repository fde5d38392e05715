#include "fix/codec/pairs.h"

#include <gtest/gtest.h>

#include <limits>

#include "fix/build/frame_test_support.h"

namespace tessmar::fix::codec {
namespace {

// Tokens of `bytes` cut at every `separator` (a plain split, enough to state
// which ranges a frame's tokens hold); a leading '#' marks the key.
struct Cut {
  text::TextRange line;
  CapturedEntries tokens;
};

Cut cut(std::string_view bytes, std::string_view separator = "\x01") {
  Cut out;
  out.line = text::bytes::shared_line(bytes).value();
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find(separator, start);
    if (end == std::string_view::npos) end = bytes.size();
    std::size_t key = start;
    bool marked = false;
    if (key < end && bytes[key] == '#') {
      marked = true;
      ++key;
    }
    const std::size_t equals = bytes.find('=', key);
    if (equals != std::string_view::npos && equals < end) {
      out.tokens.push_back({out.line.subrange(key, equals).value(), out.line.subrange(equals + 1, end).value(), marked});
    }
    start = end + separator.size();
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> texts(const DataFieldPairs& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RawPair& pair : pairs.pairs) out.emplace_back(pair.key.bytes(), pair.value.bytes());
  return out;
}

std::vector<std::pair<std::string, std::string>> texts(const PathPairs& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const FramePair& pair : pairs.pairs) out.emplace_back(pair.key, pair.value);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DataFieldTest, DeclaredLengthsWidenOrAreIgnored) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string separator;
    Pairs expected;
  };
  const Case cases[] = {
      {"length spans a bar", "95=5|96=ab|cd|10=000|", "|", {{"95", "5"}, {"96", "ab|cd"}, {"10", "000"}}},
      {"length not a number", "95=x|96=ab|cd=1|10=000|", "|", {{"95", "x"}, {"96", "ab"}, {"cd", "1"}, {"10", "000"}}},
      {"ends inside a later value", "95=4|96=ab|cd=12|10=0", "|",
       {{"95", "4"}, {"96", "ab"}, {"cd", "12"}, {"10", "0"}}},
      {"reaches the page end where the value does", "95=2|96=ab", "|", {{"95", "2"}, {"96", "ab"}}},
      {"reaches the page end past a separator", "95=5|96=ab|cd", "|", {{"95", "5"}, {"96", "ab"}}},
      {"a marked key after the end", "95=2|96=ab|#35=D|10=0", "|",
       {{"95", "2"}, {"96", "ab"}, {"35", "D"}, {"10", "0"}}},
      // A length near 2^64 wraps to a small end when added unchecked.
      {"length overflows", "95=18446744073709551615|96=ab|55=X", "|",
       {{"95", "18446744073709551615"}, {"96", "ab"}, {"55", "X"}}},
      {"length past the page", "95=999|96=ab|55=X", "|", {{"95", "999"}, {"96", "ab"}, {"55", "X"}}},
      {"pairs after the checksum", "8=FIX.4.4|10=000|55=X", "|", {{"8", "FIX.4.4"}, {"10", "000"}}},
      {"a marked checksum goes on", "8=FIX.4.4|#10=000|55=X", "|", {{"8", "FIX.4.4"}, {"10", "000"}, {"55", "X"}}},
      {"xmldata runs to the last checksum", "212=x|213=<a>b=1</a>|10=1|", "|",
       {{"212", "x"}, {"213", "<a>b=1</a>"}, {"10", "1"}}},
      {"xmldata before a printed separator", "213=<a>q=1</a><SOH>10=1", "<SOH>", {{"213", "<a>q=1</a>"}, {"10", "1"}}},
  };
  for (const Case& c : cases) {
    const Cut line = cut(c.bytes, c.separator);
    EXPECT_EQ(texts(data_field_pairs(line.tokens)), c.expected) << c.name;
  }
}

TEST(DataFieldTest, DeclaredLengthsReadAsUnsignedDecimals) {
  EXPECT_EQ(parse_u64_decimal("+3"), 3u);
  for (const char* refused : {"", "+", "-1", "1x", "18446744073709551616"}) {
    EXPECT_EQ(parse_u64_decimal(refused), std::nullopt) << refused;
  }
}

TEST(DataFieldTest, EmbeddedXmlDataValues) {
  struct Case {
    std::string value;
    bool embedded;
  };
  for (const Case& c : {Case{"<a/>", true}, Case{" \t<a/>", true}, Case{"Name=1", true}, Case{"#Name=1", true},
                        Case{"1Name=1", false}, Case{"plain", false}, Case{"a b=1", false}}) {
    const Cut line = cut("213=" + c.value + "|10=0", "|");
    EXPECT_EQ(data_field_pairs(line.tokens).embedded.size(), c.embedded ? 1u : 0u) << c.value;
  }
}

TEST(MarkedKeyTest, TwinsOfBareKeys) {
  auto codec = default_codec(testing::frame_dictionary());
  struct Case {
    const char* name;
    std::string bytes;
    Pairs expected;
    std::vector<std::string> anomalies;
  };
  const Case cases[] = {
      {"no bare twin", "#55=IBM", {{"55", "IBM"}}, {}},
      {"equal twin", "55=IBM|#55=IBM", {{"55", "IBM"}}, {}},
      {"differing twin", "55=IBM|#55=MSFT", {{"55", "IBM"}}, {"55: a #-marked twin states MSFT where the bare key states IBM"}},
      {"null bare twin", "55=n/a|#55=MSFT", {{"55", "n/a"}, {"55", "MSFT"}}, {}},
      {"empty bare twin counts", "55=|#55=MSFT", {{"55", ""}}, {"55: a #-marked twin states MSFT where the bare key states "}},
      {"bracketed after bare", "Parties[0]=a|Parties[1]=b|#Parties[0]=c",
       {{"Parties[0]", "a"}, {"Parties[1]", "b"}, {"Parties[2]", "c"}}, {}},
      {"two marks twin one", "55=IBM|#55=X|##55=Y", {{"55", "IBM"}},
       {"55: a #-marked twin states X where the bare key states IBM",
        "#55: a #-marked twin states Y where the bare key states X"}},
  };
  for (const Case& c : cases) {
    // "" is a null spelling by default; the empty-twin case needs it gone.
    FixCodec used = codec;
    if (std::string_view(c.name) == "empty bare twin counts") used.null_values = {"n/a"};
    const Cut line = cut(c.bytes, "|");
    PathPairs pairs = frame_path_pairs(used, line.tokens);
    EXPECT_EQ(texts(pairs), c.expected) << c.name;
    std::vector<std::string> anomalies;
    for (const msg::Anomaly& anomaly : pairs.anomalies) {
      anomalies.push_back(std::string(anomaly.label.view()) + ": " + std::string(anomaly.message.view()));
    }
    EXPECT_EQ(anomalies, c.anomalies) << c.name;
  }
}

TEST(MarkedKeyTest, DoubleMarkComparesWithSingleMark) {
  // ##55 is the twin of #55 (both kept as written once resolved), not of 55.
  const auto codec = default_codec(testing::frame_dictionary());
  const std::string bytes = "#55=A|##55=A";
  Cut line = cut(bytes, "|");
  // The cut keeps the second '#' in the key, as the line cutter does.
  ASSERT_EQ(line.tokens[1].key.bytes(), "#55");
  PathPairs pairs = frame_path_pairs(codec, line.tokens);
  EXPECT_EQ(texts(pairs), (Pairs{{"55", "A"}}));
}

TEST(MarkedKeyTest, BracketedSpans) {
  for (const char* none : {"Name[]", "Name[x]", "Name[-1]", "Name["}) EXPECT_EQ(bracketed_span(none), std::nullopt) << none;
  EXPECT_EQ(bracketed_span("Name[+3]"), (std::pair<std::size_t, std::uint64_t>{4, 3}));
  const ListedName names[] = {{"Party ID[4]", text::loose_name_hash("Party ID"), "a"}};
  EXPECT_EQ(match_bare_names("party_id[0]", names), (std::pair{NameMatch::Bracketed, std::uint64_t{5}}));
  EXPECT_EQ(match_bare_names("PARTYID", names), (std::pair{NameMatch::Unbracketed, std::uint64_t{5}}));
  EXPECT_EQ(match_bare_names("Party", names).first, NameMatch::NotFound);
}

TEST(SniffTest, MessageTypeKeys) {
  const auto codec = default_codec(testing::frame_dictionary());
  const FramePair pairs[] = {{"8", "FIX.4.4"}, {"msg_type", " D"}, {"35", "8"}};
  EXPECT_EQ(sniff_msgtype(codec, pairs).code, std::optional<std::string>(" D"));
  EXPECT_EQ(sniff_msgtype(codec, std::span(pairs).first(1)).code, std::nullopt);
  EXPECT_EQ(value_by_key(pairs, "35"), std::optional<std::string_view>("8"));
  EXPECT_EQ(value_by_key(pairs, "MsgType"), std::nullopt);
}

TEST(DecodePairsTest, BuildsTheFrameWithTheLineContext) {
  const auto codec = default_codec(testing::frame_dictionary());
  const Cut line = cut("8=FIX.4.4|35=D|#55=IBM|11=A1|10=000|55=LOST", "|");
  build::LineContext context;
  auto built = decode_pairs(codec, line.tokens, context);
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_EQ(built.value().get_by_tag(55)->as_text(), std::optional<std::string_view>("IBM"));
  EXPECT_EQ(built.value().get_by_tag(11)->as_text(), std::optional<std::string_view>("A1"));
}

}  // namespace
}  // namespace tessmar::fix::codec
