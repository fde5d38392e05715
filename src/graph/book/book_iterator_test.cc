/*
 * Checks the book iterator from end to end: small operations go in through a held source, and the
 * queued records and errors come out as short text lines compared in order. `IterOrder` describes
 * an operation, `iter_item` wraps it as a stream item, `iter_run` steps and drains the iterator to
 * its end, and `iter_lines` and `iter_record` read the result. The cases cover key order, global
 * mode, failures, grid points, expiries and snapshots. Side `Cross` serves throughout as the order
 * that makes a book's group fail.
 */
#include "graph/book/book_iterator.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fix/market/trade.h"
#include "graph/element/element.h"
#include "idmap/idmap.h"
#include "side/side.h"
#include "state/state.h"

namespace tessmar::graph::book {
namespace {

using fix::market::StreamItem;

// The factor that turns a whole number into an 18-decimal value. The constant has the type Fixed18
// so that products are formed in it: a price of 10 becomes 10^19, which a signed 64-bit integer
// cannot hold.
constexpr Fixed18 kIterUnit = static_cast<Fixed18>(1'000'000'000'000'000'000LL);

// One order of a symbol: an entry `code` (its cross code, hence its
// identity) at a price and size, placed by an update action.
struct IterOrder {
  // The tests use designated initializers, which must follow declaration order, so moving a field
  // breaks them. Operations left with the default ticker share the book AAA.
  std::string ticker = "AAA";
  std::int64_t at = 0;
  std::string side = "Buy";
  // Two operations with the same code address the same entry, which is how the replacement test
  // changes an order.
  std::string code = "e1";
  std::int64_t price = 10;
  std::int64_t size = 1;
  UpdateAction action = UpdateAction::New;
  std::optional<std::int64_t> exprtime = std::nullopt;
  // When set, the operation is part of a snapshot and is taken at this instant instead of `at`.
  std::optional<std::int64_t> snapunix = std::nullopt;
  OperationKind kind = OperationKind::Order;
  // A separate flag, because an empty ticker text would still set a ticker.
  bool has_ticker = true;
};

EventOperation iter_order(const IterOrder& spec) {
  EventOperation operation;
  OperationEventData& facts = operation.event;
  if (spec.has_ticker) facts.set_ticker(SmallString(spec.ticker));
  facts.currunix = spec.at;
  facts.snapunix = spec.snapunix;
  facts.exprtime = spec.exprtime;
  // The text must name a known side, as the result is dereferenced directly. `Cross` is known but
  // belongs to neither bid nor ask.
  facts.side = *side::side_from_text(spec.side);
  facts.state = *state::state_from_name("New");
  facts.price = spec.price * kIterUnit;
  facts.quantity = spec.size * kIterUnit;
  facts.set_crosscode(SmallString(spec.code));
  operation.kind = spec.kind;
  // Executions get no book entry; their `book` pointer stays null.
  if (spec.kind == OperationKind::Order || spec.kind == OperationKind::Quote) {
    BookEntry book;
    book.mdentrypx = facts.price;
    book.mdentrysize = facts.quantity;
    book.mdupdateaction = spec.action;
    operation.book = std::make_shared<const BookEntry>(book);
  }
  // Called once all facts and the book entry are in place, in the same order as
  // `expired_operation` does it.
  element::element_fields(operation);
  return operation;
}

StreamItem iter_item(const IterOrder& spec) { return std::optional<MarketOperation>(iter_order(spec)); }

struct IterRun {
  std::vector<BookItem> items;
  std::size_t steps = 0;
};

// Steps until finished, taking everything queued; also checks that a step
// answering true queued something and that a finished iterator stays so.
IterRun iter_run(std::vector<StreamItem> items, std::optional<std::int64_t> width = std::nullopt, bool global = false,
        std::size_t step_limit = 10'000) {
  BookIterator iterator(held_operations(std::move(items)), width, global);
  IterRun out;
  // The limit is tested before stepping, so an iterator that never finishes fails the test instead
  // of hanging it. The inner loop empties the queue because `step` may only be called again after
  // that.
  while (out.steps < step_limit && iterator.step()) {
    ++out.steps;
    EXPECT_FALSE(iterator.output().empty());
    while (auto taken = iterator.take()) out.items.push_back(std::move(*taken));
  }
  EXPECT_LT(out.steps, step_limit) << "the iterator kept stepping";
  // The loop ended on a false answer; this further call shows that the answer is repeated.
  EXPECT_FALSE(iterator.step());
  EXPECT_TRUE(iterator.finished());
  return out;
}

// One line per item: "ticker@currunix" plus "/snap" when `snapunix` is
// set, or "error path: reason".
std::vector<std::string> iter_lines(const IterRun& run) {
  std::vector<std::string> out;
  for (const BookItem& item : run.items) {
    if (!item.ok()) {
      // Only an invalid record has a path and a reason to print; another kind of error becomes the
      // bare word.
      const auto* record = std::get_if<err::InvalidRecord>(&item.error().payload());
      out.push_back(record ? "error " + record->path + ": " + record->reason : "error");
      continue;
    }
    const OrderBook& book = *item;
    std::string line = std::string(book.facts.ticker ? book.facts.ticker->view() : "-") + "@" +
                       std::to_string(book.facts.currunix);
    if (book.facts.snapunix) {
      // `emit` sets `snapunix` either to the record's own instant or to nothing, so the two clocks
      // must agree whenever it is present.
      EXPECT_EQ(*book.facts.snapunix, book.facts.currunix);
      line += "/snap";
    }
    out.push_back(line);
  }
  return out;
}

// The reference points into `run`, which has to outlive it. An index past the end throws instead
// of reading outside the vector.
const OrderBook& iter_record(const IterRun& run, std::size_t at) {
  EXPECT_TRUE(run.items.at(at).ok());
  return *run.items.at(at);
}

TEST(BookIteratorTest, EmptySourceAnswersFalseAtOnce) {
  const IterRun nothing = iter_run({});
  EXPECT_EQ(nothing.steps, 0u);
  EXPECT_TRUE(nothing.items.empty());
}

TEST(BookIteratorTest, ReadsAMarketOperationStream) {
  using fix::market::held_messages;
  using fix::market::MarketOperationStream;
  // The grid has a width of 10 but no operation or expiry supplies an instant, so no point is ever
  // reached.
  BookIterator empty(stream_source(MarketOperationStream(held_messages({}))), 10, false);
  EXPECT_FALSE(empty.step());
  EXPECT_TRUE(empty.output().empty());

  BookIterator failing(
      stream_source(MarketOperationStream(held_messages({}, invalid_record("$.messages[0]", "expected a message")))),
      std::nullopt, false);
  // The error is itself a queued item, so this step answers true; only the following one reports
  // the end.
  ASSERT_TRUE(failing.step());
  const std::optional<BookItem> error = failing.take();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->ok());
  EXPECT_FALSE(failing.step());
  EXPECT_TRUE(failing.finished());
}

TEST(BookIteratorTest, OneRecordPerBookAndInstantInKeyOrder) {
  const IterRun out = iter_run({
      iter_item({.ticker = "b", .at = 5, .code = "b1"}),
      iter_item({.ticker = "B", .at = 5, .code = "B1"}),
      iter_item({.ticker = "b", .at = 5, .side = "Sell", .code = "b2", .price = 11}),
      iter_item({.ticker = "BB", .at = 5, .code = "BB1"}),
      iter_item({.ticker = "B", .at = 9, .code = "B2", .price = 9}),
  });
  // Keys sort by bytes, where capitals come before small letters and a prefix before the longer
  // key: B, BB, b. The order of arrival, b first, plays no part.
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{"B@5", "BB@5", "b@5", "B@9"}));
  const OrderBook& b = iter_record(out, 2);
  EXPECT_EQ(b.bid.deltas().size(), 1u);
  EXPECT_EQ(b.ask.deltas().size(), 1u);
  // The later record of B holds only what its own instant did.
  const OrderBook& later = iter_record(out, 3);
  EXPECT_EQ(later.bid.deltas().size(), 1u);
  // Deltas start anew with each record but live entries accumulate: B1 from instant 5 and B2 from
  // instant 9.
  EXPECT_EQ(later.bid.live_count(), 2u);
}

