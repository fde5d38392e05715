// Market operations of messages built from tag=value frames on the standard
// fixture registry, extended by the NoMDEntries(268) and NoSides(552) groups,
// and the stream that hands them out.
#include "fix/market/operations.h"

#include <gtest/gtest.h>

#include "fix/build/frame.h"
#include "fix/codec/settings.h"
#include "fix/market/operations_test_support.h"
#include "graph/element/element.h"
#include "side/side.h"

namespace tessmar::fix::market {
namespace {

// The instant the codec gives to messages without SendingTime(52), so tests can state times as
// small offsets from it and `drain` can subtract it again.
constexpr std::int64_t kStreamEpoch = testing::kOperationsSendingTime;

// A message of a frame written with "|" separators, at `currunix` when
// given.
FixMsg frame_message(const std::string& frame, std::optional<std::int64_t> currunix = std::nullopt) {
  // Built on the first call and shared by the later ones, since making the codec also builds a
  // whole registry.
  static const codec::CodecSettings codec = testing::operations_codec();
  auto built = build::build_message_of_bytes(codec, frame, '|');
  // The helper returns a value, so a gtest ASSERT cannot be used here; a frame that does not build
  // ends the test with an exception carrying the error text.
  if (!built.ok()) throw std::runtime_error(built.error().display());
  // A copy, whose wire entries are not built, as a writer hands it on.
  FixMsg message = built->writable_copy();
  // The instant is set after the build, so it replaces whatever the codec derived from the frame;
  // without an argument the codec's own value stays.
  if (currunix) message.event->currunix = *currunix;
  return message;
}

// "order", "quote", "execution", "trade" or "snapshot".
std::string operation_label(const MarketOperation& operation) {
  // The empty book is told by its variant alternative, ahead of the kind lookup, so that it gets a
  // label of its own.
  if (std::holds_alternative<EmptyBookSnapshot>(operation)) return "snapshot";
  return std::string(kind_name(operation_kind(operation)));
}

// The identities of an event operation are those its facts and book entry
// derive.
void expect_stamped(const MarketOperation& operation) {
  // Trades and snapshots pass through unchecked; the comparison below needs the facts, book and
  // kind of a single event.
  const auto* event = std::get_if<EventOperation>(&operation);
  if (event == nullptr) return;
  // Derivation runs on a copy with the same facts, book and kind, so the operation under test is
  // left as it was. A fact changed after its identities were derived would show up as a difference
  // in the hash or the uuids.
  EventOperation again{event->event, event->book, event->kind};
  graph::element::element_fields(again);
  EXPECT_EQ(event->event.currhashcode, again.event.currhashcode);
  EXPECT_TRUE(event->event.curruuid == again.event.curruuid);
  EXPECT_TRUE(event->event.crossuuid == again.event.crossuuid);
}

// "path: reason" of an invalid-record error; the display of any other.
std::string refusal_text(const Error& error) {
  // The cast gives null for another kind of error, and the "other: " prefix keeps such an error
  // from matching an expected path and reason by accident.
  const auto* invalid = error.as<err::InvalidRecord>();
  return invalid ? invalid->path + ": " + invalid->reason : "other: " + error.display();
}

// Labels of what a message answers: the operations in order, or the
// refusal.
std::vector<std::string> answer_labels(OperationsOfMessage answer) {
  // A refusal becomes a list of one text, so it can be compared in the same way as operations. An
  // empty vector of operations becomes an empty list, which is a different answer from a refusal.
  if (const auto* error = std::get_if<Error>(&answer)) return {refusal_text(*error)};
  std::vector<std::string> labels;
  if (const auto* one = std::get_if<MarketOperation>(&answer)) {
    expect_stamped(*one);
    labels.push_back(operation_label(*one));
    // A trade is followed by the stored spelling of its sides in the trade's own order, so a
    // report with sides 1 and 2 reads "trade", "BUY", "SELL".
    if (const auto* trade = std::get_if<Trade>(one)) {
      for (const EventOperation& side : trade->sides) labels.push_back(std::string(side::sides()[side.event.side].stored));
    }
    return labels;
  }
  for (const MarketOperation& operation : std::get<std::vector<MarketOperation>>(answer)) {
    expect_stamped(operation);
    labels.push_back(operation_label(operation));
  }
  return labels;
}

// Clears the category the codec assigned while the message type stays, which leads to the refusal
// that names a missing category instead of an unsuitable one.
FixMsg without_category(FixMsg message) {
  message.event->marketoperationid.reset();
  return message;
}

// Two answers are checked for each message, because they can differ: admission looks at the
// message as a candidate, while the operations may still be refused. The AE frame with 487=2 is
// admitted and then refused, and the one without NoSides(552) is too.
TEST(MarketOperations, AdmissionByCategoryAndTypeAndWhatEachMessageAnswers) {
  // The common start of the refusals by type; a case adds the quoted message type and its
  // category, such as "8" (EXEC).
  const std::string kDropped = "$.MsgType(35): expected ORDR, QUOT, an actual EXEC/TRAD, W or X, got ";
  struct Case {
    FixMsg message;
    bool admitted;
    std::vector<std::string> labels;
  };
  // The pairs to compare are 150=F, which is an execution, against 150=0, which is refused, and W
  // against X with 268=0: the first answers an empty book snapshot, the second an empty list. A W
  // frame with a bid and an ask entry answers two quotes. The array is not const because its
  // messages are moved out below.
  Case cases[] = {
      {frame_message("35=D|11=C1|55=EUR|"), true, {"order"}},
      {frame_message("35=S|117=Q1|55=EUR|"), true, {"quote"}},
      {frame_message("35=8|150=F|37=O1|55=EUR|"), true, {"execution"}},
      {frame_message("35=8|150=0|37=O1|"), false, {kDropped + "\"8\" (EXEC)"}},
      {frame_message("35=W|55=EUR|268=2|269=0|270=1.5|271=10|269=1|270=1.6|271=5|"), true, {"quote", "quote"}},
      {frame_message("35=W|55=EUR|268=0|"), true, {"snapshot"}},
      {frame_message("35=X|55=EUR|268=0|"), true, {}},
      {frame_message("35=V|262=R1|"), false, {kDropped + "\"V\" (BOOK)"}},
      {frame_message("35=AE|55=EUR|552=2|54=1|1009=100|1427=E1|54=2|1009=100|1427=E2|"), true,
       {"trade", "BUY", "SELL"}},
      {frame_message("35=AE|487=2|55=EUR|552=1|54=1|1427=E1|"), true, {kDropped + "\"AE\" (TRAD)"}},
      {frame_message("35=AD|568=R1|"), false, {kDropped + "\"AD\" (TRAD)"}},
      {without_category(frame_message("35=D|11=C1|")), false,
       {"$.MsgType(35): expected a market message category, got \"D\""}},
      {frame_message("35=AE|55=EUR|"), true,
       {"$.NoSides(552): expected an actual trade to state its sided executions"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message.header->msgtype.view());
    EXPECT_EQ(admits_market_message(c.message), c.admitted);
    // This call takes the message by move, so the trace text and the admission check have to read
    // it beforehand.
    EXPECT_EQ(answer_labels(message_operations(std::move(c.message))), c.labels);
  }
}

// A trade capture report whose FIX tree holds the given top-level nodes.
FixMsg report_with_tree(std::vector<entry::WireEntry> tree) {
  // The frame states no sides itself; type and category come from it, and the sides come from the
  // tree stored next. This lets a test give counts and occurrences that contradict each other.
  FixMsg message = frame_message("35=AE|55=EUR|");
  message.store_projection(std::make_shared<const std::vector<entry::WireEntry>>(std::move(tree)));
  return message;
}

// Builds a NoSides(552) node with the count text exactly as given and one occurrence per side. The
// count is not derived from the sides, and nullopt (no value) can be told from an empty text.
entry::WireEntry sides_node(std::optional<std::string> count, std::vector<std::string> sides) {
  entry::WireEntry node{552, "NoSides", std::move(count), {}};
  node.group = true;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    entry::WireEntry occurrence;
    occurrence.entries.push_back({54, "Side", sides[i], {}});
    // Numbered execution ids keep the cross codes of two equal sides apart, since a trade refuses
    // duplicates.
    occurrence.entries.push_back({1427, "SideExecID", "E" + std::to_string(i), {}});
    node.entries.push_back(std::move(occurrence));
  }
  return node;
}

// Asks `sided_executions` directly, so that the reading of the count and the occurrences is tested
// apart from the assembly of a trade.
TEST(MarketOperations, StatedSideCountsAgainstOccurrences) {
  const std::string kCount = "$.NoSides(552): expected a non-negative group count";
  struct Case {
    std::vector<entry::WireEntry> tree;
    std::string answer;  // the number of sides, or the refusal
  };
  // A plus sign and leading zeros are accepted, so "+2" and "0002" both mean 2.
  // 18446744073709551615 is the greatest unsigned 64-bit number: it reads as a count and fails
  // only against the single occurrence, while one more does not fit and is refused as a count. A
  // count of 0 that matches its occurrences is still refused, for a trade needs a side.
  const Case cases[] = {
      {{sides_node("+2", {"1", "2"})}, "2"},
      {{sides_node("0002", {"1", "2"})}, "2"},
      {{sides_node("2", {"1", "2", "1"})}, "$.NoSides(552): expected 2 occurrences, got 3"},
      {{sides_node("18446744073709551615", {"1"})}, "$.NoSides(552): expected 18446744073709551615 occurrences, got 1"},
      {{sides_node("0", {})}, "$.NoSides(552): expected at least one sided execution, got none"},
      {{sides_node("-1", {"1"})}, kCount},
      {{sides_node("", {"1"})}, kCount},
      {{sides_node(std::nullopt, {"1"})}, kCount},
      {{sides_node("+", {})}, kCount},
      {{sides_node("1x", {"1"})}, kCount},
      {{sides_node("18446744073709551616", {"1"})}, kCount},
      {{}, "$.NoSides(552): expected an actual trade to state its sided executions"},
      {{sides_node("1", {"1"}), sides_node("1", {"2"})}, "$.NoSides(552): expected one repeating group, got multiple"},
      {{sides_node("2", {"1", "8"})}, "$.NoSides(552)[1].Side(54): expected a bid or ask side, got \"CROSS\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const FixMsg report = report_with_tree(c.tree);
    auto sides = sided_executions(report);
    EXPECT_EQ(sides.ok() ? std::to_string(sides->size()) : refusal_text(sides.error()), c.answer);
  }
  // A failing side fails the whole report.
  EXPECT_EQ(answer_labels(message_operations(report_with_tree({sides_node("2", {"1", "Z"})}))),
            std::vector<std::string>{"$.NoSides(552)[1].Side(54): expected a bid or ask side, got \"Z\""});
}

// Every item of a stream until its end, an operation as its label and
// effective instant, an error as its refusal; the end is asked twice more.
std::vector<std::string> drain(MarketOperationStream& stream) {
  std::vector<std::string> items;
  // The bound makes a stream that never ends fail the comparison of its items instead of hanging
  // the test.
  for (int guard = 0; guard < 100; ++guard) {
    StreamItem item = stream.next();
    // Reading goes on after an error, so that anything the stream wrongly handed out behind it
    // would appear in the list and fail the test.
    if (!item.ok()) {
      items.push_back(refusal_text(item.error()));
      continue;
    }
    // A good item that holds no operation is the end of the stream, as distinct from an error.
    if (!*item) break;
    expect_stamped(**item);
    // The offset keeps expectations short: an effective instant of epoch + 5 gives "quote@5".
    items.push_back(operation_label(**item) + "@" + std::to_string(effective_timestamp(**item) - kStreamEpoch));
  }
  for (int again = 0; again < 2; ++again) {
    StreamItem item = stream.next();
    EXPECT_TRUE(item.ok() && !*item);
  }
  return items;
}

// The failure, when given, comes from the source after the last of the messages, not in place of
// one.
std::vector<std::string> stream_of(std::vector<FixMsg> messages, std::optional<Error> failure = std::nullopt) {
  MarketOperationStream stream(held_messages(std::move(messages), std::move(failure)));
  return drain(stream);
}

// Sets the snapshot instant and leaves `currunix` alone, so a test can make the two disagree.
FixMsg at_snapshot(FixMsg message, std::int64_t snapunix) {
  message.event->snapunix = snapunix;
  return message;
}

TEST(MarketOperationStream, DropsWhatCarriesNoOperationAndKeepsInstantsNondecreasing) {
  const auto t = [](std::int64_t offset) { return kStreamEpoch + offset; };
  std::vector<FixMsg> quiet;
  quiet.push_back(frame_message("35=S|117=Q1|", t(5)));
  // The messages at 1 lie behind the quote at 5 on purpose. They yield no operation, so they must
  // not take part in the check of instants; if one did, the stream would fail here.
  quiet.push_back(frame_message("35=8|150=0|37=O1|", t(1)));
  quiet.push_back(frame_message("35=V|262=R1|", t(1)));
  quiet.push_back(without_category(frame_message("35=D|11=C1|", t(1))));
  quiet.push_back(frame_message("35=AD|568=R1|", t(1)));
  quiet.push_back(frame_message("35=X|55=EUR|268=0|", t(1)));
  // A second quote at 5 shows that equal instants are in order.
  quiet.push_back(frame_message("35=S|117=Q2|", t(5)));
  quiet.push_back(frame_message("35=W|55=EUR|268=2|269=0|270=1.5|271=10|269=1|270=1.6|271=5|", t(7)));
  EXPECT_EQ(stream_of(std::move(quiet)), (std::vector<std::string>{"quote@5", "quote@5", "quote@7", "quote@7"}));

  // A snapshot instant orders its message; one nanosecond back fails and
  // ends the stream.
  std::vector<FixMsg> backwards;
  backwards.push_back(frame_message("35=D|11=C1|", t(100)));
  // Its `currunix` of 50 is behind the order at 100, so the message passes only because its
  // snapshot instant of 200 counts.
  backwards.push_back(at_snapshot(frame_message("35=D|11=C2|", t(50)), t(200)));
  backwards.push_back(frame_message("35=D|11=C3|", t(199)));
  // This order would be in sequence again at 300. Its absence from the result shows that the
  // stream has ended and does not just skip the message that went back.
  backwards.push_back(frame_message("35=D|11=C4|", t(300)));
  EXPECT_EQ(stream_of(std::move(backwards)),
            (std::vector<std::string>{"order@100", "order@200",
                                      "$.operations: expected nondecreasing effective timestamps, got " +
                                          std::to_string(t(199)) + " after " + std::to_string(t(200))}));

  // The rest of a message that goes back is never handed out.
  std::vector<FixMsg> rest;
  rest.push_back(frame_message("35=S|117=Q1|", t(10)));
  rest.push_back(frame_message("35=W|55=EUR|268=2|269=0|270=1.5|271=10|269=1|270=1.6|271=5|", t(9)));
  const auto items = stream_of(std::move(rest));
  // The two quotes at 9 both lie behind 10, yet only one refusal may follow the first quote. The
  // size is asserted because the next line reads the second item.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1].starts_with("$.operations: expected nondecreasing effective timestamps, got ")) << items[1];
}

TEST(MarketOperationStream, HandsOutOneErrorThenTheEnd) {
  const auto t = [](std::int64_t offset) { return kStreamEpoch + offset; };
  // A source that fails after three messages.
  std::vector<FixMsg> three;
  // Orders at offsets 0, 1 and 2 must all come out before the source's failure is reported.
  for (int i = 0; i < 3; ++i) three.push_back(frame_message("35=D|11=C" + std::to_string(i) + "|", t(i)));
  EXPECT_EQ(stream_of(std::move(three), Error(err::InvalidRecord{"$.source", "gone"})),
            (std::vector<std::string>{"order@0", "order@1", "order@2", "$.source: gone"}));

  // An admitted message that answers a refusal ends the stream before the
  // messages after it.
  std::vector<FixMsg> refused;
  refused.push_back(frame_message("35=D|11=C1|", t(1)));
  // Unlike the messages of an unsuitable type, which the stream passes over in silence, this one
  // is admitted, so its refusal is an error of the stream.
  refused.push_back(frame_message("35=AE|487=2|55=EUR|552=1|54=1|1427=E1|", t(2)));
  refused.push_back(frame_message("35=D|11=C2|", t(3)));
  // The source's own failure stands behind the refused message and the order at 3, so neither of
  // them may appear in the result.
  EXPECT_EQ(stream_of(std::move(refused), Error(err::InvalidRecord{"$.source", "never read"})),
            (std::vector<std::string>{
                "order@1", "$.MsgType(35): expected ORDR, QUOT, an actual EXEC/TRAD, W or X, got \"AE\" (TRAD)"}));

  // A look ahead is what the next call takes.
  std::vector<FixMsg> two;
  two.push_back(frame_message("35=D|11=C1|", t(1)));
  two.push_back(frame_message("35=S|117=Q1|", t(2)));
  MarketOperationStream stream(held_messages(std::move(two)));
  // The reference points at an item held by the stream, so it is used only before `drain` takes
  // that item.
  const StreamItem& ahead = stream.peek();
  ASSERT_TRUE(ahead.ok() && *ahead);
  EXPECT_EQ(operation_label(**ahead), "order");
  // The same address on a second look shows that looking ahead does not advance the stream.
  EXPECT_EQ(&stream.peek(), &ahead);
  EXPECT_EQ(drain(stream), (std::vector<std::string>{"order@1", "quote@2"}));
}

}  // namespace
}  // namespace tessmar::fix::market
