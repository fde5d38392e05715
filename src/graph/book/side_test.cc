/*
 * Checks one side of an order book from the bottom up: how entries are stored, found, removed and
 * rolled back, how one operation is applied or refused, how an update takes over from its live
 * predecessor, and how the best level is summed and the live entries are replaced. Each test
 * builds its own side or events, so no state passes between tests. Operations come from the Op
 * builder and mostly reach the side through apply_ok; expected refusals go to the tested call
 * directly, so that the error's path and reason can be compared. Results are read back mainly as
 * codes or prices in best-first order, which makes a wrong order fail as plainly as a wrong entry.
 */
#include "graph/book/side.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graph/book/order_book.h"
#include "graph/book/order_book_test_support.h"

namespace tessmar::graph::book {
namespace {

using testing::dec;
using testing::kBuy;
using testing::kCross;
using testing::kSell;
using testing::kSshort;
using testing::level_prices;
using testing::live_codes;
using testing::Op;
using testing::refusal;
using testing::units;

constexpr auto kNew = UpdateAction::New;
constexpr auto kChange = UpdateAction::Change;
constexpr auto kDelete = UpdateAction::Delete;
constexpr auto kThru = UpdateAction::DeleteThru;
constexpr auto kFrom = UpdateAction::DeleteFrom;
constexpr auto kOverlay = UpdateAction::Overlay;

// Takes the value without a check, so the code must be a bid or ask code; other codes are tried on
// BookSide::empty itself further down.
BookSide empty_side(std::uint8_t code) { return BookSide::empty(code).value(); }

// Applies an operation that must succeed, with no live entry on the opposite side. ASSERT_TRUE
// returns from this helper only: after a failure the calling test is marked failed but keeps
// running.
void apply_ok(BookSide& side, const Op& op, SideJournal* journal = nullptr) {
  const Status status = apply_to_side(side, op.build(), nullptr, journal);
  ASSERT_TRUE(status.ok()) << refusal(status.error()).first << ": " << refusal(status.error()).second;
}

// The positions of a level in stored order, with 0 standing for an entry that states none. A
// stated position 0 would look the same, so the tests use positions from 1 up.
std::vector<std::uint32_t> positions(const SideLevel& level) {
  std::vector<std::uint32_t> out;
  for (const LiveEntry& entry : level) {
    out.push_back(entry->book && entry->book->mdentrypositionno ? *entry->book->mdentrypositionno : 0);
  }
  return out;
}

TEST(BookSideStore, LevelsAreBestFirstAndPositionsOrderEachLevel) {
  BookSide bids = empty_side(kBuy);
  // The price text doubles as the code, which is how the removal further down can name the entry
  // "100".
  for (const char* price : {"100", "101.5", "101"}) apply_ok(bids, Op(price).bid().px(dec(price)).size(units(1)));
  // level_prices gives whole units, so 101.5 and 101 both read 101. The next check looks at the
  // exact price to prove which of the two comes first.
  EXPECT_EQ(level_prices(bids), (std::vector<std::int64_t>{101, 101, 100}));
  EXPECT_EQ(bids.levels().begin()->first.price, dec("101.5"));
  BookSide asks = empty_side(kSell);
  for (const char* price : {"102.5", "102"}) apply_ok(asks, Op(price).ask().px(dec(price)).size(units(1)));
  EXPECT_EQ(asks.levels().begin()->first.price, dec("102"));

  // Positions 2 then 1 sort as [1, 2]; an unpositioned entry goes last; a
  // second position 1 goes right after the first.
  BookSide quotes = empty_side(kBuy);
  apply_ok(quotes, Op("q2", OperationKind::Quote).level(50, 1).pos(2));
  apply_ok(quotes, Op("q1", OperationKind::Quote).level(50, 1).pos(1));
  apply_ok(quotes, Op("qn", OperationKind::Quote).level(50, 1));
  apply_ok(quotes, Op("q1b", OperationKind::Quote).level(50, 1).pos(1));
  // The trailing 0 is qn, the unpositioned entry.
  EXPECT_EQ(positions(quotes.levels().begin()->second), (std::vector<std::uint32_t>{1, 1, 2, 0}));
  // The two positions of 1 look alike above; only the codes show that q1b was put behind q1 and
  // not in front of it.
  EXPECT_EQ(live_codes(quotes), (std::vector<std::string>{"q1", "q1b", "q2", "qn"}));

  // Removing a level's last entry removes the level.
  ASSERT_EQ(bids.level_count(), 3u);
  ASSERT_TRUE(bids.remove_entry(BookSide::live_identity(Op("100").bid().level(100, 1))).has_value());
  EXPECT_EQ(bids.level_count(), 2u);
  EXPECT_EQ(bids.live_count(), 2u);
}

TEST(BookSideStore, EntryIdBindingsStayAmbiguousUntilTheLastCarrierLeaves) {
  // Placed through the store: an update stating a live MDEntryID would
  // continue the entry carrying it.
  BookSide side = empty_side(kBuy);
  // Appends an entry straight to its level: index 0 when the level does not exist yet, otherwise
  // the level's length, the largest index insert_entry accepts. The false in the key marks a bid
  // level.
  const auto place = [&side](const Op& op, std::int64_t price) {
    const LevelKey key{false, units(price)};
    const auto level = side.levels().find(key);
    side.insert_entry(key, level == side.levels().end() ? 0 : level->second.size(),
                      std::make_shared<const EventOperation>(op.build()), BookSide::live_identity(op.build()));
  };
  place(Op("one").level(101, 1).entry_id("A"), 101);
  place(Op("two").level(100, 1).entry_id("A"), 100);
  // The same MDEntryID in scope S has a key of its own, so it neither adds to the count of the
  // unscoped "A" nor makes it ambiguous.
  place(Op("other").level(102, 1).entry_id("A").scope("S"), 102);
  const EventOperation probe = Op("probe").level(1, 1);
  const EventOperation scoped = Op("probe").level(1, 1).scope("S");
  // Two unscoped entries now carry "A", so the binding names no single one. The answer is the
  // carrier on the better level, "one" at 101 before "two" at 100.
  EXPECT_EQ(side.resolve_entry_id(probe, "A")->crossuuid, BookSide::live_identity(Op("one").level(101, 1)).crossuuid);
  EXPECT_EQ(side.resolve_entry_id(scoped, "A")->crossuuid,
            BookSide::live_identity(Op("other").level(102, 1)).crossuuid);

  ASSERT_TRUE(side.remove_entry(BookSide::live_identity(Op("one").level(101, 1))));
  // Empty scope and no ticker: the pair of "one" and "two", which state neither.
  const EntryIdKey key{SmallString(), std::nullopt, SmallString("A")};
  ASSERT_TRUE(side.index().entry_ids.contains(key));
  // Removal lowers the count from 2 to 1 but does not make the binding unique again, so code
  // reading it must not take a count of 1 to mean that the identity is filled in.
  EXPECT_TRUE(side.index().entry_ids.at(key).ambiguous());
  EXPECT_EQ(side.index().entry_ids.at(key).count, 1u);
  // "two" rests at 100 but is named here with price 1. That still matches, because an identity
  // consists of the cross uuid, scope and ticker, not the price.
  EXPECT_EQ(side.resolve_entry_id(probe, "A")->crossuuid, BookSide::live_identity(Op("two").level(1, 1)).crossuuid);
  ASSERT_TRUE(side.remove_entry(BookSide::live_identity(Op("two").level(1, 1))));
  EXPECT_FALSE(side.resolve_entry_id(probe, "A").has_value());
  // The key itself must go with its last carrier; a binding left behind with a count of 0 would be
  // a stale entry in the index.
  EXPECT_FALSE(side.index().entry_ids.contains(key));
}

TEST(BookSideStore, LocatePrefersAResolvableReference) {
  BookSide side = empty_side(kBuy);
  apply_ok(side, Op("target").level(100, 1).entry_id("E"));
  apply_ok(side, Op("self").level(99, 1));
  // Both candidates are live here: "self" by the operation's own identity and "target" by the
  // reference to "E". The reference has to win.
  const EventOperation op = Op("self").level(98, 1).ref_id("E");
  EXPECT_EQ(side.locate(op), BookSide::live_identity(Op("target").level(1, 1)));
  // An unresolvable reference falls back to the operation's own identity.
  EXPECT_EQ(side.locate(Op("self").level(98, 1).ref_id("missing").build()), BookSide::live_identity(op));
}

TEST(BookSideStore, RollbackRestoresEveryLevelExactly) {
  BookSide side = empty_side(kBuy);
  for (const char* code : {"a", "b", "c"}) apply_ok(side, Op(code).level(100, 1));
  apply_ok(side, Op("d").level(99, 1));
  const std::vector<std::string> before = live_codes(side);
  const OperationEventData facts_before = side.facts();

  // The journal has to be opened before the first change: it keeps the facts as they are and the
  // number of applied operations, 4 at this point, to which rollback cuts the list back.
  SideJournal journal;
  journal.saved_facts = side.facts();
  journal.saved_deltas = side.deltas().size();
  apply_ok(side, Op("e").level(99, 1), &journal);                                   // into an existing level
  // Level 100 holds [a, b, c], so b is recorded with index 1. The move of a then records index 0
  // of [a, c] and leaves [c]. The undo has to run backwards: a at 0 gives [a, c], then b at 1
  // gives [a, b, c]. Run forwards it would end as [a, c, b].
  ASSERT_TRUE(side.remove_journaled(BookSide::live_identity(Op("b").build()), journal));  // from the middle
  apply_ok(side, Op("a").level(101, 1), &journal);                                  // a move to a new level
  side.rollback(std::move(journal));
  EXPECT_EQ(live_codes(side), before);
  // The four operations applied before the journal was opened; those for e and the moved a are
  // dropped again.
  EXPECT_EQ(side.deltas().size(), 4u);
  EXPECT_EQ(side.facts(), facts_before);
  EXPECT_EQ(side.live_count(), 4u);
}

TEST(BookSideStore, CopiesKeepWhatTheySaw) {
  BookSide side = empty_side(kBuy);
  apply_ok(side, Op("a").level(100, 1).entry_id("X"));
  apply_ok(side, Op("b").level(101, 1));
  const BookSide copy = side;
  // Compares addresses, not contents: a copy shares the index until one of the two changes.
  EXPECT_EQ(&copy.index(), &side.index());
  side.take_entry(BookSide::live_identity(Op("a").build()));
  EXPECT_NE(&copy.index(), &side.index());
  // The levels are shared separately from the index, so both need their own copy before the
  // removal. This line reads the copy's levels; the next two read its identity and MDEntryID
  // lookups.
  EXPECT_EQ(live_codes(copy), (std::vector<std::string>{"b", "a"}));
  EXPECT_NE(copy.entry(BookSide::live_identity(Op("a").build())), nullptr);
  EXPECT_TRUE(copy.resolve_entry_id(Op("p").build(), "X").has_value());
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"b"}));
}

