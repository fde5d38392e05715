/*
 * Checks the line door, the stream of its frames, the message-type filters and the threaded line
 * reader against small rows written in place. Most tests are tables: a row goes through
 * `settle_line_context`, `parse_line` or `msgtype_admits`, and the answer is compared as plain
 * text. `items_of` drains a stream to its end, so an expected list such as "D/A1", "!" fixes order
 * and outcome at once. The codecs come from `codec_of` over the frame tests' dictionary and differ
 * in their filters, sending clock or thread count.
 */
#include "fix/codec/lines.h"

#include <gtest/gtest.h>

#include "fix/build/frame_test_support.h"
#include "fix/codec/line_streams.h"

namespace tessmar::fix::codec {
namespace {

// An empty `include` leaves the codec's own inclusions alone, while `exclude` tells two cases
// apart: absent keeps the default exclusions, present but empty clears them. Inclusions go in
// first because setting them empties the default exclusions; a list given along with them is then
// applied on top.
FixCodec codec_of(std::vector<std::string> include = {}, std::optional<std::vector<std::string>> exclude = {}) {
  FixCodec codec = default_codec(testing::frame_dictionary());
  if (!include.empty()) with_include_msgtypes(codec, include);
  if (exclude) with_exclude_msgtypes(codec, *exclude);
  return codec;
}

std::string text_of(const std::optional<Scalar>& value) {
  if (!value) return "<none>";
  if (const auto text = value->as_text()) return std::string(*text);
  return value->debug();
}

// Every item of a line, a message as "MsgType/ClOrdID", a failure as "!".
std::vector<std::string> items_of(DecodedLine line) {
  // The stream is pulled step by step, so a frame the filters refuse leaves no entry at all, while
  // one that fails to read or build leaves "!" in its place.
  std::vector<std::string> out;
  LineMessages messages = LineMessages::from(std::move(line));
  while (auto item = decoded_lines_next(messages)) {
    out.push_back(item->ok() ? text_of(item->value().get_by_tag(35)) + "/" + text_of(item->value().get_by_tag(11))
                             : "!");
  }
  EXPECT_FALSE(decoded_lines_next(messages).has_value());  // a done stream stays done
  return out;
}

std::vector<std::string> items_of(const FixCodec& codec, std::string_view row) {
  return items_of(parse_line(codec, row));
}

const char* kind_of(const DecodedLine& line) {
  if (line.is_nothing()) return "nothing";
  if (line.is_failed()) return "failed";
  if (line.is_message()) return "message";
  return "frames";
}

// The marker " as " brings its own blanks, so the blank that ends the prefix belongs to the
// marker. "two words as x" is refused for the blank inside "two words", not for the one before
// "as".
TEST(TokenBeforeTest, PrefixUpToTheMarker) {
  EXPECT_EQ(token_before("OMS_X1_OrderOut as XM8NNITE382)", " as "), "OMS_X1_OrderOut");
  EXPECT_EQ(token_before("no marker here", " as "), std::nullopt);
  EXPECT_EQ(token_before(" as x", " as "), std::nullopt);                   // empty prefix
  EXPECT_EQ(token_before("two words as x", " as "), std::nullopt);          // white space
  EXPECT_EQ(token_before("nbsp\xc2\xa0word as x", " as "), std::nullopt);   // Unicode white space
  EXPECT_EQ(token_before("bad\xff as x", " as "), std::nullopt);            // not UTF-8
  EXPECT_EQ(token_before("a as b as c", " as "), "a");                      // first occurrence
}

TEST(LineContextTest, ProvenanceSniffedFromTheHead) {
  const FixCodec codec = codec_of();
  struct Case {
    std::string head;
    bool plugin;
    std::optional<std::string> originator;
    std::optional<std::string> conversation;
  };
  // The first "Receiving: " row and the plain one differ only by the captured plugin: the
  // originator is "PLUG" when the capture is there and absent otherwise. In the row with "two
  // words" the prefix before " as " is refused, and the sniffing goes on to that later rule
  // instead of giving up.
  const Case cases[] = {
      {"Message received: 8 from (OMS_X1_OrderOut as XM8NNITE382) ", false, "OMS_X1_OrderOut", {}},
      {"Message received: 8 from (two words as X) Receiving: ", true, "PLUG", {}},  // next rule tried
      {"Message received: x", false, {}, {}},                                        // too little after it
      {"Execution report from BRIDGE7 type 8 ", false, "BRIDGE7", {}},
      {"Receiving: ", false, {}, {}},
      {"Receiving : ", true, "PLUG", {}},
      {"{conversationId: 7f2c } ", false, {}, "7f2c"},
      {"{conversationId:N/a} ", false, {}, {}},
      {"{conversationId:} ", false, {}, {}},
      {"{conversationId:abc", false, {}, {}},  // never closed in the head
  };
  for (const Case& c : cases) {
    LineFacts facts;
    // The plugin reaches the context as a capture under tag 65009, and the rule for "Receiving"
    // heads answers with that capture's value. The registry entry is dereferenced unchecked, so
    // the test dictionary has to define the tag.
    if (c.plugin) facts.stated.captures.push_back({*codec.registry->field_by_tag(65009), Scalar::utf8("PLUG"), 65009});
    const build::LineContext context = settle_line_context(codec, c.head, facts);
    EXPECT_EQ(context.originator, c.originator) << c.head;
    EXPECT_EQ(context.conversation, c.conversation) << c.head;
  }
  // What the caller states wins over what the head shows.
  LineFacts stated;
  stated.stated.originator = "STATED";
  stated.stated.conversation = "C1";
  // By itself this head would show a sender and the conversation "Y", so both stated values have
  // something to win against.
  const build::LineContext context = settle_line_context(codec, "Execution report from X type {conversationId:Y}", stated);
  EXPECT_EQ(context.originator, "STATED");
  EXPECT_EQ(context.conversation, "C1");
}

TEST(LineContextTest, DirectionPrecedence) {
  const FixCodec codec = codec_of();
  struct Case {
    const char* head;
    std::optional<std::string> stated;
    std::optional<std::string> pin;
    std::optional<std::string> direction;
  };
  // The two ambiguous rows show that conflicting prose counts as no mark at all: with no pin the
  // direction stays absent, and with the pin "R" the answer is "R", just as for a plain head.
  const Case cases[] = {
      {"Sending message ", {}, {}, "S"},
      {"Received: ", {}, {}, "R"},
      {"Received: ", "S", {}, "S"},                  // stated wins
      {"Received: ", {}, "S", "R"},                  // prose wins over the pin
      {"plain ", {}, "S", "S"},                      // the pin fills an unmarked head
      {"plain ", {}, {}, {}},
      {"Sending then received ", {}, {}, {}},        // two codes: ambiguous
      {"Sending then received ", {}, "R", "R"},
  };
  for (const Case& c : cases) {
    LineFacts facts;
    facts.stated.direction = c.stated;
    facts.pin = c.pin;
    EXPECT_EQ(settle_line_context(codec, c.head, facts).direction, c.direction) << c.head;
  }
}

TEST(DecodeLineTest, FrameDispatch) {
  const FixCodec codec = codec_of();
  // Naming "unknown" lets frames without a type through, which makes the markup, JSON and
  // marked-head frames visible in the item lists. The same rows under `codec` show those frames
  // filtered out.
  const FixCodec with_unknown = codec_of({"unknown", "D", "8"});
  struct Case {
    const char* name;
    const FixCodec* codec;
    std::string row;
    const char* kind;
    std::vector<std::string> items;
  };
  // The literals are split after each \x01 because a hex escape takes as many hex digits as
  // follow, so "\x019" would not be a separator and a 9. The stated length of 20 is not the real
  // one (the body is 11 bytes), and the row is still expected to decode.
  const std::string d = "8=FIX.4.4\x01" "9=20\x01" "35=D\x01" "11=A1\x01" "10=000\x01";
  const std::string er = "8=FIX.4.4\x01" "9=20\x01" "35=8\x01" "11=B2\x01" "10=000\x01";
  // `kind` is the form the door answers with and `items` is what survives the walk, and the two
  // can differ. "#ClOrdID=H1|" before a numeric frame gives "frames" under both codecs, but the
  // head's untyped frame becomes an item only where "unknown" is admitted. A lone frame that is
  // filtered out answers "nothing" straight away.
  const Case cases[] = {
      {"numeric", &codec, "Sending " + d, "message", {"D/A1"}},
      {"numeric by blanks", &codec, "8=FIX.4.4 9=12 35=D 11=A1 10=000", "message", {"D/A1"}},
      {"two frames", &codec, d + er, "frames", {"D/A1", "8/B2"}},
      {"marked head", &codec, "#ClOrdID=H1|" + d, "frames", {"D/A1"}},  // the head's frame states no type
      {"marked head admitted", &with_unknown, "#ClOrdID=H1|" + d, "frames", {"<none>/H1", "D/A1"}},
      {"fixml markup", &with_unknown, "<FIXML><Order ClOrdID=\"X1\" Sym=\"IBM\"/></FIXML>", "message", {"<none>/X1"}},
      {"equals before markup", &codec, "a=b <Order ClOrdID=\"X1\"/>", "nothing", {}},
      {"loose xml", &with_unknown, "logged <Order ClOrdID=\"X1\"/> here", "message", {"<none>/X1"}},
      {"untyped markup excluded", &codec, "<FIXML><Order ClOrdID=\"X1\"/></FIXML>", "nothing", {}},
      {"broken xml", &codec, "<FIXML><Order ClOrdID=\"X1></FIXML>", "failed", {"!"}},
      {"json excluded", &codec, "event {\"a\": 1}", "nothing", {}},
      {"json admitted", &with_unknown, "event {\"a\": 1}", "message", {"<none>/<none>"}},
      {"named frame", &codec, "MsgType=D|ClOrdID=N1|Symbol=IBM", "message", {"D/N1"}},
      {"named keys by blanks", &codec, "MsgType=D ClOrdID=N1", "nothing", {}},
      {"prose only", &codec, "nothing to see here", "nothing", {}},
      {"empty", &codec, "", "failed", {"!"}},
      {"heartbeat excluded", &codec, "8=FIX.4.4\x01" "35=0\x01" "10=000\x01", "nothing", {}},
      {"no msgtype excluded", &codec, "8=FIX.4.4\x01" "11=Z\x01" "10=000\x01", "nothing", {}},
  };
  for (const Case& c : cases) {
    // The kind has to be read before the items, since draining them moves the line away.
    DecodedLine line = parse_line(*c.codec, c.row);
    EXPECT_STREQ(kind_of(line), c.kind) << c.name;
    EXPECT_EQ(items_of(std::move(line)), c.items) << c.name;
  }
  EXPECT_TRUE(decode_line(codec, text::TextRange()).is_nothing());
  EXPECT_EQ(std::get<Error>(parse_line(codec, "").value).display(),
            "invalid fix expression at byte 0: expected a captured row, got no bytes");
}

TEST(DecodeLineTest, WalkOfSeveralFrames) {
  const std::string d = "8=FIX.4.4\x01" "35=D\x01" "11=A1\x01" "10=000\x01";
  const std::string g = "8=FIX.4.4\x01" "35=G\x01" "11=G1\x01" "10=000\x01";
  const std::string f = "8=FIX.4.4\x01" "35=F\x01" "11=F1\x01" "10=000\x01";
  // The excluded G stands between two admitted frames, so a single step has to pass over it and
  // answer F rather than end the stream.
  EXPECT_EQ(items_of(codec_of({}, std::vector<std::string>{"G"}), d + g + f), (std::vector<std::string>{"D/A1", "F/F1"}));
  // Tokens after a CheckSum that start no frame are passed over.
  EXPECT_EQ(items_of(codec_of(), d + "58=stray\x01" + f), (std::vector<std::string>{"D/A1", "F/F1"}));
  // A key 35 before the first key 8 stays inside the named frame of a marked head.
  EXPECT_EQ(items_of(codec_of(), "#Text=x|35=G|ClOrdID=H|" + d), (std::vector<std::string>{"G/H", "D/A1"}));
  // A second frame the builder refuses is the middle item; the walk goes on.
  const std::string bad = "8=FIX.4.4\x01" "35=D\x01" "11=B1\x01" "52=not-a-time\x01" "10=000\x01";
  EXPECT_EQ(items_of(codec_of(), d + bad + f), (std::vector<std::string>{"D/A1", "!", "F/F1"}));
}

TEST(DecodeLineTest, SeparatorsAndSurroundingsGiveTheSameMessages) {
  const FixCodec codec = codec_of();
  // The same six pairs are joined with each separator and put behind each head, 14 rows in all,
  // and they must give one and the same message. The stated length stays 30 although the rendered
  // length changes with the separator.
  const std::vector<std::string> pairs = {"8=FIX.4.4", "9=30", "35=D", "11=ORD7", "55=IBM", "10=000"};
  const std::string separators[] = {"\x01", "|", "^A", "\\x01", "<SOH>", "{SOH}", " "};
  const std::string heads[] = {"", "2024-03-01 10:15:00.123 [12] [OMS] (INFO) Sending message: "};
  // The first row sets the reference and later rows are held to it. The final check pins the
  // reference itself, so rows that all agree on a wrong answer still fail.
  std::optional<std::string> expected;
  for (const std::string& separator : separators) {
    std::string frame;
    for (const std::string& pair : pairs) frame += pair + separator;
    for (const std::string& head : heads) {
      DecodedLine line = parse_line(codec, head + frame);
      ASSERT_TRUE(line.is_message()) << kind_of(line) << " for " << head + frame;
      const FixMsg& message = std::get<FixMsg>(line.value);
      const std::string seen = text_of(message.get_by_tag(35)) + "/" + text_of(message.get_by_tag(11)) + "/" +
                               text_of(message.get_by_tag(55));
      if (!expected) expected = seen;
      EXPECT_EQ(seen, *expected) << head + frame;
      // Tag 385 carries the settled direction: the head says "Sending", which gives "S", and a row
      // without a head has nothing to settle it.
      EXPECT_EQ(text_of(message.get_by_tag(385)), head.empty() ? "<none>" : "S") << head + frame;
    }
  }
  EXPECT_EQ(expected, "D/ORD7/IBM");
}

TEST(MsgtypeAdmitsTest, Filters) {
  const std::vector<NamedPair> d = {{"MsgType", "D"}};
  const std::vector<NamedPair> heartbeat = {{"35", "0"}};
  const std::vector<NamedPair> none = {{"ClOrdID", "x"}};
  // The underscore and the lower case exercise the loose match on "MsgType", so this pair must
  // fare exactly like `d` under each codec.
  const std::vector<NamedPair> loose = {{"msg_type", "D"}};
  struct Case {
    const char* name;
    FixCodec codec;
    std::vector<bool> admitted;  // d, heartbeat, none, loose
  };
  FixCodec no_filters = codec_of({}, std::vector<std::string>{});
  // The third row gives inclusions only: the heartbeat, refused by default, passes once "0" is
  // listed, while the untyped frame fails because "unknown" is not. In the last row "D" is on both
  // lists and is refused.
  const Case cases[] = {
      {"defaults", codec_of(), {true, false, false, true}},
      {"no filters", no_filters, {true, true, true, true}},
      {"include empties the default exclusions", codec_of({"D", "0"}), {true, true, false, true}},
      {"include unknown", codec_of({"unknown"}), {false, false, true, false}},
      {"exclude wins", codec_of({"D"}, std::vector<std::string>{"D"}), {false, false, false, false}},
  };
  for (const Case& c : cases) {
    const std::vector<bool> seen = {msgtype_admits(c.codec, d), msgtype_admits(c.codec, heartbeat),
                                    msgtype_admits(c.codec, none), msgtype_admits(c.codec, loose)};
    EXPECT_EQ(seen, c.admitted) << c.name;
  }
}

TEST(DecodeLineTest, SendingClockOrder) {
  FixCodec codec = codec_of();
  ASSERT_TRUE(set_default_sending_time(codec, Scalar::temporal(ScalarKind::DateTime64, 3'000'000'000, TimeUnit::Nanosecond,
                                                                 Timezone::utc()))
                  .ok());
  // Decodes a row with an optional line clock and answers its tag 52 in debug form. A failed kind
  // check returns an empty string because gtest's ASSERT macros need a function returning void,
  // and `std::get` would throw on another form.
  const auto sending = [&](std::string_view row, std::optional<std::int64_t> clock) {
    LineFacts facts;
    facts.stated.line_clock = clock;
    auto line = text::bytes::shared_line(row).value();
    DecodedLine decoded = decode_line(codec, line, facts);
    EXPECT_TRUE(decoded.is_message()) << kind_of(decoded);
    if (!decoded.is_message()) return std::string();
    return std::get<FixMsg>(decoded.value).get_by_tag(52)->debug();
  };
  // Three sources compete for the sending time: the row's own tag 52, then the line clock at 2 s,
  // then the codec's default at 3 s. The instants differ, so each result shows which source was
  // used.
  const std::string stated = sending("8=FIX.4.4|35=D|52=20240102-10:00:00|10=000|", 2'000'000'000);
  const std::string clock = sending("8=FIX.4.4|35=D|10=000|", 2'000'000'000);
  const std::string fallback = sending("8=FIX.4.4|35=D|10=000|", std::nullopt);
  const auto instant = [](std::int64_t nanos) {
    return Scalar::temporal(ScalarKind::DateTime64, nanos, TimeUnit::Nanosecond, Timezone::utc()).debug();
  };
  EXPECT_EQ(clock, instant(2'000'000'000));
  EXPECT_EQ(fallback, instant(3'000'000'000));
  EXPECT_NE(stated, clock);
  EXPECT_NE(stated, fallback);
  EXPECT_TRUE(set_default_sending_time(codec, std::nullopt).ok());
  EXPECT_FALSE(codec.default_sending_time.has_value());
  // A text scalar is refused even though a timestamp is accepted, and the call reports it through
  // its status.
  EXPECT_FALSE(set_default_sending_time(codec, Scalar::utf8("soon")).ok());
}

// A source over lines held in memory.
class HeldRows final : public CapturedRowSource {
 public:
  explicit HeldRows(std::vector<std::string> rows) : rows_(std::move(rows)) {}
  std::optional<CapturedRow> next() override {
    if (at_ >= rows_.size()) return std::nullopt;
    const std::string& row = rows_[at_++];
    // An empty row has to become an error item here: answering nullopt would mean the end of the
    // source and cut off the rows behind it.
    if (row.empty()) return CapturedRow(empty_row_error());
    return text::bytes::shared_line(row);
  }

 private:
  std::vector<std::string> rows_;
  std::size_t at_ = 0;
};

TEST(LineStreamsTest, CapturedLinesInInputOrderOnAnyThreads) {
  std::vector<std::string> rows;
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i);
    std::string row = "8=FIX.4.4\x01" "35=D\x01" "11=" + id + "\x01" "10=000\x01";
    if (i % 3 == 0) row += "8=FIX.4.4\x01" "35=F\x01" "11=" + id + "b\x01" "10=000\x01";
    // Emptied rows are 7, 57, 107 and so on, and frameless ones 9, 59, 109 and so on, six of each.
    // Four of these twelve (9, 57, 159, 207) had a second frame, so 288 first frames, 96 second
    // frames and 6 errors make the 390 items expected below.
    if (i % 50 == 7) row.clear();
    if (i % 50 == 9) row = "no frame";
    rows.push_back(row);
  }
  // Filled by the first combination, one thread with no run taken, which is plain item-by-item
  // reading. The other combinations must reproduce it in the same order.
  std::optional<std::vector<std::string>> first;
  // Read item by item, or in runs: each `next` followed by the items ready
  // then, up to a bound.
  for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
    for (const std::size_t bound : {0u, 1u, 5u, 64u}) {
      FixCodec codec = codec_of();
      codec.threads = threads;
      auto stream = captured_line_messages(codec, std::make_unique<HeldRows>(rows));
      std::vector<std::string> seen;
      const auto see = [&](const LineItem& item) {
        seen.push_back(item.ok() ? text_of(item.value().get_by_tag(11)) : item.error().display());
      };
      std::size_t taken = 0;
      while (auto item = stream->next()) {
        see(*item);
        std::vector<LineItem> run;
        // `take_ready` may answer fewer items than `bound`, even none, so an empty run does not
        // mean the end of the stream; only `next` tells that.
        const std::size_t ready = stream->take_ready(run, bound);
        ASSERT_EQ(ready, run.size());
        ASSERT_LE(ready, bound);
        taken += ready;
        for (const LineItem& more : run) see(more);
      }
      EXPECT_FALSE(stream->next().has_value());
      std::vector<LineItem> after;
      EXPECT_EQ(stream->take_ready(after, 8), 0u);
      // One thread decodes only what `next` asks for; workers hand over
      // whole jobs.
      if (threads == 1 || bound == 0) {
        EXPECT_EQ(taken, 0u) << threads << " threads";
      } else {
        EXPECT_GT(taken, 0u) << threads << " threads";
      }
      if (!first) first = seen;
      EXPECT_EQ(seen, *first) << threads << " threads, runs of " << bound;
    }
  }
  // 300 lines, 100 of them with a second frame; six empty ones give an
  // error each, six without a frame nothing.
  ASSERT_EQ(first->size(), 390u);
  // Rows 0, 3 and 6 give two items each and rows 1, 2, 4 and 5 one each, ten in all, so the error
  // of the empty row 7 lands at index 10.
  EXPECT_EQ((*first)[0], "0");
  EXPECT_EQ((*first)[1], "0b");
  EXPECT_EQ((*first)[10], "invalid fix expression at byte 0: expected a captured row, got no bytes");
}

TEST(LineStreamsTest, CollectedLinesHoldTheSameItems) {
  const FixCodec codec = codec_of();
  const std::string two = "8=FIX.4.4\x01" "35=D\x01" "11=A\x01" "10=000\x01" "8=FIX.4.4\x01" "35=F\x01" "11=B\x01" "10=000\x01";
  // After the walk the state is the list form even though nothing has been handed out yet, which
  // is what spares the consumer from decoding.
  LineMessages walked = parallel::walk_line_ahead(LineMessages::from(parse_line(codec, two)));
  ASSERT_TRUE(std::holds_alternative<std::deque<LineItem>>(walked.state));
  EXPECT_EQ(std::get<std::deque<LineItem>>(walked.state).size(), 2u);
  // A default-built line holds the variant's first alternative, `Nothing`, so its stream is done
  // from the start.
  EXPECT_EQ(items_of(DecodedLine{}).size(), 0u);
  LineMessages none = collect_line_messages(LineMessages::from(parse_line(codec, "prose")));
  EXPECT_TRUE(none.is_done());
}

}  // namespace
}  // namespace tessmar::fix::codec
