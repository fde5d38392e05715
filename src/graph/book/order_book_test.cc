/*
 * Exercises an order book through groups of operations applied at one instant, snapshots that
 * replace covered scope and symbol pairs, moves of events to another instant, and checks of
 * components against a record. Input is built with Op, applied to a small prepared book, and read
 * back as live entries, record parts and book facts. Refusals are compared by path and reason,
 * with state_digest taken before and after to show an unchanged book. Live entries outlast an
 * instant while deltas, executions and snapshot pairs belong to the current one, so the order and
 * instants of the calls matter.
 */
#include "graph/book/order_book.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fix/market/trade.h"
#include "graph/book/order_book_checks.h"
#include "graph/book/order_book_test_support.h"
#include "graph/book/restamp.h"

namespace tessmar::graph::book {
namespace {

using testing::dec;
using testing::kCross;
using testing::live_codes;
using testing::Op;
using testing::open_book;
using testing::refusal;
using testing::units;

using Group = std::vector<MarketOperation>;
using Expect = std::pair<std::string, std::string>;

Group group_of(std::initializer_list<Op> ops) {
  Group out;
  for (const Op& op : ops) out.emplace_back(op.build());
  return out;
}

// A failed ASSERT returns from this helper alone, so the calling test runs on with the book as it
// then stands. The refusal text is built only on failure, when the status holds an error to read.
void apply_ok(OrderBook& book, Group group) {
  const Status status = book.apply_group(std::move(group));
  ASSERT_TRUE(status.ok()) << refusal(status.error()).first << ": " << refusal(status.error()).second;
}

// A book at instant 10 with depth on both sides and record parts.
OrderBook busy_book() {
  // The book opens at 0 and the group moves it to 10. EXPECT is used because ASSERT needs a
  // function that returns void. Tests rely on b1 as best bid with size 2, and on one execution in
  // the record parts.
  OrderBook book = open_book("XYZ", 0);
  EXPECT_TRUE(book.apply_group(group_of({Op("b1").level(100, 2).at(10), Op("a1").ask().level(102, 3).at(10),
                                         Op("x1", OperationKind::Execution).price(units(101)).at(10)}))
                  .ok());
  return book;
}

// Gives 6 * 10^37. One such quantity is accepted on a level, but two at the same price add up to
// 12 * 10^37, which the book must refuse.
Fixed18 huge_quantity() {
  Fixed18 big = 6;
  for (int i = 0; i < 37; ++i) big *= 10;
  return big;
}

// Each refusal must be all or nothing: the cases include groups whose first operation is valid or
// deletes entries by position, so work done before the failing operation must not show in the
// digest.
TEST(OrderBookGroups, RefusalsLeaveTheBookAsItWas) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Expect expect;
  };
  Op huge = Op("h").level(100, 1).at(20);
  // The quantity is replaced after build, so the identities were settled with size 1 and the book
  // part still states 1. The event's quantity alone is huge.
  const auto with_huge = [&huge] {
    EventOperation op = huge.build();
    op.event.quantity = huge_quantity();
    return op;
  };
  const std::vector<Case> cases = {
      {"instants differ", {Op("n").level(99, 1).at(20), Op("m").level(98, 1).at(21)},
       {"$.operations", "expected every operation in one atomic group to have the same currunix"}},
      {"before the book", {Op("n").level(99, 1).at(5)}, {"$.operations", "expected a timestamp at or after 10, got 5"}},
      {"other symbol", {Op("n").level(99, 1).at(20).ticker("ABC")},
       {"$.operation.ticker", "expected Some(\"XYZ\"), got Some(\"ABC\")"}},
      {"future snapshot instant", {Op("n").level(99, 1).at(20).snap(25)},
       {"$.operation[0].snapunix", "expected an effective timestamp at or before 20, got Some(25)"}},
      {"cross side", {Op("n").side(kCross).level(99, 1).at(20)},
       {"$.operation.side", "expected a bid or ask operation, got \"CROSS\""}},
      {"side refusal", {Op("n").action(UpdateAction::Change).size(units(1)).at(20)},
       {"$.operation.book.mdentrypx", "a partial update without a live predecessor must state its price"}},
      {"second of a group fails", {Op("n").level(99, 1).at(20), Op("b1").ask().level(101, 1).at(20).ticker("Q")},
       {"$.operation.ticker", "expected Some(\"XYZ\"), got Some(\"Q\")"}},
      {"after a positional deletion", {Op("t").action(UpdateAction::DeleteThru).pos(1).at(20),
                                       Op("z").side(0).level(1, 1).at(20)},
       {"$.operation.side", "expected a bid or ask operation, got \"UNKNOWN\""}},
  };
  for (const bool same_instant : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (same_instant ? " at the book instant" : ""));
      OrderBook book = busy_book();
      // Setting the clock by hand puts the book at the group's own instant, 20, so every case is
      // also tried without the step to a later instant, which resets the record parts.
      if (same_instant) book.facts.currunix = 20;
      // With the book at 20 the expected text, which names 10 as the bound, would no longer match.
      if (same_instant && c.expect.second.find("at or after") != std::string::npos) continue;
      const std::uint64_t before = state_digest(book);
      Group group;
      for (const Op& op : c.ops) group.emplace_back(op.build());
      const Status status = book.apply_group(std::move(group));
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(refusal(status.error()), c.expect);
      EXPECT_EQ(state_digest(book), before);
    }
  }
  // The best level overflowing once the group is applied, alone and in a
  // group.
  for (const bool alone : {true, false}) {
    OrderBook book = busy_book();
    // The first huge entry joins b1 at price 100 and is accepted, so the level sits just under the
    // limit. The digest is taken after this step, because this is the state the refused group must
    // leave.
    ASSERT_TRUE(book.apply_group({MarketOperation(with_huge())}).ok());
    const std::uint64_t before = state_digest(book);
    Op other = Op("h2").level(100, 1).at(30);
    EventOperation second = other.build();
    second.event.quantity = huge_quantity();
    Group group;
    // The extra bid at 50 is far from the best level, so it makes the group longer without
    // changing which sum overflows.
    if (!alone) group.emplace_back(Op("n").level(50, 1).at(30).build());
    // A second 6 * 10^37 at price 100 joins the same best bid level. Each entry is acceptable by
    // itself; the refusal comes from the sum, and its path is therefore the book's quantity and
    // not an operation's.
    group.emplace_back(std::move(second));
    const Status status = book.apply_group(std::move(group));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(refusal(status.error()), Expect("$.quantity", "aggregate best-level quantity exceeds decimal18"));
    EXPECT_EQ(state_digest(book), before);
  }
}

