/*
 * Exercises the observation fold through lifecycle_step and the ranking, merging and chaining
 * functions directly. The fold tests pass a batch of messages with no live state and check which
 * one becomes the head, what it takes from the others and which messages stay separate. The
 * remaining tests give one message and one live message to the functions and check the links,
 * clocks, sequence and identifiers of the result. Messages come mostly from the shared order
 * helper, while group content is built and read back by two local helpers that must agree on
 * member order.
 */
#include "fix/enrich/lifecycle.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fix/codec/enrich.h"
#include "fix/enrich/lifecycle_test_support.h"

namespace tessmar::fix::enrich {
namespace {

using testing::kOne;
using testing::order;
using testing::OrderSpec;

std::optional<__int128> price_of(const FixMsg& message) { return message.lifted->price; }

TEST(LifecycleFoldTest, HeadIsTheLatestRecordedAndTheRestFoldInOrder) {
  // Recorded at 5, at 7 and never: the head is the one recorded at 7; the
  // price it lacks comes from the one recorded at 5, which folds first.
  std::vector<FixMsg> messages;
  messages.push_back(order({.at = 100, .price = 5 * kOne, .event_seq = 1, .recdunix = 5}));
  messages.push_back(order({.at = 100, .event_seq = 1, .recdunix = 7}));
  // This price must not win. The unrecorded observation ranks lowest and folds last, when the head
  // has already taken 5 from the one recorded at 5.
  messages.push_back(order({.at = 100, .price = 9 * kOne, .event_seq = 1}));
  // A different session event, so it stays a message of its own. It is expected second although
  // its instant 50 is earlier than 100.
  messages.push_back(order({.orderid = "O2", .at = 50, .event_seq = 2}));
  LifecycleItems items = lifecycle_step(std::move(messages), {});
  ASSERT_EQ(items.messages.size(), 2u);
  EXPECT_TRUE(items.errors.empty());
  EXPECT_EQ(items.messages[0].event->recdunix, std::optional<std::int64_t>(7));
  EXPECT_EQ(price_of(items.messages[0]), std::optional<__int128>(5 * kOne));
  EXPECT_EQ(items.messages[1].lifted->orderid->view(), "O2");
}

// Both are recorded at 3 with the same instant, so rank cannot decide. The second arrival becomes
// the head, and since it states a price of 2, the 1 of the first is not taken.
TEST(LifecycleFoldTest, EqualRankMakesTheLaterArrivalTheHead) {
  std::vector<FixMsg> messages;
  messages.push_back(order({.price = 1 * kOne, .event_seq = 1, .recdunix = 3}));
  messages.push_back(order({.price = 2 * kOne, .event_seq = 1, .recdunix = 3}));
  LifecycleItems items = lifecycle_step(std::move(messages), {});
  ASSERT_EQ(items.messages.size(), 1u);
  EXPECT_EQ(price_of(items.messages[0]), std::optional<__int128>(2 * kOne));
}

// The three messages share one session event, yet none fold: the second already has a predecessor
// and the third is a snapshot. Each setting is made after building, directly on the event facts.
TEST(LifecycleFoldTest, ChainedMessagesAndSnapshotsStandApart) {
  std::vector<FixMsg> messages;
  messages.push_back(order({.event_seq = 1}));
  messages.push_back(order({.event_seq = 1}));
  messages.push_back(order({.event_seq = 1}));
  messages[1].event->prevuuid = 42;
  messages[2].event->snapunix = 1'000;
  EXPECT_EQ(lifecycle_step(std::move(messages), {}).messages.size(), 3u);
}

// An observation of one session event (session "S", context "C", MsgSeqNum
// 3) stating Parties occurrences of (PartyID, PartyRole); an integer role
// type makes the roles integers.
using Party = std::pair<std::optional<std::string>, std::optional<std::string>>;
// With integer roles, each stated role must be a number in text, as it is parsed with stoll. A
// missing id or role becomes a null scalar, so the member exists in the occurrence but states
// nothing.
FixMsg observed_parties(const std::vector<Party>& parties, std::int64_t recdunix, bool integer_roles = false) {
  using testing::tagged;
  const DataType role_type = integer_roles ? DataType(DataTypeTag::Int64) : DataType(DataTypeTag::Utf8String);
  tessmar::Field item("item", DataType::struct_unchecked({tagged("PartyID", 448), tagged("PartyRole", 452, role_type)}),
                      false);
  tessmar::Field group = testing::make_field("Parties", DataType::new_serie(std::move(item)), {{"FIX:counter", "453"}});
  ScalarList occurrences;
  for (const auto& [id, role] : parties) {
    Scalar role_value;
    if (role) role_value = integer_roles ? Scalar::i64(std::stoll(*role)) : Scalar::utf8(*role);
    occurrences.push_back(Scalar::serie({id ? Scalar::utf8(*id) : Scalar(), std::move(role_value)}));
  }
  FixMsg message = testing::build(testing::sample_registry(), {tagged("MsgType", 35), tagged("OrderID", 37), group},
                                  {Scalar::utf8("8"), Scalar::utf8("O1"), Scalar::serie(std::move(occurrences))}, 100);
  message.event->currunix = 100;
  message.event->recdunix = recdunix;
  // The instant is set by hand, so its stated bit has to be set by hand as well.
  message.stated_mask |= stated::kRecdunix;
  message.capture->msgsessionid = SmallString("S");
  message.capture->msgctxid = SmallString("C");
  message.header->msgseqnum = 3;
  // Runs after the session, context and sequence number are in place, so that messages built with
  // the same three are recognized as observations of one event whatever their parties say.
  message.derive_identities();
  return message;
}

// Reads the members by position, id first and role second, matching the order in which
// observed_parties builds them. A message without the group gives an empty list, and a member that
// does not read as text gives none.
std::vector<Party> parties_of(const FixMsg& message) {
  std::vector<Party> out;
  const auto at = FixMsg::position_of_name(message.dictionary(), message.root, "Parties");
  if (!at) return out;
  const std::optional<Scalar> group = message.row_value_at(*at);
  for (const Scalar& occurrence : *group->items()) {
    const ScalarList& members = *occurrence.items();
    const auto text = [](const Scalar& value) -> std::optional<std::string> {
      const auto held = value.as_text();
      return held ? std::optional<std::string>(std::string(*held)) : std::nullopt;
    };
    out.emplace_back(text(members[0]), text(members[1]));
  }
  return out;
}

// Covers the three outcomes of a slot by slot merge: A's null role is filled with 1, B keeps 3
// against the other's 4, and C is appended as a whole.
TEST(LifecycleFoldTest, GroupOccurrencesMergeMemberByMember) {
  // The head (recorded at 7) keeps the role it states, takes the role it
  // leaves null and the occurrence it lacks from the other observation.
  std::vector<FixMsg> messages;
  messages.push_back(observed_parties({{"A", std::nullopt}, {"B", "3"}}, 7));
  messages.push_back(observed_parties({{"A", "1"}, {"B", "4"}, {"C", "5"}}, 5));
  // Confirms the premise: if the two were not observations of one event, they would stay separate
  // and the merge below would not be tested.
  ASSERT_TRUE(is_same_observation(messages[0], messages[1]));
  LifecycleItems items = lifecycle_step(std::move(messages), {});
  ASSERT_EQ(items.messages.size(), 1u);
  EXPECT_TRUE(items.errors.empty());
  EXPECT_EQ(parties_of(items.messages[0]), (std::vector<Party>{{"A", "1"}, {"B", "3"}, {"C", "5"}}));
  // The added occurrence must also reach the encoded message, with its id directly before its
  // role.
  EXPECT_NE(items.messages[0].into_bytes('|').find("448=C|452=5|"), std::string::npos)
      << items.messages[0].into_bytes('|');
}

TEST(LifecycleFoldTest, ContentTheObservationsCannotShareIsRefused) {
  // The second observation's roles are integers: its second occurrence
  // cannot sit beside the head's text roles, so it is dropped with its
  // error; the third observation still folds.
  std::vector<FixMsg> messages;
  messages.push_back(observed_parties({{"A", "1"}}, 7));
  messages.push_back(observed_parties({{"A", std::nullopt}, {"B", "4"}}, 5, true));
  messages.push_back(observed_parties({{"A", "2"}, {"B", "9"}}, 3));
  LifecycleItems items = lifecycle_step(std::move(messages), {});
  ASSERT_EQ(items.messages.size(), 1u);
  ASSERT_EQ(items.errors.size(), 1u);
  // The error is expected to name the member by its path inside the group, not only the group.
  EXPECT_NE(items.errors[0].display().find("Parties.PartyRole"), std::string::npos) << items.errors[0].display();
  // B carries 9 from the third observation, not 4 from the refused one, so a failed merge leaves
  // nothing behind in the head. A keeps 1 because the head stated it, against the third
  // observation's 2.
  EXPECT_EQ(parties_of(items.messages[0]), (std::vector<Party>{{"A", "1"}, {"B", "9"}}));
}

TEST(LifecycleObservationTest, ObservationOrderAndSameObservation) {
  // Its event instant 9 is later than the others' 1, which shows that a missing recording instant
  // outweighs a later event instant.
  const FixMsg none = order({.at = 9});
  const FixMsg early = order({.at = 1, .recdunix = 5});
  const FixMsg late = order({.at = 1, .recdunix = 7});
  const FixMsg later_instant = order({.at = 2, .recdunix = 7});
  EXPECT_TRUE(ranks_below(none, early));
  EXPECT_TRUE(ranks_below(early, late));
  EXPECT_TRUE(ranks_below(late, later_instant));
  // The order is strict: an observation does not rank below itself.
  EXPECT_FALSE(ranks_below(late, late));

  const FixMsg first = order({.event_seq = 4});
  const FixMsg second = order({.at = 2'000, .event_seq = 4});
  // Meets all the conditions of an expiry event: the expired state, no recording instant, and an
  // expiry of 3000 equal to its own instant.
  FixMsg expiry = order({.at = 3'000, .state = kExpiredState, .event_seq = 4, .exprtime = 3'000});
  // The instants differ here, so the match rests on the session event alone.
  EXPECT_TRUE(is_same_observation(first, second));
  EXPECT_FALSE(is_same_observation(first, order({.event_seq = 5})));
  // An order built without an event number is not matched to one that has it.
  EXPECT_FALSE(is_same_observation(first, order({})));
  EXPECT_TRUE(is_expiry_event(expiry));
  // The expiry event is the first argument on purpose, as that is the side the function checks.
  EXPECT_FALSE(is_same_observation(expiry, first));
}

TEST(FollowLiveTest, ChainsAfterThePredecessor) {
  FixMsg live = order({.at = 100, .price = 3 * kOne});
  live.event->creaunix = 40;
  // A live sequence of 4 must give the follower 5. The creation instant 40 is set on the live
  // message only, so finding it on the follower proves that it was inherited.
  live.event->seqnum = 4;
  const FixMsg next = order({.at = 200});
  const Uuid128 before = next.event->curruuid;
  std::optional<FixMsg> followed = follow_live(next.writable_copy(), live);
  ASSERT_TRUE(followed.has_value());
  const OperationEventData& facts = *followed->event;
  EXPECT_EQ(facts.prevuuid, std::optional<Uuid128>(live.event->curruuid));
  EXPECT_EQ(facts.prevunix, std::optional<std::int64_t>(100));
  EXPECT_EQ(facts.seqnum, 5u);
  EXPECT_EQ(facts.creaunix, std::optional<std::int64_t>(40));
  EXPECT_EQ(facts.prevpx, std::optional<Fixed18>(3 * kOne));
  // The identifier of the event changes once it is chained, while the cross identifier is shared
  // with the live message.
  EXPECT_NE(facts.curruuid, before);
  EXPECT_EQ(facts.crossuuid, live.event->crossuuid);
  // The copy that was followed is independent of the message it came from.
  EXPECT_FALSE(next.event->prevuuid.has_value());
}

// Covers both reasons for refusing to follow: an instant of 50 before the live 100, and a copy of
// the live message, which has the same event identifier.
TEST(FollowLiveTest, LeavesAloneWhatDoesNotFollow) {
  const FixMsg live = order({.at = 100});
  EXPECT_FALSE(follow_live(order({.at = 50}), live).has_value());
  EXPECT_FALSE(follow_live(live.writable_copy(), live).has_value());
}

// The live sequence is already the largest value, where adding one would wrap to zero. The
// follower keeps the maximum and is still chained, as its predecessor changed.
TEST(FollowLiveTest, SequenceSaturates) {
  FixMsg live = order({.at = 100});
  live.event->seqnum = std::numeric_limits<std::uint64_t>::max();
  std::optional<FixMsg> followed = follow_live(order({.at = 200}), live);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->event->seqnum, std::numeric_limits<std::uint64_t>::max());
}

TEST(FollowLiveTest, ExpiryKeptWhenStatedElseInherited) {
  struct Case {
    std::optional<std::int64_t> own;
    std::optional<std::int64_t> live;
    std::optional<std::int64_t> expected;
  };
  // The cases are own 500 against live 900, which stays 500; none against 900, which becomes 900;
  // and own 700 against none, which stays 700.
  for (const Case& c : std::vector<Case>{{500, 900, 500}, {std::nullopt, 900, 900}, {700, std::nullopt, 700}}) {
    const FixMsg live = order({.at = 100, .exprtime = c.live});
    std::optional<FixMsg> followed = follow_live(order({.at = 200, .exprtime = c.own}), live);
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(followed->event->exprtime, c.expected);
  }
}

TEST(StateAfterLiveTest, AnOrderIdChangeNamesTheParentOrder) {
  const FixMsg live = order({.orderid = "O1", .at = 100, .clordid = "C1"});
  std::optional<WalkRecord> stated = state_after_live(WalkRecord{order({.orderid = "O2", .at = 200}), {}}, live);
  ASSERT_TRUE(stated.has_value());
  EXPECT_FALSE(stated->refusal.has_value());
  const std::optional<Scalar> parent = stated->message.get_by_name("parentorderid");
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->as_text(), std::optional<std::string_view>("O1"));
  // The incoming order states no client order, so it takes C1 from the live message.
  EXPECT_EQ(stated->message.lifted->clordid->view(), "C1");
  EXPECT_EQ(stated->message.event->prevuuid, std::optional<Uuid128>(live.event->curruuid));

  // A parent order stated already stays when the order changes again.
  FixMsg again = stated->message.writable_copy();
  // Moved to 300 because the next live message stands at 250, and a message earlier than the live
  // one would not follow it.
  again.event->currunix = 300;
  // The order id changes from O9 to O2 here, which would name O9 as parent if O1 were not already
  // stated.
  stated = state_after_live(WalkRecord{std::move(again), {}}, order({.orderid = "O9", .at = 250}));
  ASSERT_TRUE(stated.has_value());
  EXPECT_EQ(stated->message.get_by_name("parentorderid")->as_text(), std::optional<std::string_view>("O1"));
}

// Recorded at 20 against the live 10, the incoming message is the base. It keeps its own recording
// instant, takes the price of 4 it lacks and gains no predecessor.
TEST(StateAfterLiveTest, AnotherObservationIsMergedNotChained) {
  const FixMsg live = order({.at = 100, .price = 4 * kOne, .event_seq = 8, .recdunix = 10});
  std::optional<WalkRecord> stated =
      state_after_live(WalkRecord{order({.at = 100, .event_seq = 8, .recdunix = 20}), {}}, live);
  ASSERT_TRUE(stated.has_value());
  EXPECT_FALSE(stated->message.event->prevuuid.has_value());
  EXPECT_EQ(stated->message.event->recdunix, std::optional<std::int64_t>(20));
  EXPECT_EQ(price_of(stated->message), std::optional<__int128>(4 * kOne));

  // An expiry event of the same session event is chained after it.
  const FixMsg expiry = order({.at = 300, .state = kExpiredState, .event_seq = 8, .exprtime = 300});
  stated = state_after_live(WalkRecord{expiry, {}}, live);
  ASSERT_TRUE(stated.has_value());
  EXPECT_EQ(stated->message.event->prevuuid, std::optional<Uuid128>(live.event->curruuid));
  EXPECT_EQ(stated->message.event->seqnum, live.event->seqnum + 1);
}

}  // namespace
}  // namespace tessmar::fix::enrich