TEST(BookIteratorTest, GlobalModeSendsEverythingToOneBook) {
  // Outside global mode a missing ticker is an error; here the key is fixed and the ticker is not
  // looked at.
  IterOrder anonymous{.at = 3, .code = "x", .has_ticker = false};
  const IterRun out = iter_run({iter_item({.ticker = "A", .at = 3, .code = "a"}), iter_item({.ticker = "Z", .at = 3, .code = "z"}),
                       iter_item(anonymous)},
                      std::nullopt, true);
  // Three operations of one instant give a single record, named after the global key.
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{"GLOBAL@3"}));
  EXPECT_EQ(iter_record(out, 0).bid.deltas().size(), 3u);
}

TEST(BookIteratorTest, FailuresOfAnInstantAndOfTheSource) {
  // Instant 2 queues the missing ticker while reading, then the failure of C while applying, and
  // only then the record of A. The source error is met on the next pass.
  const IterRun out = iter_run({
      iter_item({.ticker = "A", .at = 1, .code = "a1"}),
      iter_item({.ticker = "x", .at = 2, .code = "x1", .has_ticker = false}),
      iter_item({.ticker = "A", .at = 2, .code = "a2"}),
      iter_item({.ticker = "C", .at = 2, .side = "Cross", .code = "c1"}),  // on neither side: C is never created
      Error(err::InvalidRecord{"$.operations", "expected nondecreasing effective timestamps, got 0 after 2"}),
      iter_item({.ticker = "A", .at = 7, .code = "a3"}),
  });
  const auto got = iter_lines(out);
  // Five lines and no A@7: the held source closes after its error and the iterator is finished, so
  // the last operation is never read.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "A@1");
  EXPECT_EQ(got[1], "error $.operation.ticker: expected a symbol outside global mode");
  EXPECT_EQ(got[2].rfind("error $.operation.side: ", 0), 0u) << got[2];
  EXPECT_EQ(got[3], "A@2");
  EXPECT_EQ(got[4], "error $.operations: expected nondecreasing effective timestamps, got 0 after 2");
}