// --- Applying an operation: every refusal names its place and changes nothing.

struct RefusalCase {
  const char* name;
  // Whether the operation goes to the ask side of the book; otherwise it goes to the bid side.
  bool ask_side;
  Op op;
  // Path and reason are compared in full, so a changed wording in the rules has to be changed here
  // too.
  const char* path;
  const char* reason;
};

TEST(ApplyToSide, RefusalsLeaveTheSideUnchanged) {
  OrderBook book = testing::open_book("");
  // The bids are laid out for the cases below. B at 101, A at 100 and Q at 99 share the empty
  // scope pair, which gives the range 1 through 3 for delete-from; C is not counted because it is
  // in scope S. C holds position 1 there for the anonymous entry to collide with. A carries E1 for
  // the reference cases and O1 for the order cases.
  apply_ok(book.bid, Op("A").level(100, 5).entry_id("E1").order_id("O1"));
  apply_ok(book.bid, Op("B").level(101, 3));
  apply_ok(book.bid, Op("Q", OperationKind::Quote).level(99, 1));
  apply_ok(book.bid, Op("C").level(98, 1).scope("S").pos(1));
  apply_ok(book.ask, Op("K").ask().level(110, 1));
  // In "both live" the operation's own identity B is live while E1 refers to A, so one update
  // would touch two entries. The two kind cases have accepted counterparts in
  // KindChangesBetweenOrdersAndQuotes: a quote may update an order if it states no ORDERID, and an
  // overlay stating one may turn a quote into an order. Here the quote states O1 and is refused
  // although that is the live order's own id.
  const std::vector<RefusalCase> cases = {
      {"execution", false, Op("X", OperationKind::Execution).level(100, 1), "$.operation",
       "expected an order or quote on a book side"},
      {"ask on bid", false, Op("X").ask().level(100, 1), "$.operation.side", "expected \"BUY\", got \"SELL\""},
      {"thru without position", false, Op("X").action(kThru), "$.operation.book.mdentrypositionno",
       "expected a positive position for delete-through or delete-from"},
      {"thru at zero", false, Op("X").action(kThru).pos(0), "$.operation.book.mdentrypositionno",
       "expected a positive position, got 0"},
      {"from past the end", false, Op("X").action(kFrom).pos(4), "$.operation.book.mdentrypositionno",
       "expected a position from 1 through 3, got 4"},
      {"from on an empty scope", false, Op("X").action(kFrom).pos(1).scope("none"),
       "$.operation.book.mdentrypositionno", "expected a position from 1 through 0, got 1"},
      {"anonymous on a taken position", false, Op("N").action(kNew).level(97, 1).scope("S").pos(1),
       "$.operation.book.mdentrypositionno",
       "a new anonymous entry cannot occupy an existing position; state MDEntryID or send a snapshot"},
      {"unknown reference", false, Op("X").action(kChange).level(100, 1).ref_id("nope"),
       "$.operation.altids.MDENTRYREFID", "the referenced live entry does not exist in this symbol and scope"},
      {"reference in another scope", false, Op("X").action(kChange).level(100, 1).ref_id("E1").scope("S"),
       "$.operation.altids.MDENTRYREFID", "the referenced live entry does not exist in this symbol and scope"},
      {"both live", false, Op("B").action(kChange).level(100, 1).ref_id("E1"), "$.operation.altids.MDENTRYID",
       "the referenced entry and destination entry are both live"},
      {"partial without price", false, Op("Z").action(kChange).size(units(1)), "$.operation.book.mdentrypx",
       "a partial update without a live predecessor must state its price"},
      {"overlay without size", false, Op("Z").action(kOverlay).px(units(1)), "$.operation.book.mdentrysize",
       "a partial update without a live predecessor must state its size"},
      {"other order", false, Op("A").action(kChange).size(units(1)).order_id("O2"), "$.operation.altids.ORDERID",
       "expected the live order \"O1\", got \"O2\""},
      {"new order after a quote", false, Op("Q").action(kNew).level(99, 2), "$.operation.kind",
       "expected a continuation of quote, got order"},
      {"quote after an order stating its order", false,
       Op("A", OperationKind::Quote).action(kChange).size(units(1)).order_id("O1"), "$.operation.kind",
       "expected a continuation of order, got quote"},
      {"no price", false, Op("Y").action(kNew), "$.operation.price", "expected a price on a book side"},
      {"no side", true, Op("Y").side(0).level(100, 1), "$.operation.side",
       "expected the book side \"SELL\", got \"UNKNOWN\""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The digest covers the whole book. All cases run on the same book, so a refusal that changed
    // something would also spoil the cases after it.
    const std::uint64_t before = state_digest(book);
    BookSide& side = c.ask_side ? book.ask : book.bid;
    SideJournal journal;
    const Status status = apply_to_side(side, c.op.build(), nullptr, &journal);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(refusal(status.error()), std::make_pair(std::string(c.path), std::string(c.reason)));
    EXPECT_EQ(state_digest(book), before);
    // A refused operation must leave nothing to undo, or a later rollback would reverse a change
    // that never took place.
    EXPECT_TRUE(journal.added.empty() && journal.removed.empty());
  }
}

TEST(ApplyToSide, UpdatesFollowTheirPredecessor) {
  BookSide side = empty_side(kBuy);
  // A change without reference nor predecessor that states price and size
  // is a new entry.
  apply_ok(side, Op("A").action(kChange).level(100, 5).pos(1));
  apply_ok(side, Op("B").action(kNew).level(100, 2).pos(2));
  ASSERT_EQ(live_codes(side), (std::vector<std::string>{"A", "B"}));

  // A new size alone keeps the price and the level.
  apply_ok(side, Op("A").action(kChange).size(units(7)).pos(1).at(1));
  ASSERT_EQ(level_prices(side), (std::vector<std::int64_t>{100}));
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(*side.levels().begin()->second.front()->event.quantity, units(7));

  // A new price moves it, placed by its position.
  apply_ok(side, Op("C").level(101, 1).pos(3));
  apply_ok(side, Op("A").action(kChange).px(units(101)).pos(1).at(2));
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"A", "C", "B"}));
  // The move stated a price only; the 7 is carried over from the live entry.
  EXPECT_EQ(*side.levels().begin()->second.front()->event.quantity, units(7));

  // A delete ends it; the applied operation carries the entry's price and
  // quantity.
  apply_ok(side, Op("A").action(kDelete).state("90CANCELED").at(3));
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"C", "B"}));
  const EventOperation& deleted = *side.deltas().back();
  // The delete stated neither value: 101 and 7 are what the two earlier updates of A had left on
  // the live entry.
  EXPECT_EQ(deleted.event.price, units(101));
  EXPECT_EQ(deleted.event.quantity, units(7));

  // A working update expiring at its own instant replaces and leaves.
  apply_ok(side, Op("C").action(kChange).level(101, 2).at(5).expires(5));
  // Expiry 5 at instant 5 already counts as expired, so C leaves without a delete, and level 101
  // goes with it.
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"B"}));

  // An identified new entry may share a position.
  apply_ok(side, Op("D").action(kNew).level(100, 1).pos(2).entry_id("D1"));
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"B", "D"}));
  // Each of the eight applied operations is kept, including the delete of A and the update with
  // which C expired.
  EXPECT_EQ(side.deltas().size(), 8u);
}

