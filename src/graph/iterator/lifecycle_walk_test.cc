/*
 * Runs ready messages through `LifecycleWalk::over` and checks what the walk answers and in which
 * order. Most tests build their input from short specs with `orders`, run the walk to its end with
 * `drain`, and compare chain position (`seqnum`, `prevuuid`), state and instants. The retirement
 * test steps the walk by hand instead, because it has to act between two answers. The live rule
 * and the grid arithmetic are free functions and are tested without a walk.
 */
#include "graph/iterator/lifecycle_walk.h"

#include <gtest/gtest.h>

#include <limits>

#include "fix/enrich/lifecycle_test_support.h"
#include "idmap/idmap.h"

namespace tessmar::graph::iterator {
namespace {

using fix::FixMsg;
using fix::testing::order;
using fix::testing::OrderSpec;

// Everything the walk answers until the end; refusals as their display text.
struct Answered {
  // Splitting the answers into two lists loses how messages and refusals were interleaved; `order`
  // keeps that, with one entry per answer.
  std::vector<FixMsg> messages;
  std::vector<std::string> errors;
  std::vector<bool> order;  // true: a message
};

// Takes the walk by value because running it uses it up; the type can only be moved, so callers
// pass a temporary.
Answered drain(LifecycleWalk walk) {
  Answered out;
  // Only an empty optional ends the loop: a refusal is an answer like any other and the walk
  // continues behind it.
  while (auto item = walk.next()) {
    if (item->ok()) {
      out.messages.push_back(std::move(*item).value());
      out.order.push_back(true);
    } else {
      out.errors.push_back(item->error().display());
      out.order.push_back(false);
    }
  }
  // The end has to be stable: one more call after it still answers none.
  EXPECT_FALSE(walk.next().has_value());
  return out;
}

// Specs that leave out `.orderid` share the default one, so they belong to the same order and
// chain together.
std::vector<FixMsg> orders(std::initializer_list<OrderSpec> specs) {
  std::vector<FixMsg> out;
  for (const OrderSpec& spec : specs) out.push_back(order(spec));
  return out;
}

TEST(LifecycleWalkTest, EmptySourceAndQueuedRefusals) {
  EXPECT_TRUE(drain(LifecycleWalk::over({}, 0)).order.empty());
  std::deque<Error> refusals{Error(err::InvalidRecord{"$", "first"}), Error(err::InvalidRecord{"$", "second"})};
  // Both refusals come out before the message, in the order they were queued, hence false, false,
  // true.
  Answered out = drain(LifecycleWalk::over(orders({{.at = 10}}), 0, std::move(refusals)));
  ASSERT_EQ(out.order, (std::vector<bool>{false, false, true}));
  EXPECT_NE(out.errors[0].find("first"), std::string::npos);
  EXPECT_NE(out.errors[1].find("second"), std::string::npos);
}

TEST(LifecycleWalkTest, ChainsMessagesOfOneOrder) {
  // O2 arrives between two messages of the first order. It opens its own chain at 0, and the
  // message at 20 still links to the one at 10, not to O2.
  Answered out = drain(LifecycleWalk::over(
      orders({{.at = 10}, {.orderid = "O2", .at = 15}, {.at = 20, .state = "40PARTFILL"}, {.at = 30, .state = "80FILLED"},
              {.at = 40}}),
      0));
  ASSERT_EQ(out.messages.size(), 5u);
  const auto& m = out.messages;
  EXPECT_EQ(m[0].event->seqnum, 0u);
  EXPECT_EQ(m[1].event->seqnum, 0u);
  EXPECT_EQ(m[2].event->seqnum, 1u);
  EXPECT_EQ(m[2].event->prevuuid, std::optional<fix::Uuid128>(m[0].event->curruuid));
  EXPECT_EQ(m[3].event->seqnum, 2u);
  EXPECT_EQ(m[3].event->prevuuid, std::optional<fix::Uuid128>(m[2].event->curruuid));
  // The predecessor's own instant: the partial fill came at 20.
  EXPECT_EQ(m[3].event->prevunix, std::optional<std::int64_t>(20));
  // The filled message closed the chain: the next one opens a new chain.
  EXPECT_EQ(m[4].event->seqnum, 0u);
  EXPECT_FALSE(m[4].event->prevuuid.has_value());
}

TEST(LifecycleWalkTest, LiveRule) {
  struct Case {
    std::string_view state;
    std::optional<std::int64_t> exprtime;
    bool live;
  };
  // Each message stands at instant 10, so an expiry of 11 is still ahead while one of 10 has
  // already passed. "7" is not live although 7 is below 80 as a number, and neither is "X1NEW": a
  // state without a two-digit rank in front does not keep a chain open.
  for (const Case& c : std::vector<Case>{{"20NEW", std::nullopt, true},
                                          {"70REPLACED", 11, true},
                                          {"20NEW", 10, false},
                                          {"80FILLED", std::nullopt, false},
                                          {"7", std::nullopt, false},
                                          {"X1NEW", std::nullopt, false}}) {
    FixMsg message = order({.at = 10, .exprtime = c.exprtime});
    message.event->state = SmallString(c.state);
    EXPECT_EQ(is_live(message), c.live) << c.state;
  }
}

TEST(LifecycleWalkTest, OlderMessageAndSecondObservation) {
  FixMsg first = order({.at = 20});
  // Copied before `first` is moved into the input; sharing its identity is what makes it a second
  // observation rather than a successor.
  FixMsg again = first.writable_copy();
  Answered out = drain(LifecycleWalk::over(
      [&] {
        // Filled by push_back because the elements of an initializer list can only be copied out,
        // not moved.
        std::vector<FixMsg> in;
        in.push_back(std::move(first));
        in.push_back(order({.at = 10}));
        in.push_back(std::move(again));
        in.push_back(order({.at = 30}));
        return in;
      }(),
      0));
  ASSERT_EQ(out.messages.size(), 4u);
  // The older one is answered as it came and leaves the chain alone.
  EXPECT_FALSE(out.messages[1].event->prevuuid.has_value());
  // The second observation of the live message merges: it keeps its place.
  EXPECT_EQ(out.messages[2].event->seqnum, 0u);
  // Treated as a successor, it would have had position 1 and a link to the first message.
  EXPECT_FALSE(out.messages[2].event->prevuuid.has_value());
  // Position 1, not 2: neither the older message nor the repeated one took a place in the chain.
  EXPECT_EQ(out.messages[3].event->seqnum, 1u);
}

TEST(LifecycleWalkTest, ExpiryGoesBeforeAMessageAtItsInstant) {
  Answered out = drain(LifecycleWalk::over(orders({{.at = 10, .exprtime = 50}, {.orderid = "O2", .at = 50}}), 0));
  // Two messages went in; the third answer is the expired copy, placed between them although O2
  // carries the same instant, 50.
  ASSERT_EQ(out.messages.size(), 3u);
  const FixMsg& live = out.messages[0];
  const FixMsg& expired = out.messages[1];
  EXPECT_EQ(expired.event->state.view(), "95EXPIRED");
  EXPECT_EQ(expired.event->currunix, 50);
  EXPECT_EQ(expired.event->prevuuid, std::optional<fix::Uuid128>(live.event->curruuid));
  // The expired copy is a real step of the chain: it links to the live message and takes the next
  // position.
  EXPECT_EQ(expired.event->seqnum, live.event->seqnum + 1);
  EXPECT_FALSE(expired.event->recdunix.has_value());
  EXPECT_FALSE(expired.event->snapunix.has_value());
  // A new identity, unlike a snapshot copy, which keeps that of the message it shows.
  EXPECT_NE(expired.event->curruuid, live.event->curruuid);
  EXPECT_EQ(out.messages[2].lifted->orderid->view(), "O2");
}

TEST(LifecycleWalkTest, StaleExpiryAnswersNothing) {
  // The chain moves to a later expiry, then closes: one expired copy at most.
  Answered out = drain(LifecycleWalk::over(orders({{.at = 10, .exprtime = 50}, {.at = 20, .exprtime = 80}}), 0));
  // Two orders and one expired copy. The expiry at 50 was replaced when the message at 20 moved it
  // to 80, so only 80 fires.
  ASSERT_EQ(out.messages.size(), 3u);
  EXPECT_EQ(out.messages[2].event->currunix, 80);
  out = drain(LifecycleWalk::over(orders({{.at = 10, .exprtime = 50}, {.at = 20, .state = "90CANCELED"}}), 0));
  // The cancel closes the chain, so the expiry still noted for 50 produces no copy.
  EXPECT_EQ(out.messages.size(), 2u);
}

TEST(LifecycleWalkTest, SnapshotsOnTheGrid) {
  // Width 100: the message at 100 comes before the snapshot at 100, which
  // holds it; the grid point 200 snapshots the live chain; O2 at 250 is
  // beyond the last grid point the stream reaches.
  Answered out = drain(LifecycleWalk::over(orders({{.at = 100}, {.orderid = "O2", .at = 250}}), 100));
  ASSERT_EQ(out.messages.size(), 4u);
  std::vector<std::optional<std::int64_t>> snaps;
  for (const FixMsg& m : out.messages) snaps.push_back(m.event->snapunix);
  EXPECT_EQ(snaps, (std::vector<std::optional<std::int64_t>>{std::nullopt, 100, 200, std::nullopt}));
  // A snapshot shows the same message again, so its identity does not change.
  EXPECT_EQ(out.messages[1].event->curruuid, out.messages[0].event->curruuid);

  // The same input with width 0 gives just the two messages: no grid, no snapshots.
  EXPECT_EQ(drain(LifecycleWalk::over(orders({{.at = 100}, {.orderid = "O2", .at = 250}}), 0)).messages.size(), 2u);
  // No chain live at the grid points between: the grid jumps to the next message.
  out = drain(LifecycleWalk::over(orders({{.at = 100, .state = "80FILLED"}, {.orderid = "O2", .at = 550}}), 100));
  // The filled message leaves nothing live from 100 to 500, and O2 at 550 comes after those
  // points, so no snapshot appears.
  EXPECT_EQ(out.messages.size(), 2u);
}

TEST(LifecycleWalkTest, PendingExpiriesAfterTheSourceWithSnapshotsBetween) {
  Answered out = drain(LifecycleWalk::over(orders({{.at = 100, .exprtime = 350}}), 100));
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> seen;
  for (const FixMsg& m : out.messages) seen.emplace_back(m.event->currunix, m.event->snapunix);
  // With the source at its end, the pending expiry at 350 still drives the grid through 100, 200
  // and 300. Snapshots keep the message's instant of 100 and differ in `snapunix`; the expired
  // copy moves to 350. Nothing follows, as no chain is left alive.
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{
                      {100, std::nullopt}, {100, 100}, {100, 200}, {100, 300}, {350, std::nullopt}}));
}