TEST(BookIteratorTest, GridPointsBeforeAtAndBetweenEvents) {
  const IterRun out = iter_run(
      {
          iter_item({.ticker = "A", .at = 500'000, .code = "a1"}),
          iter_item({.ticker = "B", .at = 500'000, .code = "b1"}),
          iter_item({.ticker = "A", .at = 3'500'000, .code = "a2"}),
          iter_item({.ticker = "B", .at = 4'000'000, .code = "b2"}),
      },
      1'000'000);
  // With a width of 1000000 the first point after 500000 is 1000000. The operation at 3500000
  // waits until three points have been recorded, and the instant 4000000 is itself a point, so A
  // is recorded there although only B changed.
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{
                            "A@500000", "B@500000",                //
                            "A@1000000/snap", "B@1000000/snap",    //
                            "A@2000000/snap", "B@2000000/snap",    //
                            "A@3000000/snap", "B@3000000/snap",    //
                            "A@3500000",                           //
                            "A@4000000/snap", "B@4000000/snap",    // an instant on the grid records every book
                        }));
  // An unchanged book's grid record holds nothing applied.
  EXPECT_TRUE(iter_record(out, 3).bid.deltas().empty());
  // The grid record at an instant of operations holds what it did.
  EXPECT_EQ(iter_record(out, 10).bid.deltas().size(), 1u);
  // Record 9 is A at 4000000. Its operation a2 was already shown at 3500000, so nothing is left to
  // show here.
  EXPECT_TRUE(iter_record(out, 9).bid.deltas().empty());
}

TEST(BookIteratorTest, FirstGridPointOfANegativeInstant) {
  // The first multiple of 10 at or after -1 is 0. Computing it as -1 / 10 * 10 + 10 would give 10,
  // since C++ division truncates toward zero, and the record at 0 would be lost.
  const IterRun out = iter_run({iter_item({.at = -1, .code = "a1"}), iter_item({.at = 25, .code = "a2"})}, 10);
  EXPECT_EQ(iter_lines(out),
            (std::vector<std::string>{"AAA@-1", "AAA@0/snap", "AAA@10/snap", "AAA@20/snap", "AAA@25"}));
}

TEST(BookIteratorTest, OverflowEndsTheGrid) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The largest value ends in 807, so the first operation falls on ...782 and the next points are
  // ...790 and ...800, that is kMax - 17 and kMax - 7. The operations at ...806 and ...807 are
  // still recorded, without a snapshot mark.
  const IterRun out = iter_run({iter_item({.at = kMax - 25, .code = "a1"}), iter_item({.at = kMax - 1, .code = "a2"}),
                       iter_item({.at = kMax, .code = "a3"})},
                      10);
  // Points ...790 and ...800 are taken; ...810 does not fit and none follows.
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{
                            "AAA@" + std::to_string(kMax - 25),
                            "AAA@" + std::to_string(kMax - 17) + "/snap",
                            "AAA@" + std::to_string(kMax - 7) + "/snap",
                            "AAA@" + std::to_string(kMax - 1),
                            "AAA@" + std::to_string(kMax),
                        }));
}