TEST(ApplyToSide, PositionalDeletionsCountOneScopePair) {
  // Best first, the side reads a, x, b, y, c. Positions count within one pair of scope and ticker,
  // so in the empty pair a is 1, b is 2 and c is 3; x differs by scope and y by ticker.
  const auto filled = [] {
    BookSide side = empty_side(kBuy);
    apply_ok(side, Op("a").level(103, 1));
    apply_ok(side, Op("x").level(102, 1).scope("S"));
    apply_ok(side, Op("b").level(102, 1));
    apply_ok(side, Op("y").level(101, 1).ticker("ABC"));
    apply_ok(side, Op("c").level(100, 1));
    return side;
  };
  BookSide thru = filled();
  // Through position 2 takes a and b, and x between them stays.
  apply_ok(thru, Op("t").action(kThru).pos(2));
  EXPECT_EQ(live_codes(thru), (std::vector<std::string>{"x", "y", "c"}));
  // A positional deletion names a range and not one entry, so the applied operation has no price
  // to carry. A rebuild later refuses such an operation, as the "delta without price" case shows.
  EXPECT_FALSE(thru.deltas().back()->event.price.has_value());
  BookSide from = filled();
  // From position 2 takes b and c, the second and third of the pair.
  apply_ok(from, Op("f").action(kFrom).pos(2));
  EXPECT_EQ(live_codes(from), (std::vector<std::string>{"a", "x", "y"}));
  BookSide all = filled();
  // x stands second on the side but is the first and only entry of scope S, so position 1 means x.
  apply_ok(all, Op("f").action(kFrom).pos(1).scope("S"));
  EXPECT_EQ(live_codes(all), (std::vector<std::string>{"a", "b", "y", "c"}));
}

