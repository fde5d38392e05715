/*
 * Checks how pulls are classified and how a collection filters, orders and ends. The first test
 * feeds admit() orders that differ in the fields deciding between item and observation. The second
 * offers typed orders to a collection with an exclusion list, then to one with an inclusion list,
 * and reads the queues back.
 */
#include "fix/msgtype/admit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fix/enrich/lifecycle_test_support.h"

namespace tessmar::fix::lifecycle {
namespace {

using testing::order;

FixMsg typed_order(std::string_view msgtype, std::string_view orderid, std::optional<std::uint64_t> event_seq = {}) {
  FixMsg message = order({.orderid = orderid, .event_seq = event_seq});
  message.header->msgtype = SmallString(msgtype);
  return message;
}

TEST(LifecycleAdmitTest, SessionEventsAreObservationsEverythingElseAnItem) {
  EXPECT_EQ(admit(std::nullopt).kind, Admitted::End);
  EXPECT_FALSE(admit(std::nullopt).message.has_value());

  struct Case {
    const char* label;
    FixMsg message;
    Admitted expected;
  };
  // This order and the next two would be observations as built; each has one field changed, so
  // that field alone decides the outcome.
  FixMsg chained = order({.event_seq = 1});
  chained.event->prevuuid = 7;
  FixMsg snapshot = order({.event_seq = 1});
  snapshot.event->snapunix = 1'000;
  FixMsg unnamed = order({.event_seq = 1});
  unnamed.capture->msgsesseventid = SmallString("");
  std::vector<Case> cases;
  cases.push_back({"no session event", order({}), Admitted::Item});
  cases.push_back({"a session event", order({.event_seq = 1}), Admitted::Observation});
  cases.push_back({"already chained", std::move(chained), Admitted::Item});
  cases.push_back({"a snapshot copy", std::move(snapshot), Admitted::Item});
  cases.push_back({"an empty event name", std::move(unnamed), Admitted::Item});
  for (Case& c : cases) {
    // Copied into a string because the message it is viewed from is moved into admit() next.
    const std::string orderid(c.message.lifted->orderid->view());
    Admission admitted = admit(std::move(c.message));
    EXPECT_EQ(admitted.kind, c.expected) << c.label;
    ASSERT_TRUE(admitted.message.has_value()) << c.label;
    EXPECT_EQ(admitted.message->lifted->orderid->view(), orderid) << c.label;
  }
}

TEST(LifecycleAdmitTest, CollectionFiltersByTypeKeepsArrivalAndEndsOnce) {
  const std::vector<std::string> none;
  const std::vector<std::string> heartbeats{"0", "1"};
  // The empty inclusion list admits every type, so just "0" and "1" are dropped. The lists are
  // named locals because the collection keeps spans into them.
  Collection collection(none, heartbeats);
  EXPECT_TRUE(collection.offer(typed_order("8", "A")));
  EXPECT_TRUE(collection.offer(typed_order("0", "hb")));
  EXPECT_TRUE(collection.offer(typed_order("8", "B", 1)));
  EXPECT_TRUE(collection.offer(typed_order("1", "tr")));
  EXPECT_TRUE(collection.offer(typed_order("8", "C")));
  EXPECT_FALSE(collection.offer(std::nullopt));
  // After the end nothing more is taken.
  EXPECT_FALSE(collection.offer(typed_order("8", "late")));
  EXPECT_EQ(collection.items().size(), 2u);
  // B is the one order built with an event_seq, hence the single observation.
  EXPECT_EQ(collection.observations().size(), 1u);
  std::vector<std::string> arrival;
  // B must come back between A and C although it waited in the other queue.
  for (const FixMsg& m : std::move(collection).into_arrival_order()) arrival.emplace_back(m.lifted->orderid->view());
  EXPECT_EQ(arrival, (std::vector<std::string>{"A", "B", "C"}));

  const std::vector<std::string> new_and_reports{"D", "8"};
  Collection included(new_and_reports, none);
  included.offer(typed_order("F", "cancel"));
  included.offer(typed_order("D", "new"));
  included.offer(typed_order("8", "report"));
  // "F" is not on the inclusion list, which leaves "D" and "8".
  EXPECT_EQ(included.items().size(), 2u);
  EXPECT_EQ(included.items().front().lifted->orderid->view(), "new");
}

}  // namespace
}  // namespace tessmar::fix::lifecycle