TEST(BookIteratorTest, GapWithNoBookSkipsTheEmptyGridPoints) {
  // The first book fails (a price-less order), so no book exists while the
  // 1 ns grid crosses a gap of 10^12 ns: that must not take one pass each.
  IterOrder broken{.at = 0, .side = "Cross", .code = "a0"};
  // The limit of 50 steps is what tests the skip: four steps are enough when the empty points are
  // jumped, while one step per point would need about 10^12.
  const IterRun out = iter_run({iter_item(broken), iter_item({.at = 1'000'000'000'000, .code = "a1"}),
                       iter_item({.at = 1'000'000'000'002, .code = "a2"})},
                      1, false, 50);
  const auto got = iter_lines(out);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].rfind("error ", 0), 0u);
  // The skip lands on t itself when t is a point. With a width of 1 every instant is one, so the
  // first good book is recorded as a snapshot at once.
  EXPECT_EQ(got[1], "AAA@1000000000000/snap");
  // No operation falls on this instant. A book exists by now, so the point between the two
  // operations is recorded.
  EXPECT_EQ(got[2], "AAA@1000000000001/snap");
  EXPECT_EQ(got[3], "AAA@1000000000002/snap");
}

TEST(BookIteratorTest, FailedBookAtAGridInstantGetsNoRecord) {
  const IterRun out = iter_run(
      {
          iter_item({.ticker = "A", .at = 5, .code = "a1"}),
          iter_item({.ticker = "B", .at = 5, .code = "b1"}),
          iter_item({.ticker = "C", .at = 5, .code = "c1"}),
          iter_item({.ticker = "B", .at = 10, .side = "Cross", .code = "b2"}),
      },
      10);
  const auto got = iter_lines(out);
  // Three records at 5, the error of B at 10, then the grid records of A and C. B keeps its stored
  // book but is excluded from this point.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[3].rfind("error $.operation.side", 0), 0u) << got[3];
  EXPECT_EQ(got[4], "A@10/snap");
  EXPECT_EQ(got[5], "C@10/snap");
}