TEST(ApplyToSide, KindChangesBetweenOrdersAndQuotes) {
  BookSide side = empty_side(kBuy);
  apply_ok(side, Op("O").level(100, 1));
  // A quote that updates a live order is recorded as an order, both among the applied operations
  // and on the level.
  apply_ok(side, Op("O", OperationKind::Quote).action(kChange).size(units(2)).at(1));
  EXPECT_EQ(side.deltas().back()->kind, OperationKind::Order);
  EXPECT_EQ(side.levels().begin()->second.front()->kind, OperationKind::Order);

  apply_ok(side, Op("Q", OperationKind::Quote).level(99, 1));
  // The other direction: with an ORDERID the update makes the live quote an order.
  apply_ok(side, Op("Q").action(kOverlay).size(units(3)).order_id("X").at(1));
  EXPECT_EQ(side.deltas().back()->kind, OperationKind::Order);
}

// --- Continuing a live predecessor.

TEST(ContinuePredecessor, ChainsALaterEvent) {
  const EventOperation live = Op("A").level(100, 5).seq(4).at(10).crea(3).expires(100).state("20NEW");
  const EventOperation next =
      continue_predecessor(Op("A").action(kChange).size(units(6)).at(20).state("20NEW").build(), live,
                           OperationKind::Order);
  // One more than the live event's 4, although the update states no sequence number. Creation 3
  // and expiry 100 are inherited in the same way, while the prev fields take the live event's own
  // uuid, instant 10, price 100 and quantity 5.
  EXPECT_EQ(next.event.seqnum, 5u);
  EXPECT_EQ(next.event.prevuuid, live.event.curruuid);
  EXPECT_EQ(next.event.prevunix, 10);
  EXPECT_EQ(next.event.creaunix, 3);
  EXPECT_EQ(next.event.exprtime, 100);
  EXPECT_EQ(next.event.prevpx, units(100));
  EXPECT_EQ(next.event.prevqty, units(5));
  // An equal curruuid would mark the update as another observation of the same event, and it would
  // not be chained.
  EXPECT_NE(next.event.curruuid, live.event.curruuid);
  ASSERT_TRUE(next.book);
  EXPECT_EQ(next.book->mdupdateaction, kChange);

  // Its own expiry stands even before the predecessor's.
  EXPECT_EQ(continue_predecessor(Op("A").size(units(6)).at(20).expires(50), live, OperationKind::Order).event.exprtime,
            50);
  // An earlier event is not chained: only its identities are finalized.
  const EventOperation early = continue_predecessor(Op("A").size(units(6)).at(5).seq(1), live, OperationKind::Order);
  // The stated 1 stands; chaining would have made it 5.
  EXPECT_EQ(early.event.seqnum, 1u);
  EXPECT_FALSE(early.event.prevuuid.has_value());
  EXPECT_FALSE(early.event.prevpx.has_value());
}