TEST(LifecycleWalkTest, AlternateIdentifierJoinsAChain) {
  auto with_altid = [](FixMsg message, std::string_view value) {
    message.event->altids.insert_entry(0, idmap::pack_entry("TRANSVERSALKEY", value));
    return message;
  };
  std::vector<FixMsg> in;
  in.push_back(with_altid(order({.orderid = "O1", .at = 10}), "T1"));
  // The order identifiers differ, so T1 is the only thing that can tie this message to the first.
  in.push_back(with_altid(order({.orderid = "O2", .at = 20}), "T1"));
  Answered out = drain(LifecycleWalk::over(std::move(in), 0));
  ASSERT_EQ(out.messages.size(), 2u);
  EXPECT_EQ(out.messages[1].event->prevuuid, std::optional<fix::Uuid128>(out.messages[0].event->curruuid));
  EXPECT_EQ(out.messages[1].event->seqnum, 1u);
  // Joining through an alternate identifier also records the earlier order's identifier as the
  // parent.
  EXPECT_EQ(out.messages[1].get_by_name("parentorderid")->as_text(), std::optional<std::string_view>("O1"));
}

TEST(LifecycleWalkTest, RetiringAChainDropsTheIdentifiersItOwns) {
  auto with_altid = [](FixMsg message, std::string_view value) {
    message.event->altids.insert_entry(0, idmap::pack_entry("TRANSVERSALKEY", value));
    return message;
  };
  std::vector<FixMsg> in;
  in.push_back(with_altid(order({.orderid = "A", .at = 10}), "T1"));
  in.push_back(with_altid(order({.orderid = "D", .at = 30}), "T1"));
  in.push_back(with_altid(order({.orderid = "E", .at = 40}), "T1"));
  // Read before `in` is moved into the walk.
  const ChainKey key_a = in[0].event->crossuuid;
  LifecycleWalk walk = LifecycleWalk::over(std::move(in), 0);
  // A's chain is live only once the walk has taken its message, so this step must come before the
  // retirement.
  ASSERT_TRUE(walk.next().has_value());
  ASSERT_TRUE(walk.retire_chain(key_a).has_value());
  // The first call removed the chain, so a second one finds none.
  EXPECT_FALSE(walk.retire_chain(key_a).has_value());
  // T1 no longer names A's chain: D opens a chain of its own, and E joins it.
  auto opened = walk.next();
  ASSERT_TRUE(opened.has_value() && opened->ok());
  EXPECT_EQ(opened->value().event->seqnum, 0u);
  EXPECT_FALSE(opened->value().event->prevuuid.has_value());
  auto joined = walk.next();
  ASSERT_TRUE(joined.has_value() && joined->ok());
  // E reaches D's chain through T1, which shows that D took over the identifier once A's chain had
  // let go of it.
  EXPECT_EQ(joined->value().event->prevuuid, std::optional<fix::Uuid128>(opened->value().event->curruuid));
}