TEST(OrderBookGroups, ABookWithoutSymbolRefusesSymbols) {
  OrderBook book = open_book("", 0);
  const Status status = book.apply_group(group_of({Op("n").level(99, 1).ticker("ABC")}));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(refusal(status.error()), Expect("$.operation.ticker", "expected None, got Some(\"ABC\")"));
  // A GLOBAL book is the exception to the symbol rule: operations of ABC and DEF rest side by side
  // in it.
  OrderBook global = open_book("GLOBAL", 0);
  apply_ok(global, group_of({Op("n").level(99, 1).ticker("ABC"), Op("m").level(98, 1).ticker("DEF")}));
  EXPECT_EQ(global.bid.live_count(), 2u);
}

TEST(OrderBookGroups, ComponentInstantsAreBoundByTheBook) {
  OrderBook book = open_book("XYZ", 10);
  // Applied directly, an operation may not be later than the book, so 11 is refused by a book at
  // 10. apply_group is what moves the clock: busy_book goes from 0 to 10 through it.
  const auto result = book.apply_operation(Op("n").level(99, 1).at(11).build(), nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(refusal(result.error()),
            Expect("$.operation[0].currunix", "expected a component timestamp at or before 10, got 11"));
}

TEST(OrderBookGroups, EmptyAndSameInstantGroups) {
  OrderBook book = busy_book();
  // The mark is set by hand to show two things: an empty group leaves the digest as it was, and
  // the next real group clears the mark even though the instant stays 10.
  book.facts.snapunix = 7;
  const std::uint64_t before = state_digest(book);
  ASSERT_TRUE(book.apply_group({}).ok());
  EXPECT_EQ(state_digest(book), before);

  // At the same instant the record parts grow; at a later one they start
  // afresh.
  apply_ok(book, group_of({Op("b2").level(99, 1).at(10)}));
  EXPECT_EQ(book.bid.deltas().size(), 2u);
  EXPECT_EQ(book.executions.size(), 1u);
  EXPECT_FALSE(book.facts.snapunix.has_value());
  // Moving from 10 to 11 leaves b3 as the one bid delta and drops the execution, yet b1 and b2
  // stay live: resting entries are carried over, the record of changes is not.
  apply_ok(book, group_of({Op("b3").level(98, 1).at(11)}));
  EXPECT_EQ(book.bid.deltas().size(), 1u);
  EXPECT_TRUE(book.ask.deltas().empty());
  EXPECT_TRUE(book.executions.empty());
  EXPECT_EQ(book.facts.currunix, 11);
  EXPECT_EQ(live_codes(book.bid), (std::vector<std::string>{"b1", "b2", "b3"}));
}

TEST(OrderBookGroups, AnOrderMovingSidesLeavesItsOldSide) {
  // The move is tried as a group of one and with a second order beside it, since both must remove
  // the old ask entry and leave the same result.
  for (const bool in_group : {false, true}) {
    OrderBook book = open_book("XYZ", 0);
    apply_ok(book, group_of({Op("o").ask().level(101, 1).at(1)}));
    Group group = group_of({Op("o").bid().level(100, 1).at(2)});
    // The companion rests at 90, below the moved order's 100, so "o" is still the first live bid.
    if (in_group) group.emplace_back(Op("p").bid().level(90, 1).at(2).build());
    apply_ok(book, std::move(group));
    EXPECT_EQ(book.ask.live_count(), 0u);
    EXPECT_EQ(live_codes(book.bid).front(), "o");
    EXPECT_FALSE(book.ask.facts().price.has_value());
    EXPECT_EQ(book.bid.facts().price, units(100));
    // The move continued the ask entry's lifecycle.
    EXPECT_EQ(book.bid.levels().begin()->second.front()->event.seqnum, 1u);
  }
}

TEST(OrderBookGroups, ExecutionsAreSortedWithoutRepeats) {
  OrderBook book = open_book("XYZ", 0);
  const EventOperation x = Op("x", OperationKind::Execution).price(units(1)).at(5);
  const EventOperation y = Op("y", OperationKind::Execution).price(units(2)).at(5);
  // The operations come as y, x, x. The repeat is dropped and the rest is ordered by curruuid, so
  // the result does not depend on the order of arrival.
  apply_ok(book, {MarketOperation(y), MarketOperation(x), MarketOperation(x)});
  ASSERT_EQ(book.executions.size(), 2u);
  EXPECT_LT(book.executions[0].event.curruuid, book.executions[1].event.curruuid);
  // Executions are recorded without resting on either side.
  EXPECT_EQ(book.bid.live_count() + book.ask.live_count(), 0u);
  // One at a time, in place, the same holds.
  OrderBook single = open_book("XYZ", 0);
  apply_ok(single, {MarketOperation(y)});
  apply_ok(single, {MarketOperation(x)});
  apply_ok(single, {MarketOperation(x)});
  EXPECT_EQ(single.executions.size(), 2u);
  // Three single groups at one instant must end with the same book identity as one group of three.
  EXPECT_EQ(single.facts.curruuid, book.facts.curruuid);
  // A trade brings its executions.
  Trade trade;
  trade.event = Op("t", OperationKind::Trade).at(6).build().event;
  // The execution's sequence of 9 differs from the trade's own, so it would show in the book's
  // facts if it were taken from there. The trade is at 6, which also drops the two executions
  // recorded at 5.
  trade.sides.push_back(Op("e1", OperationKind::Execution).at(6).seq(9));
  apply_ok(single, {MarketOperation(std::move(trade))});
  EXPECT_EQ(single.executions.size(), 1u);
  EXPECT_EQ(single.facts.seqnum, 0u);  // the root's sequence, not the execution's
}

TEST(OrderBookGroups, SnapshotEntriesClearTheirScopeFirst) {
  OrderBook book = open_book("XYZ", 0);
  // Entries are cleared by scope and symbol together. Entry "d" shares scope A but states no
  // symbol, so it belongs to another pair than "a" and "c".
  apply_ok(book, group_of({Op("a").level(100, 1).scope("A").ticker("XYZ").at(1),
                           Op("b").level(99, 1).scope("B").ticker("XYZ").at(1),
                           Op("c").ask().level(101, 1).scope("A").ticker("XYZ").at(1),
                           Op("d").ask().level(102, 1).scope("A").at(1)}));
  EmptyBookSnapshot control;
  control.event = Op("ctl").at(2).ticker("XYZ").build().event;
  control.bookscope = SmallString("A");
  // The control carries no entry of its own: it empties the pair (A, XYZ) on both sides, taking
  // "a" from the bids and "c" from the asks.
  apply_ok(book, {MarketOperation(control)});
  EXPECT_EQ(live_codes(book.bid), (std::vector<std::string>{"b"}));
  EXPECT_EQ(live_codes(book.ask), (std::vector<std::string>{"d"}));  // another symbol and scope pair
  EXPECT_EQ(book.snapshotpartitions, (std::set<ScopePair>{ScopePair{SmallString("A"), SmallString("XYZ")}}));

  // An entry with the Snapshot action clears its own pair before it is added, so "b" gives way to
  // "n". At the later instant 3 the pair recorded at 2 is gone from the set.
  apply_ok(book, group_of({Op("n").action(UpdateAction::Snapshot).level(98, 1).scope("B").ticker("XYZ").at(3)}));
  EXPECT_EQ(live_codes(book.bid), (std::vector<std::string>{"n"}));
  EXPECT_EQ(book.snapshotpartitions, (std::set<ScopePair>{ScopePair{SmallString("B"), SmallString("XYZ")}}));
}

TEST(OrderBookFacts, MidPriceQuantityAndCurrency) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::optional<Fixed18> price;
    std::optional<Fixed18> quantity;
    const char* currency;
  };
  // With both sides present, price and quantity are midpoints of the best levels: (100 + 101) / 2
  // = 100.5 and (2 + 5) / 2 = 3.5. A bid above the ask gives no price but still a quantity, and
  // equal prices are allowed. With one side, its best level counts alone, so the 9 at price 99 is
  // left out. The currency is XXX unless the best levels agree on one.
  const std::vector<Case> cases = {
      {"spread", {Op("b").level(100, 2).currency("EUR"), Op("a").ask().level(101, 5).currency("EUR")},
       dec("100.5"), dec("3.5"), "EUR"},
      {"crossed", {Op("b").level(101, 2), Op("a").ask().level(100, 2).currency("EUR")}, std::nullopt, units(2),
       "XXX"},
      {"locked", {Op("b").level(100, 1), Op("a").ask().level(100, 4)}, units(100), dec("2.5"), "XXX"},
      {"bids only", {Op("b").level(100, 2).currency("USD"), Op("c").level(99, 9)}, units(100), units(2), "USD"},
      {"asks only", {Op("a").ask().level(103, 1)}, units(103), units(1), "XXX"},
      {"nothing", {}, std::nullopt, std::nullopt, "XXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderBook book = open_book("XYZ", 0);
    Group group;
    for (const Op& op : c.ops) group.emplace_back(op.build());
    apply_ok(book, std::move(group));
    EXPECT_EQ(book.facts.price, c.price);
    EXPECT_EQ(book.facts.quantity, c.quantity);
    EXPECT_EQ(book.facts.currency.view(), c.currency);
  }
  EXPECT_EQ(midpoint(units(-3), units(4)), dec("0.5"));
  // A half at the smallest unit is cut toward zero: 3.5 becomes 3 and -3.5 becomes -3.
  EXPECT_EQ(midpoint(3, 4), 3);
  EXPECT_EQ(midpoint(-3, -4), -3);
  Fixed18 top = 1;
  for (int i = 0; i < 38; ++i) top *= 10;
  // The sum of these two, 2 * 10^38 - 2, exceeds the range of a signed 128-bit integer, so a
  // midpoint that adds first and halves afterwards in that width would overflow.
  EXPECT_EQ(midpoint(top - 1, top - 1), top - 1);
}