TEST(ContinuePredecessor, StatesMergeByRank) {
  struct Case {
    const char* live;
    const char* update;
    const char* result;
  };
  // The higher leading number wins whichever side states it: 70 stays over a later 20, 90 replaces
  // 20, and 00 does not erase 20.
  for (const Case& c : {Case{"70REPLACED", "20NEW", "70REPLACED"}, Case{"20NEW", "90CANCELED", "90CANCELED"},
                        Case{"20NEW", "00UNKNOWN", "20NEW"}}) {
    const EventOperation live = Op("A").level(100, 5).at(1).state(c.live);
    EXPECT_EQ(continue_predecessor(Op("A").level(100, 5).at(2).state(c.update), live, OperationKind::Order)
                  .event.state.view(),
              c.result);
  }
}

TEST(ContinuePredecessor, ASecondObservationKeepsTheChain) {
  Op first = Op("A").level(100, 5).at(10);
  // The chain fields are set after building, so live differs from a fresh build of the same event
  // while its curruuid stays as built.
  EventOperation live = first.build();
  live.event.seqnum = 7;
  live.event.prevuuid = 42;
  live.event.prevunix = 4;
  live.event.prevpx = units(90);
  live.event.snapunix = 9;
  // The same event again: same digest, instant and sequence give the same
  // curruuid.
  const EventOperation twin = continue_predecessor(first.build(), first.build(), OperationKind::Order);
  EXPECT_EQ(twin.event.curruuid, first.build().event.curruuid);
  EventOperation replay = first.build();
  // The shared curruuid is what makes this a repeat of the live event and not its successor.
  replay.event.curruuid = live.event.curruuid;
  const EventOperation again = continue_predecessor(std::move(replay), live, OperationKind::Order);
  // The replay stated none of these values; they come from the live event. Treated as a successor
  // it would have had sequence 8, a previous instant of 10 and a previous price of 100.
  EXPECT_EQ(again.event.seqnum, 7u);
  EXPECT_EQ(again.event.prevuuid, std::optional<Uuid128>(42));
  EXPECT_EQ(again.event.prevunix, 4);
  EXPECT_EQ(again.event.snapunix, 9);
  EXPECT_EQ(again.event.prevpx, units(90));
}