TEST(LifecycleWalkTest, ARefusedMessageIsAnErrorAndTheWalkGoesOn) {
  auto with_altid = [](FixMsg message) {
    message.event->altids.insert_entry(0, idmap::pack_entry("TRANSVERSALKEY", "T1"));
    return message;
  };
  // The successor's parent order is an integer column: the earlier order's
  // identifier cannot be written there.
  FixMsg refused = fix::testing::build(
      fix::testing::sample_registry(),
      {fix::testing::tagged("MsgType", 35), fix::testing::tagged("OrderID", 37),
       fix::testing::make_field("parentorderid", DataType(DataTypeTag::Int64))},
      {Scalar::utf8("8"), Scalar::utf8("O2"), Scalar()}, 20);
  // The instant is written first, so the identities are derived from the finished event.
  refused.event->currunix = 20;
  refused.derive_identities();
  std::vector<FixMsg> in;
  in.push_back(with_altid(order({.orderid = "O1", .at = 10})));
  // The shared T1 sends this message into O1's chain, which forces the write of "O1" into the
  // integer column.
  in.push_back(with_altid(std::move(refused)));
  in.push_back(order({.orderid = "O3", .at = 30}));
  Answered out = drain(LifecycleWalk::over(std::move(in), 0));
  // The refusal stands in the place of the message it replaces, and O3 is still answered after it.
  ASSERT_EQ(out.order, (std::vector<bool>{true, false, true}));
  EXPECT_NE(out.errors[0].find("fix.lifecycle"), std::string::npos) << out.errors[0];
}

TEST(LifecycleWalkTest, GridArithmetic) {
  // An instant already on the grid is its own answer; others round up, also below zero: -101 gives
  // -100, not -200.
  EXPECT_EQ(grid_at_or_after(0, 100), std::optional<std::int64_t>(0));
  EXPECT_EQ(grid_at_or_after(1, 100), std::optional<std::int64_t>(100));
  EXPECT_EQ(grid_at_or_after(-1, 100), std::optional<std::int64_t>(0));
  EXPECT_EQ(grid_at_or_after(-101, 100), std::optional<std::int64_t>(-100));
  // The next multiple of 100 would end in 5900, past the largest signed 64-bit value, which ends
  // in 5807.
  EXPECT_FALSE(grid_at_or_after(std::numeric_limits<std::int64_t>::max() - 1, 100).has_value());
  // A width of 0 has no grid, so the answer is none instead of a division by zero.
  EXPECT_FALSE(grid_at_or_after(5, 0).has_value());
}

}  // namespace
}  // namespace tessmar::graph::iterator