TEST(OrderBookFacts, ClocksFoldOverTheBooksLife) {
  OrderBook book = open_book("XYZ", 0);
  // The second group has a lower sequence and an earlier creation, which shows how each fact
  // folds: the highest sequence (7 over 2), the earliest creation (1 over 3) and the latest
  // instant (6).
  apply_ok(book, group_of({Op("a").level(100, 1).at(5).seq(7).crea(3)}));
  apply_ok(book, group_of({Op("b").level(99, 1).at(6).seq(2).crea(1)}));
  EXPECT_EQ(book.facts.seqnum, 7u);
  EXPECT_EQ(book.facts.creaunix, 1);
  EXPECT_EQ(book.facts.currunix, 6);
  const Uuid128 before = book.facts.curruuid;
  // Dropping the record parts by hand must not touch the book's identity.
  book.reset_record_parts();
  EXPECT_TRUE(book.bid.deltas().empty());
  EXPECT_EQ(book.facts.curruuid, before);
}

// --- Book snapshots.

struct Snapshot {
  std::vector<Op> bids, asks;
  std::vector<EmptyBookSnapshot> controls;
  std::set<ScopePair> scopes;
};

// The instant is handed over beside the entries and not stamped on them, so a case can hold
// entries older or later than the snapshot itself.
Status apply_snapshot(OrderBook& book, const Snapshot& s, std::int64_t at) {
  std::vector<EventOperation> bids, asks;
  for (const Op& op : s.bids) bids.push_back(op);
  for (const Op& op : s.asks) asks.push_back(op);
  return book.apply_snapshot(std::move(bids), std::move(asks), s.controls, s.scopes, at);
}