// --- Live depth and best level.

TEST(BestLevel, SumsTheBestLevelOnly) {
  const BookSide empty = empty_side(kBuy);
  // An empty side has no price and no quantity at all, rather than zeros.
  EXPECT_FALSE(empty.facts().price.has_value());
  EXPECT_FALSE(empty.facts().quantity.has_value());
  EXPECT_EQ(empty.facts().currency.view(), "XXX");
  EXPECT_EQ(empty.facts().unit.view(), "");

  BookSide side = empty_side(kBuy);
  apply_ok(side, Op("a").px(dec("101.0")).size(units(5)).currency("EUR"));
  // b rests on the best level without a size. It adds nothing to the sum, 5 + 2 = 7, and its USD
  // does not displace the EUR of a, the first entry. The 50 at price 100 is left out.
  apply_ok(side, Op("b").price(dec("101.0")).currency("USD"));
  apply_ok(side, Op("c").px(dec("101.0")).size(units(2)));
  apply_ok(side, Op("d").level(100, 50));
  const OperationEventData facts = side.refresh_best_level().value();
  EXPECT_EQ(facts.price, dec("101"));
  EXPECT_EQ(facts.quantity, units(7));
  EXPECT_EQ(facts.currency.view(), "EUR");
  EXPECT_EQ(facts.side, kBuy);

  BookSide huge = empty_side(kSell);
  Fixed18 big = 6;  // 6 * 10^37 as a coefficient: two of them need 39 digits
  for (int i = 0; i < 37; ++i) big *= 10;
  for (const char* code : {"x", "y"}) {
    EventOperation op = Op(code).ask().px(units(1));
    op.event.quantity = big;
    // Each quantity fits by itself and both are accepted; the sum, 12 * 10^37, is refused only
    // when the summary is computed.
    ASSERT_TRUE(apply_to_side(huge, std::move(op), nullptr, nullptr).ok());
  }
  const auto overflow = huge.refresh_best_level();
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(refusal(overflow.error()), std::make_pair(std::string("$.quantity"),
                                                      std::string("aggregate best-level quantity exceeds decimal18")));
}

