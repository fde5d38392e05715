/*
 * Checks entry_operations and its two text readers on entries built by hand, without parsing a
 * message. `entry` makes an entry from tag and text pairs, `run` numbers the entries and adds
 * default message facts, and the tests compare kinds, keys, instants, order and refusals. Expected
 * hashes are computed from the expected key texts.
 */
#include "fix/market/entry_operations.h"

#include <gtest/gtest.h>

#include "graph/element/element.h"
#include "side/side.h"
#include "state/state.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::market {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000LL;

// Derives price and size from the texts of tags 270 and 271, so text and decimal agree. A tag that
// has no text slot throws here, because the writable of_tag unwraps an empty optional.
MarketDataEntry entry(std::initializer_list<std::pair<std::uint32_t, std::string_view>> texts,
                      std::optional<std::int64_t> time = std::nullopt, std::optional<std::int64_t> date = std::nullopt) {
  MarketDataEntry e;
  for (const auto& [tag, text] : texts) e.texts.of_tag(tag) = SmallString(text);
  if (const auto& px = e.texts.of_tag(270)) e.mdentrypx = parse_decimal(px->view()).value();
  if (const auto& size = e.texts.of_tag(271)) e.mdentrysize = parse_decimal(size->view()).value();
  e.mdentrytime = time;
  e.mdentrydate = date;
  return e;
}

// The message stands 5 ns into day 20, so an entry time without a date must land on day 20, and
// the untouched currunix can be told from an entry's own instant.
OperationEventData message_facts() {
  OperationEventData facts;
  facts.currunix = 20 * kDay + 5;
  facts.seqnum = 3;
  facts.set_ticker(SmallString("TICK"));
  return facts;
}

const EventOperation& event_of(const MarketOperation& op) { return std::get<EventOperation>(op); }

// Numbers the entries by position, since refusals print that index in their path.
Result<std::vector<MarketOperation>> run(std::string_view msgtype, std::vector<MarketDataEntry> entries,
                                         OperationEventData facts = message_facts()) {
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].index = static_cast<std::uint32_t>(i);
  return entry_operations(std::move(facts), msgtype, std::move(entries));
}