EmptyBookSnapshot control_of(std::string_view scope, std::int64_t at, std::optional<std::int64_t> snap = {}) {
  EmptyBookSnapshot control;
  control.event = Op("ctl").at(at).ticker("XYZ").build().event;
  // Assigned after build and in every case, so leaving out the argument means a control without a
  // snapshot instant.
  control.event.snapunix = snap;
  control.bookscope = SmallString(scope);
  return control;
}

// Scope comes first and symbol second. Entries match these pairs only if they state both scope and
// ticker, as those in scoped_book do.
const ScopePair kPairA{SmallString("A"), SmallString("XYZ")};
const ScopePair kPairB{SmallString("B"), SmallString("XYZ")};

OrderBook scoped_book() {
  OrderBook book = open_book("XYZ", 0);
  EXPECT_TRUE(book.apply_group(group_of({Op("a1").level(100, 1).scope("A").ticker("XYZ").at(10),
                                         Op("b1").level(99, 1).scope("B").ticker("XYZ").at(10),
                                         Op("a2").ask().level(101, 1).scope("A").ticker("XYZ").at(10)}))
                  .ok());
  return book;
}

// Coverage follows the pairs passed in, not the entries: the snapshot lists no asks, yet "a2" goes
// because (A, XYZ) is covered. "b1" stays and, with no asks left, sets the price of 99.
TEST(BookSnapshot, ReplacesTheCoveredPairsOnBothSides) {
  OrderBook book = scoped_book();
  // "s2" dates from 15, before the snapshot's 20, and is still accepted; a component may be older
  // but not later. Its sequence of 9 also lifts the book's.
  const Snapshot s{{Op("s1").level(98, 1).scope("A").ticker("XYZ").at(20).snap(20).seq(5),
                    Op("s2").level(97, 1).scope("A").ticker("XYZ").at(15).seq(9)},
                   {},
                   {},
                   {kPairA}};
  ASSERT_TRUE(apply_snapshot(book, s, 20).ok());
  EXPECT_EQ(live_codes(book.bid), (std::vector<std::string>{"b1", "s1", "s2"}));
  EXPECT_EQ(book.ask.live_count(), 0u);
  EXPECT_EQ(book.facts.snapunix, 20);
  EXPECT_EQ(book.facts.currunix, 20);
  EXPECT_GE(book.facts.seqnum, 9u);
  EXPECT_EQ(book.snapshotpartitions, (std::set<ScopePair>{kPairA}));
  EXPECT_EQ(book.facts.price, units(99));
  EXPECT_TRUE(book.bid.deltas().empty());  // a later instant empties the record parts

  // A control alone empties its pair; a second snapshot at the instant adds
  // its pairs.
  ASSERT_TRUE(apply_snapshot(book, Snapshot{{}, {}, {control_of("B", 20)}, {kPairB}}, 20).ok());
  EXPECT_EQ(live_codes(book.bid), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(book.snapshotpartitions, (std::set<ScopePair>{kPairA, kPairB}));
}

TEST(BookSnapshot, RefusalsLeaveTheBookAsItWas) {
  struct Case {
    const char* name;
    Snapshot snapshot;
    std::int64_t at;
    Expect expect;
  };
  // Expiry must lie strictly after the instant, so 20 at 20 is refused. The $.snapshot paths index
  // the lists passed in, whereas $.live indexes the rebuilt side: the filled entry is live[1]
  // because the retained "b1" at 99 sorts before it at 98. These last refusals come after replaced
  // entries were left out, and the book must still be unchanged.
  const std::vector<Case> cases = {
      {"before the book", {}, 5, {"$.snapshot", "expected a timestamp at or after 10, got 5"}},
      {"expired bid", {{Op("s").level(98, 1).at(20).expires(20)}, {}, {}, {kPairA}}, 20,
       {"$.snapshot.bid[0].exprtime", "expected a live expiration after 20, got Some(20)"}},
      {"future bid", {{Op("s").level(98, 1).at(20), Op("t").level(98, 1).at(21)}, {}, {}, {kPairA}}, 20,
       {"$.snapshot.bid[1].currunix", "expected a component timestamp at or before 20, got 21"}},
      {"future ask snapshot instant", {{}, {Op("s").ask().level(98, 1).at(20).snap(22)}, {}, {kPairA}}, 20,
       {"$.snapshot.ask[0].snapunix", "expected an effective timestamp at or before 20, got Some(22)"}},
      {"future control", {{}, {}, {control_of("A", 20), control_of("A", 21)}, {kPairA}}, 20,
       {"$.snapshot.controls[1].currunix", "expected a component timestamp at or before 20, got 21"}},
      {"future control snapshot", {{}, {}, {control_of("A", 20, 23)}, {kPairA}}, 20,
       {"$.snapshot.controls[0].snapunix", "expected an effective timestamp at or before 20, got Some(23)"}},
      {"filled entry", {{Op("s").level(98, 1).at(20).state("80FILLED").scope("A").ticker("XYZ")}, {}, {}, {kPairA}},
       20, {"$.live[1].state", "expected every live operation to have a live state"}},
      {"bid on the ask side", {{}, {Op("s").bid().level(98, 1).at(20)}, {}, {kPairA}}, 20,
       {"$.live[0].side", "expected \"SELL\", got \"BUY\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderBook book = scoped_book();
    const std::uint64_t before = state_digest(book);
    const Status status = apply_snapshot(book, c.snapshot, c.at);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(refusal(status.error()), c.expect);
    EXPECT_EQ(state_digest(book), before);
  }
}

// --- Restamping.

TEST(Restamp, IdentitiesFollowTheInstant) {
  OperationEventData facts = Op("a").level(100, 1).at(1'000'000'000).seq(3).build().event;
  restamp(facts, 2'000'000'000);
  const Uuid128 first = facts.curruuid;
  const std::uint64_t digest = facts.currhashcode;
  // Restamping to the same instant must give the same identity and digest, so repeating the call
  // is harmless.
  restamp(facts, 2'000'000'000);
  EXPECT_EQ(facts.curruuid, first);
  EXPECT_EQ(facts.currhashcode, digest);
  EXPECT_EQ(facts.currunix, 2'000'000'000);
  // A negative instant is stored, but the identity derived for the earlier instant remains.
  restamp(facts, -5);
  EXPECT_EQ(facts.currunix, -5);
  EXPECT_EQ(facts.curruuid, first);

  set_state(facts, SmallString("90EXPIRED"));
  EXPECT_EQ(facts.state.view(), "90EXPIRED");
  // The result tells whether the key was present; here it was not.
  EXPECT_FALSE(remove_altid(facts, "MDENTRYREFID"));
  OperationEventData referring = Op("r").ref_id("X").entry_id("Y").build().event;
  EXPECT_TRUE(remove_altid(referring, "MDENTRYREFID"));
  EXPECT_FALSE(idmap::lookup(referring.altids, "MDENTRYREFID").has_value());
  EXPECT_TRUE(idmap::lookup(referring.altids, "MDENTRYID").has_value());
}

TEST(Restamp, TradesMoveTheExecutionsNotYetThere) {
  // Milliseconds apart: a UUIDv7 dates its event to the millisecond.
  constexpr std::int64_t kMs = 1'000'000;
  Trade trade;
  trade.event = Op("t", OperationKind::Trade).at(100 * kMs).build().event;
  for (std::int64_t at : {100, 50, 60}) {
    trade.sides.push_back(Op("e" + std::to_string(at), OperationKind::Execution).at(at * kMs));
  }
  // Identities are noted before the move for comparison by index. The executions start at 100, 50
  // and 60 ms and the trade goes to 100 ms, so index 0 keeps its identity and the other two
  // change.
  std::vector<Uuid128> before;
  for (const EventOperation& execution : trade.sides) before.push_back(execution.event.curruuid);
  restamp_trade(trade, 100 * kMs);
  EXPECT_EQ(trade.event.currunix, 100 * kMs);
  ASSERT_EQ(trade.sides.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trade.sides[i].event.currunix, 100 * kMs);
    // Only the executions that moved take new identities.
    EXPECT_EQ(trade.sides[i].event.curruuid == before[i], i == 0);
  }
}

// --- Record checks.

TEST(RecordChecks, ComponentsAgainstTheRecord) {
  std::vector<EventOperation> list;
  list.push_back(Op("a").at(10).ticker("XYZ").seq(4).crea(5));
  // This entry expired at 5 and has no symbol. Expiry matters only where the last argument asks
  // for live entries, and a missing symbol passes the check for XYZ.
  list.push_back(Op("b").at(10).expires(5).seq(4));
  EXPECT_TRUE(check_component_instants(10, "bid.deltas", list, false).ok());
  EXPECT_TRUE(check_symbol(SmallString("XYZ"), "bid.deltas", list).ok());
  EXPECT_TRUE(check_symbol(SmallString("GLOBAL"), "bid.deltas", list).ok());

  struct Case {
    const char* name;
    Status status;
    Expect expect;
  };
  OperationEventData bounds;
  // Both bounds break the rule, with sequence 3 below 4 and creation 6 after 5; the sequence is
  // the one reported. The next record has sequence 9, so its missing creation is what fails.
  bounds.seqnum = 3;
  bounds.creaunix = 6;
  OperationEventData no_crea;
  no_crea.seqnum = 9;
  std::vector<EventOperation> exec;
  exec.push_back(Op("e").at(1).build());
  exec.back().event.execunix = 50;
  OperationEventData late_exec;
  late_exec.execunix = 40;
  const std::vector<Case> cases = {
      {"future", check_component_instants(9, "executions", list, false),
       {"$.executions[0].currunix", "expected a component timestamp at or before 9, got 10"}},
      {"expired live", check_component_instants(10, "bid.live", list, true),
       {"$.bid.live[1].exprtime", "expected a live expiration after 10, got Some(5)"}},
      {"symbol", check_symbol(SmallString("ABC"), "ask.deltas", list),
       {"$.ask.deltas[0]", "expected symbol Some(\"ABC\"), got Some(\"XYZ\")"}},
      {"no symbol", check_symbol(std::nullopt, "ask.deltas", list),
       {"$.ask.deltas[0]", "expected symbol None, got Some(\"XYZ\")"}},
      {"sequence", check_book_bounds(bounds, "bid.deltas", list),
       {"$.bid.deltas[0].seqnum", "expected at least 4, got 3"}},
      {"creation", check_book_bounds(no_crea, "bid.deltas", list),
       {"$.bid.deltas[0].creaunix", "expected the book bound at or before 5, got None"}},
      {"execution", check_book_bounds(late_exec, "executions", exec),
       {"$.executions[0].execunix", "expected the book bound at or after 50, got Some(40)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(refusal(c.status.error()), c.expect);
  }
  OperationEventData equal = no_crea;
  // Bounds are inclusive: a sequence of 4 and a creation of 5 equal the entries' own and pass.
  equal.seqnum = 4;
  equal.creaunix = 5;
  EXPECT_TRUE(check_book_bounds(equal, "bid.deltas", list).ok());

  // Live entries count across the side's levels.
  OrderBook book = open_book("XYZ", 0);
  apply_ok(book, group_of({Op("a").level(100, 1).at(3), Op("b").level(99, 1).at(3).expires(8)}));
  // The entry expiring at 8 is live at 7 and refused at 8. Its index is 1 because counting runs on
  // from the level at 100 to the one at 99.
  EXPECT_TRUE(check_live_instants(7, "bid.live", book.bid).ok());
  const Status expired = check_live_instants(8, "bid.live", book.bid);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(refusal(expired.error()).first, "$.bid.live[1].exprtime");
  EXPECT_EQ(component_path("snapshot.bid", 3, "currunix"), "$.snapshot.bid[3].currunix");
}

}  // namespace
}  // namespace tessmar::graph::book