TEST(BestLevel, EmptySidesNeedABidOrAskCode) {
  EXPECT_TRUE(BookSide::empty(kSshort).value().ask());
  for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{7}, kCross}) {
    const auto side = BookSide::empty(code);
    ASSERT_FALSE(side.ok());
    EXPECT_EQ(refusal(side.error()).first, "$.side");
  }
  EXPECT_EQ(refusal(BookSide::empty(kCross).error()).second, "expected a bid or ask side, got \"CROSS\"");
}

TEST(RebuildLive, ReplacesTheCoveredScopePairs) {
  BookSide side = empty_side(kBuy);
  apply_ok(side, Op("keep").level(100, 1).scope("B").ticker("XYZ"));
  apply_ok(side, Op("drop").level(101, 1).scope("A").ticker("XYZ"));
  apply_ok(side, Op("gone").level(99, 1).scope("C").ticker("XYZ"));
  std::vector<EventOperation> entries;
  entries.push_back(Op("p3").level(98, 1).scope("A").ticker("XYZ").pos(3));
  entries.push_back(Op("pn").level(98, 1).scope("A").ticker("XYZ"));
  entries.push_back(Op("p1").level(98, 1).scope("A").ticker("XYZ").pos(1));
  // Scope C is covered but gets no entry, so "gone" is removed without a replacement. Scope B is
  // not covered, so "keep" stays.
  const std::set<ScopePair> scopes{ScopePair{SmallString("A"), SmallString("XYZ")},
                                   ScopePair{SmallString("C"), SmallString("XYZ")}};
  ASSERT_TRUE(side.rebuild_live(std::move(entries), scopes).ok());
  // The new entries arrive as position 3, none and 1 and are put in order within level 98.
  EXPECT_EQ(live_codes(side), (std::vector<std::string>{"keep", "p1", "p3", "pn"}));
  EXPECT_EQ(side.live_count(), 4u);
  // The rebuild also renews the facts: with "drop" at 101 removed, "keep" at 100 is the best.
  EXPECT_EQ(side.facts().price, units(100));
}