// Runs one entry at a time and checks each derived fact, then derives the identities a second time
// to show that they depend only on the finished operation.
TEST(EntryOperations, KindSideStateActionKeysAndBookOfEachEntry) {
  struct Case {
    std::string msgtype;
    MarketDataEntry e;
    OperationKind kind;
    std::string side, state;
    UpdateAction action;
    std::string crosscode, bookscope;
  };
  // The first case states a delete inside a snapshot, which must be ignored. The second has only a
  // reference id and still gets an MDEntryID segment. The fourth has no price and ends in an empty
  // MDEntryPx. The last shows the escaping: a|b=c% becomes a%7Cb%3Dc%25.
  const Case cases[] = {
      {"W", entry({{269, "0"}, {279, "2"}, {278, "A"}, {270, "1.5"}}), OperationKind::Quote, "Buy", "New",
       UpdateAction::Snapshot, "Symbol=TICK|MDEntryID=A", "Symbol=TICK"},
      {"X", entry({{269, "1"}, {279, " Delete "}, {280, "A"}, {37, "O1"}, {55, "S"}}), OperationKind::Order, "Sell",
       "Canceled", UpdateAction::Delete, "Symbol=S|MDEntryID=A", "Symbol=S"},
      {"X", entry({{269, "0"}, {279, "1"}, {1023, "3"}, {1021, "2"}}), OperationKind::Quote, "Buy", "Replaced",
       UpdateAction::Change, "Symbol=TICK|MDBookType=2|MDEntryType=0|MDPriceLevel=3", "Symbol=TICK|MDBookType=2"},
      {"X", entry({{269, "0"}, {279, "0"}}), OperationKind::Quote, "Buy", "New", UpdateAction::New,
       "Symbol=TICK|MDEntryType=0|MDEntryPx=", "Symbol=TICK"},
      {"X", entry({{269, "2"}, {279, "new"}, {278, "a|b=c%"}, {54, "2"}}), OperationKind::Execution, "Sell", "New",
       UpdateAction::New, "Symbol=TICK|MDEntryID=a%7Cb%3Dc%25", "Symbol=TICK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crosscode);
    auto ops = run(c.msgtype, {c.e});
    // Must be fatal: the lines below dereference the result.
    ASSERT_TRUE(ops.ok()) << ops.error().display();
    ASSERT_EQ(ops->size(), 1u);
    const EventOperation& op = event_of((*ops)[0]);
    EXPECT_EQ(op.kind, c.kind);
    EXPECT_EQ(op.event.side, side::parse_side(c.side).value());
    EXPECT_EQ(op.event.state, state::parse_state(c.state).value());
    EXPECT_EQ(op.book->mdupdateaction, c.action);
    EXPECT_EQ(op.event.crosscode.view(), c.crosscode);
    // The hash is taken over the whole key text, escapes included.
    EXPECT_EQ(op.event.crosshashcode, xxhash::xxh3_64(c.crosscode));
    EXPECT_EQ(op.book->bookscope->view(), c.bookscope);
    EXPECT_EQ(op.book->mdentrypx, c.e.mdentrypx);
    // The identities are what the element settlement derives from the facts.
    EventOperation again{op.event, op.book, op.kind};
    graph::element::element_fields(again);
    EXPECT_EQ(again.event.currhashcode, op.event.currhashcode);
    EXPECT_EQ(again.event.curruuid, op.event.curruuid);
    EXPECT_EQ(again.event.crossuuid, op.event.crossuuid);
  }
}

// The entries a, b and c at 10 ns, 9 ns and day 30 must come out as b, a, c, which shows sorting
// by instant and not by position.
TEST(EntryOperations, InstantsAndTheirOrder) {
  // Incremental: the entry's instant becomes currunix, on the message's UTC day
  // without a date; equal instants keep entry order.
  auto ops = run("X", {entry({{269, "0"}, {279, "0"}, {278, "a"}}, 10),
                       entry({{269, "0"}, {279, "0"}, {278, "b"}}, 9),
                       entry({{269, "2"}, {279, "0"}, {278, "c"}}, 9, 30)});
  ASSERT_TRUE(ops.ok()) << ops.error().display();
  EXPECT_EQ(event_of((*ops)[0]).event.crosscode.view(), "Symbol=TICK|MDEntryID=b");
  EXPECT_EQ(event_of((*ops)[0]).event.currunix, 20 * kDay + 9);
  EXPECT_EQ(event_of((*ops)[1]).event.crosscode.view(), "Symbol=TICK|MDEntryID=a");
  EXPECT_EQ(event_of((*ops)[2]).event.currunix, 30 * kDay + 9);
  EXPECT_EQ(event_of((*ops)[2]).event.execunix, 30 * kDay + 9);

  // Before the epoch the day rounds down.
  OperationEventData early = message_facts();
  // One nanosecond before the epoch belongs to day -1, so a time of 7 ns gives
  // -86,399,999,999,993. Plain division would have given 7.
  early.currunix = -1;
  ops = run("X", {entry({{269, "0"}, {279, "0"}, {278, "a"}}, 7)}, early);
  ASSERT_TRUE(ops.ok());
  EXPECT_EQ(event_of((*ops)[0]).event.currunix, -kDay + 7);

  // Snapshot: a trade sets execunix, a quote creaunix; currunix stays.
  ops = run("W", {entry({{269, "2"}, {278, "t"}}, 4), entry({{269, "1"}, {278, "q"}}, 5)});
  ASSERT_TRUE(ops.ok());
  EXPECT_EQ(event_of((*ops)[0]).event.execunix, 20 * kDay + 4);
  // The trade's time of 4 ns lies before the message's 5 ns, and still only execunix takes it.
  EXPECT_EQ(event_of((*ops)[0]).event.currunix, 20 * kDay + 5);
  EXPECT_EQ(event_of((*ops)[1]).event.creaunix, 20 * kDay + 5);
}

// Each bad entry follows a good one, so the path must show [1], and the good entry's operation
// must not come back either.
TEST(EntryOperations, RefusalsNameTheEntryAndField) {
  struct Case {
    std::string msgtype;
    MarketDataEntry e;
    std::string path, reason;
  };
  // max / kDay is 106751, the last day whose start fits 64-bit nanoseconds; the day after it must
  // be refused.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The second case lacks an action as well, yet the type is what gets reported, which fixes the
  // order of the checks.
  const Case cases[] = {
      {"X", entry({{279, "0"}}), "$.NoMDEntries(268)[1].MDEntryType(269)",
       "expected 0 (bid), 1 (offer) or 2 (trade), got no value"},
      {"X", entry({{269, "B"}}), "$.NoMDEntries(268)[1].MDEntryType(269)",
       "expected 0 (bid), 1 (offer) or 2 (trade), got \"B\""},
      {"X", entry({{269, "0"}, {278, "a"}}), "$.NoMDEntries(268)[1].MDUpdateAction(279)",
       "expected an incremental action from 0 through 5, got no value"},
      {"X", entry({{269, "0"}, {279, "snapshot"}, {278, "a"}}), "$.NoMDEntries(268)[1].MDUpdateAction(279)",
       "expected an incremental action from 0 through 5, got \"snapshot\""},
      {"X", entry({{269, "0"}, {279, "2"}}), "$.NoMDEntries(268)[1].MDEntryID(278)",
       "expected MDEntryID, MDEntryRefID, MDEntryPositionNo or MDPriceLevel for an anonymous incremental update"},
      {"X", entry({{269, "0"}, {279, "0"}, {278, "a"}}, 1, max / kDay + 1), "$.NoMDEntries(268)[1].MDEntryTime(273)",
       "market-data entry instant exceeds nanosecond range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.reason);
    auto ops = run(c.msgtype, {entry({{269, "0"}, {279, "0"}, {278, "ok"}}), c.e});
    ASSERT_FALSE(ops.ok());
    const auto* invalid = ops.error().as<err::InvalidRecord>();
    // Guards the dereferences below: as() gives a null pointer if the error is of another kind.
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->path, c.path);
    EXPECT_EQ(invalid->reason, c.reason);
  }
}

// The blanks around "DeleteThru" are a no-break space in front and a tab behind. The bad positions
// fail on a foreign character, on one above the 32-bit limit, and on having no digits.
TEST(EntryOperations, TextReadersAndTheEmptySnapshot) {
  EXPECT_EQ(parse_update_action("\u00a0DeleteThru\t"), UpdateAction::DeleteThru);
  EXPECT_EQ(parse_update_action("SNAPSHOT"), UpdateAction::Snapshot);
  EXPECT_EQ(parse_update_action("6"), std::nullopt);
  EXPECT_EQ(parse_update_action("05"), std::nullopt);
  EXPECT_EQ(position_number("+7"), 7u);
  EXPECT_EQ(position_number("4294967295"), 4294967295u);
  for (std::string_view bad : {"-1", "7.0", "4294967296", "+", ""}) EXPECT_EQ(position_number(bad), std::nullopt);

  MarketDataEntry none;
  // The flag alone sends the entry to empty_book, so no type or action is stated.
  none.synthetic = true;
  auto ops = run("W", {none});
  ASSERT_TRUE(ops.ok());
  const auto& empty = std::get<EmptyBookSnapshot>((*ops)[0]);
  // No symbol is given, so the scope falls back to the ticker of the message facts.
  EXPECT_EQ(empty.bookscope.view(), "Symbol=TICK");
  EXPECT_EQ(empty.event.crosscode.view(), "Symbol=TICK|BookSnapshot=empty");
  EXPECT_EQ(empty.event.crosshashcode, xxhash::xxh3_64("Symbol=TICK|BookSnapshot=empty"));
  EXPECT_EQ(empty.event.state, state::parse_state("New").value());
}

}  // namespace
}  // namespace tessmar::fix::market