TEST(BookIteratorTest, ExpiriesFireAfterTheLastMessage) {
  // The source runs out at 600, and from then on the scheduled expiry at 3500 alone supplies the
  // instant. It carries the grid through 1000, 2000 and 3000, and once it has fired nothing is
  // left and the run ends with no point at 4000.
  const IterRun out = iter_run({iter_item({.at = 500, .code = "q", .exprtime = 3'500, .kind = OperationKind::Quote}),
                       iter_item({.at = 600, .code = "r", .price = 9, .exprtime = 600})},  // expired on arrival
                      1'000);
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{"AAA@500", "AAA@600", "AAA@1000/snap", "AAA@2000/snap",
                                                  "AAA@3000/snap", "AAA@3500"}));
  const OrderBook& expired = iter_record(out, 5);
  // The one delta is the expiry of q. The count of zero below shows that r, which arrived already
  // expired, left no live entry either.
  ASSERT_EQ(expired.bid.deltas().size(), 1u);
  const EventOperation& gone = *expired.bid.deltas()[0];
  EXPECT_EQ(gone.event.state.view(), state::state_from_name("expired")->view());
  EXPECT_EQ(gone.event.currunix, 3'500);
  EXPECT_EQ(gone.event.exprtime, 3'500);
  ASSERT_TRUE(gone.book);
  EXPECT_EQ(gone.book->mdupdateaction, UpdateAction::Delete);
  EXPECT_EQ(expired.bid.live_count(), 0u);
}

TEST(BookIteratorTest, ReplacedEntryReschedulesItsExpiry) {
  const IterRun out = iter_run({
      iter_item({.at = 500, .code = "q", .exprtime = 1'000, .kind = OperationKind::Quote}),
      iter_item({.at = 800, .code = "q", .size = 2, .action = UpdateAction::Change, .exprtime = 1'200,
            .kind = OperationKind::Quote}),
  });
  // Nothing is recorded at 1000, since the change at 800 moved the expiry to 1200.
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{"AAA@500", "AAA@800", "AAA@1200"}));

  // The touched book's entries are rebuilt, not added beside the old ones.
  BookIterator iterator(held_operations({
                            iter_item({.at = 500, .code = "q", .exprtime = 1'000, .kind = OperationKind::Quote}),
                            iter_item({.at = 800, .code = "q", .size = 2, .action = UpdateAction::Change,
                                       .exprtime = 1'200, .kind = OperationKind::Quote}),
                        }),
                        std::nullopt, false);
  // Stepped by hand, as the schedule has to be read between the change at 800 and the expiry at
  // 1200. Each record is taken before the next step.
  ASSERT_TRUE(iterator.step());
  ASSERT_TRUE(iterator.take().has_value());
  ASSERT_TRUE(iterator.step());
  ASSERT_EQ(iterator.schedule().size(), 1u);
  EXPECT_EQ(iterator.schedule().next_instant(), 1'200);
}

TEST(BookIteratorTest, ExpiryOfAFailedGroupFiresAgainOnItsOwn) {
  // At 50 the expiry of q and the bad order form one group, which fails as a whole. The entry is
  // still live, so it is scheduled again and the next step fires it alone, giving a record at the
  // same instant after the error.
  const IterRun out = iter_run({
      iter_item({.at = 1, .code = "q", .exprtime = 50}),
      iter_item({.at = 50, .side = "Cross", .code = "bad"}),
  });
  const auto got = iter_lines(out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "AAA@1");
  EXPECT_EQ(got[1].rfind("error $.operation.side", 0), 0u) << got[1];
  EXPECT_EQ(got[2], "AAA@50");
  EXPECT_EQ(iter_record(out, 2).bid.live_count(), 0u);
}

TEST(BookIteratorTest, ExpiryAndOperationOfOneInstantShareTheRecord) {
  // Expiries of both books and an operation for B meet at 50. A has no operation of its own there
  // and still gets a record, with one expiry on each side.
  const IterRun out = iter_run({
      iter_item({.ticker = "B", .at = 1, .code = "b", .exprtime = 50}),
      iter_item({.ticker = "A", .at = 1, .side = "Sell", .code = "a", .price = 20, .exprtime = 50}),
      iter_item({.ticker = "A", .at = 1, .code = "a0", .exprtime = 50}),
      iter_item({.ticker = "B", .at = 50, .code = "b2", .price = 8}),
  });
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{"A@1", "B@1", "A@50", "B@50"}));
  const OrderBook& a = iter_record(out, 2);
  EXPECT_EQ(a.bid.deltas().size(), 1u);
  EXPECT_EQ(a.ask.deltas().size(), 1u);
  const OrderBook& b = iter_record(out, 3);
  ASSERT_EQ(b.bid.deltas().size(), 2u);
  // The expired operation comes first in the group.
  EXPECT_EQ(b.bid.deltas()[0]->event.crosscode.view(), "b");
  EXPECT_EQ(b.bid.deltas()[1]->event.crosscode.view(), "b2");
  // b has expired and b2 has arrived, so one entry remains.
  EXPECT_EQ(b.bid.live_count(), 1u);
}

TEST(BookIteratorTest, TradesGoToTheirBookAndSnapshotTradesMoveToTheInstant) {
  // Builds a two-sided trade for ticker T. The snapshot instant is set on the trade's facts and on
  // both executions, so that all its parts agree.
  const auto trade = [](std::int64_t at, std::optional<std::int64_t> snapunix, std::string_view prefix) {
    OperationEventData facts;
    facts.set_ticker(SmallString("T"));
    facts.currunix = at;
    facts.snapunix = snapunix;
    std::vector<EventOperation> sides;
    for (const char* side : {"Buy", "Sell"}) {
      EventOperation execution = iter_order({.ticker = "T", .at = at, .side = side,
                                             .code = std::string(prefix) + side, .kind = OperationKind::Execution});
      execution.event.snapunix = snapunix;
      sides.push_back(std::move(execution));
    }
    Result<Trade> built = fix::market::build_trade(std::move(facts), std::move(sides));
    EXPECT_TRUE(built.ok());
    return StreamItem(std::optional<MarketOperation>(std::move(built).value()));
  };
  // The first trade happened at 7 but belongs to the snapshot of 10, so it is moved there. The
  // second has no snapshot and stays at 12.
  const IterRun out = iter_run({trade(7, 10, "s"), trade(12, std::nullopt, "p")});
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{"T@10/snap", "T@12"}));
  for (std::size_t at = 0; at < 2; ++at) {
    const OrderBook& book = iter_record(out, at);
    // Two executions in each record, not four in the second: the executions of one record do not
    // carry over into the next.
    ASSERT_EQ(book.executions.size(), 2u);
    for (const EventOperation& execution : book.executions) EXPECT_EQ(execution.event.currunix, book.facts.currunix);
  }
}

TEST(BookIteratorTest, ExpiredOperationDropsReferenceAndReceiptClocks) {
  EventOperation live = iter_order({.at = 5, .code = "q", .exprtime = 40});
  live.event.execunix = 4;
  live.event.recdunix = 5;
  live.event.snapunix = 5;
  // Despite its name, `check_key` stores the pair here; the lookups below find it.
  ASSERT_TRUE(idmap::check_key(live.event.altids, "MDENTRYREFID", "r7").ok());
  ASSERT_TRUE(idmap::check_key(live.event.altids, "MDENTRYID", "e7").ok());
  const EventOperation expired = expired_operation(live, 40);
  EXPECT_FALSE(expired.event.execunix || expired.event.recdunix || expired.event.snapunix);
  EXPECT_FALSE(idmap::lookup(expired.event.altids, "MDENTRYREFID").has_value());
  // Of the two references only MDENTRYREFID is dropped. The entry's own id has to stay with the
  // operation that deletes it.
  EXPECT_EQ(idmap::lookup(expired.event.altids, "MDENTRYID"), "e7");
  EXPECT_EQ(expired.event.currunix, 40);
  EXPECT_EQ(expired.book->mdentrypx, live.book->mdentrypx);
  // The hash code differs from that of the live entry after the new instant, state and book entry.
  EXPECT_NE(expired.event.currhashcode, live.event.currhashcode);
  // The live entry is untouched.
  EXPECT_TRUE(idmap::lookup(live.event.altids, "MDENTRYREFID").has_value());
}

TEST(BookIteratorTest, SnapshotComponentsOfAnInstant) {
  constexpr auto kExecution = OperationKind::Execution;
  // All five items fall on instant 10 through `snapunix`, whatever their own `at`. A gets one
  // entry per side, B two executions later than 10, and C one that is earlier.
  const IterRun out = iter_run({
      iter_item({.ticker = "A", .at = 8, .code = "a1", .snapunix = 10}),
      iter_item({.ticker = "A", .at = 9, .side = "Sell", .code = "a2", .price = 12, .snapunix = 10}),
      iter_item({.ticker = "B", .at = 11, .code = "x1", .snapunix = 10, .kind = kExecution}),
      iter_item({.ticker = "B", .at = 12, .code = "x2", .snapunix = 10, .kind = kExecution}),
      iter_item({.ticker = "C", .at = 9, .code = "x3", .snapunix = 10, .kind = kExecution}),
  });
  // One error for B however many of its executions are late; the records
  // of the instant follow the errors.
  EXPECT_EQ(iter_lines(out), (std::vector<std::string>{
                                 "error $.snapshot.executions[0].currunix: expected a component timestamp at or "
                                 "before 10, got 11",
                                 "A@10/snap",
                                 "C@10/snap",
                             }));
  const OrderBook& a = iter_record(out, 1);
  EXPECT_EQ(a.bid.live_count(), 1u);
  EXPECT_EQ(a.ask.live_count(), 1u);
  const OrderBook& c = iter_record(out, 2);
  ASSERT_EQ(c.executions.size(), 1u);
  EXPECT_EQ(c.executions[0].event.currunix, 10) << "an earlier snapshot execution is moved to its instant";
}

}  // namespace
}  // namespace tessmar::graph::book