TEST(RebuildLive, RefusalsLeaveTheSideUnchanged) {
  struct Case {
    const char* name;
    std::vector<Op> entries;
    bool delta_without_price;
    const char* path;
    const char* reason;
  };
  const std::string dup = "duplicate live market identity ";
  // The indexes in the paths count the entries that stay before the new ones: k is $.live[0], so
  // the first new entry is $.live[1] and the filled one $.live[2].
  const std::vector<Case> cases = {
      {"filled entry", {Op("a").level(100, 1), Op("f").level(100, 1).state("80FILLED")}, false, "$.live[2].state",
       "expected every live operation to have a live state"},
      {"wrong side", {Op("s").ask().level(100, 1)}, false, "$.live[1].side", "expected \"BUY\", got \"SELL\""},
      {"execution", {Op("e", OperationKind::Execution).level(100, 1)}, false, "$.live[1]",
       "expected an order or quote on a book side"},
      {"no price", {Op("n").size(units(1))}, false, "$.live[1].price", "expected a price on a book side"},
      {"delta without price", {}, true, "$.deltas[1].price", "expected a price on a book side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookSide side = empty_side(kBuy);
    apply_ok(side, Op("k").level(90, 1).scope("other"));
    // Leaves a second applied operation, $.deltas[1], without a price. It shows that a rebuild
    // checks the applied operations as well as the live entries.
    if (c.delta_without_price) apply_ok(side, Op("t").action(kThru).pos(1).scope("other"));
    const std::vector<std::string> before = live_codes(side);
    const OperationEventData facts = side.facts();
    std::vector<EventOperation> entries;
    for (const Op& op : c.entries) entries.push_back(op);
    // Only the empty scope pair is covered, so k in scope "other" stays.
    const Status status = side.rebuild_live(std::move(entries), {ScopePair{}});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(refusal(status.error()), std::make_pair(std::string(c.path), std::string(c.reason)));
    EXPECT_EQ(live_codes(side), before);
    EXPECT_EQ(side.facts(), facts);
  }

  // A filled entry among the applied operations passes.
  BookSide side = empty_side(kBuy);
  // 80 is not below 80, so f never stays live, yet it remains among the applied operations. The
  // live state is demanded of live entries only.
  apply_ok(side, Op("f").level(100, 1).state("80FILLED"));
  EXPECT_TRUE(side.rebuild_live({}, {}).ok());

  // One cross code twice in a scope pair is refused at the second; in two
  // scopes it is two entries.
  std::vector<EventOperation> twice;
  twice.push_back(Op("same").level(100, 1).scope("A"));
  twice.push_back(Op("same").level(101, 1).scope("A"));
  // No scope is covered and nothing is live, so the second entry is $.live[1].
  const Status repeated = side.rebuild_live(std::move(twice), {});
  ASSERT_FALSE(repeated.ok());
  const auto [path, reason] = refusal(repeated.error());
  EXPECT_EQ(path, "$.live[1]");
  EXPECT_EQ(reason.substr(0, dup.size()), dup);
  EXPECT_EQ(reason.substr(reason.size() - 11), " in scope A");
  // The identity is printed as a uuid, 36 characters, followed by the 11 of " in scope A".
  // Checking the length avoids writing out the derived value.
  EXPECT_EQ(reason.size(), dup.size() + 36 + 11);
  std::vector<EventOperation> apart;
  apart.push_back(Op("same").level(100, 1).scope("A"));
  apart.push_back(Op("same").level(101, 1).scope("B"));
  EXPECT_TRUE(side.rebuild_live(std::move(apart), {}).ok());
  // Scope is part of the identity, so one code gives two live entries; f is not among them.
  EXPECT_EQ(side.live_count(), 2u);
}

}  // namespace
}  // namespace tessmar::graph::book
