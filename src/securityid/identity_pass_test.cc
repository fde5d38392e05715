/*
 * Feeds hand-built message sequences through the pass and checks which come out and what they
 * carry. One builder makes session messages that differ in sequence number and times, for the
 * dropping of seen keys; another makes messages that state chosen instrument facts, for learning,
 * conflicts and the cache budget. Because the pass learns as it goes, the order of the messages is
 * part of each case, and the pass has to be drained up to the message under test.
 */
#include "securityid/identity_pass.h"

#include <gtest/gtest.h>

#include "fix/enrich/lifecycle_test_support.h"
#include "fix/msg/message.h"
#include "isin_code/isin_code.h"

namespace tessmar::securityid {
namespace {

using fix::FixMsg;

// Both results are unwrapped unchecked, so the texts must be a source that parses and a value
// valid under it.
SecurityId id_of(std::string_view source, std::string_view value) {
  return SecurityId::make(SecurityIdSource::parse(source).value(), value).value();
}

// A message of one session stating MsgSeqNum `seq`, sent at `at`, a resend
// of one first sent at `original` when that is given.
FixMsg sent(std::uint64_t seq, std::int64_t at, std::optional<std::int64_t> original = std::nullopt) {
  using fix::testing::tagged;
  // Fields and values are parallel lists: a field pushed to one needs its value pushed to the
  // other at the same position.
  std::vector<tessmar::Field> children{tagged("MsgType", 35), tagged("OrderID", 37)};
  std::vector<Scalar> values{Scalar::utf8("8"), Scalar::utf8("O1")};
  if (original) {
    children.push_back(
        tagged("OrigSendingTime", 122, DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc())));
    values.push_back(fix::testing::utc_nanos(*original));
  }
  FixMsg message = fix::testing::build(fix::testing::sample_registry(), std::move(children), std::move(values), at);
  // Serves as a label for instants_of. The key does not read it, since the sending time below is
  // marked as stated.
  message.event->currunix = at;
  // Both company identifiers and the sequence number are set, which selects the session form of
  // the key.
  message.header->sendercompid = SmallString("A");
  message.header->targetcompid = SmallString("B");
  message.header->msgseqnum = seq;
  message.header->sendingtime = at;
  message.header->stated_sendingtime = true;
  return message;
}

// Takes the pass by value and drains it, so the caller has to move one in or pass a temporary.
std::vector<std::int64_t> instants_of(IdentityPass pass) {
  std::vector<std::int64_t> out;
  while (auto message = enrich_next(pass)) out.push_back(message->event->currunix);
  return out;
}

// The key times are 100, 100, 100, 100 and 400 with sequence numbers 1, 1, 2, 1 and 1. The second
// and fourth repeat the first and are dropped, which leaves the labels 100, 101 and 400.
TEST(IdentityPassTest, DropsSeenKeysAndDatesResendsByTheirOriginalTime) {
  std::vector<FixMsg> messages;
  messages.push_back(sent(1, 100));
  messages.push_back(sent(1, 100));  // the same message logged twice
  messages.push_back(sent(2, 100));
  // Relabelled so that the result tells it from the first message; its key still carries the time
  // 100.
  messages.back().event->currunix = 101;
  // A resend of MsgSeqNum 1 at 300 whose OrigSendingTime is 100.
  messages.push_back(sent(1, 300, 100));
  // Without this flag the original time would be ignored and the message kept under 300.
  messages.back().header->possdupflag = true;
  // Not a resend: its own sending time keys it.
  messages.push_back(sent(1, 400, 100));
  EXPECT_EQ(instants_of(IdentityPass(std::move(messages))), (std::vector<std::int64_t>{100, 101, 400}));
}

// The first message teaches a code, a FIGI and a RIC, and the second receives all three. The third
// brings another RIC, so the fourth receives the FIGI but no RIC.
TEST(IdentityPassTest, MessagesOfOneIsinCompleteEachOther) {
  const SecurityId isin = id_of("ISIN", "US0378331005");
  std::vector<FixMsg> messages;
  for (std::int64_t at : {10, 20, 30, 40}) {
    messages.push_back(fix::testing::order({.at = at}));
    messages.back().event->securityids.insert(isin);
  }
  messages[0].event->set_cficode(SmallString("ESVUFR"));
  messages[0].event->securityids.insert(id_of("FIGI", "BBG000B9XRY4"));
  messages[0].event->securityids.insert(id_of("RIC", "AAPL.O"));
  // A different RIC makes the learned one conflicting from then on.
  messages[2].event->securityids.insert(id_of("RIC", "AAPL.OQ"));
  IdentityPass pass(std::move(messages));
  std::vector<FixMsg> out;
  while (auto message = pass.next()) out.push_back(std::move(*message));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].event->cficode, std::optional<SmallString>(SmallString("ESVUFR")));
  ASSERT_NE(out[1].event->securityids.get("FIGI"), nullptr);
  EXPECT_EQ(out[1].event->securityids.get("FIGI")->value(), "BBG000B9XRY4");
  // Completed before the conflict arose, and a later conflict takes nothing back.
  ASSERT_NE(out[1].event->securityids.get("RIC"), nullptr);
  // A conflict clears the learned value only; the message keeps the RIC it stated.
  EXPECT_EQ(out[2].event->securityids.get("RIC")->value(), "AAPL.OQ");
  EXPECT_EQ(out[3].event->securityids.get("RIC"), nullptr);
  EXPECT_NE(out[3].event->securityids.get("FIGI"), nullptr);
}

// One message of the instrument table below: what it states of itself.
struct Stated {
  // The defaults make an empty `{}` a message that states its ISIN and nothing else, which is the
  // usual receiver in the table.
  bool isin = true;
  std::optional<std::string_view> cfi;
  std::vector<std::pair<std::string_view, std::string_view>> ids;
  // Shared by default, so the messages of a case meet in one cache entry. The FR prefix embeds no
  // national number, so a CUSIP on a receiver can come only from the pass.
  std::string isin_code = "FR0000120271";
};

// A message whose facts state an ISIN, a CFI code and identifiers; the ISIN
// and a FIGI are marked stated, so that a settle keeps them.
FixMsg stating(const Stated& stated, std::int64_t at) {
  FixMsg message = fix::testing::order({.at = at});
  fix::OperationEventData& facts = *message.event;
  if (stated.isin) {
    facts.securityids.insert(id_of("ISIN", stated.isin_code));
    message.stated_mask |= fix::stated::kIsincode;
  }
  if (stated.cfi) facts.set_cficode(SmallString(*stated.cfi));
  for (const auto& [source, value] : stated.ids) {
    facts.securityids.insert(id_of(source, value));
    if (source == "FIGI") message.stated_mask |= fix::stated::kFigicode;
  }
  return message;
}

// Only the last message of each case is examined; the ones before it are there to teach.
TEST(IdentityPassTest, TheLastMessageIsCompletedFromWhatTheOthersTaught) {
  constexpr std::string_view kCusip = "037833100";
  constexpr std::string_view kOther = "594918104";
  struct Case {
    const char* name;
    std::vector<Stated> messages;
    std::optional<std::string_view> cfi;
    std::optional<std::string_view> cusip;
    // The expected carried_facts, which the pass sets when it gives a code but not when it gives
    // identifiers alone.
    bool changed;
  };
  const std::vector<Case> cases{
      {"code and identifier", {{.cfi = "ESVUFR", .ids = {{"CUSIP", kCusip}}}, {}}, "ESVUFR", kCusip, true},
      {"identifier only: no changed mark", {{.ids = {{"CUSIP", kCusip}}}, {}}, std::nullopt, kCusip, false},
      {"a code without attributes teaches nothing", {{.cfi = "ESXXXX"}, {}}, std::nullopt, std::nullopt, false},
      {"codes merge", {{.cfi = "ESVXXX"}, {.cfi = "ESXUXX"}, {}}, "ESVUXX", std::nullopt, true},
      {"a differing letter poisons the code",
       {{.cfi = "ESVXXX"}, {.cfi = "ESXUXX"}, {.cfi = "ESNXXX"}, {}},
       std::nullopt, std::nullopt, false},
      {"two values poison the identifier",
       {{.ids = {{"CUSIP", kCusip}}}, {.ids = {{"CUSIP", kOther}}}, {}},
       std::nullopt, std::nullopt, false},
      {"excluded sources are never shared",
       {{.ids = {{"OMSINSTRUMENTID", "X1"}, {"ZOVAZIDEDEVODUDERA", "X2"}}}, {}},
       std::nullopt, std::nullopt, false},
      {"no ISIN teaches and receives nothing",
       {{.isin = false, .cfi = "ESVUFR", .ids = {{"CUSIP", kCusip}}}, {.isin = false}},
       std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixMsg> messages;
    std::int64_t at = 10;
    // The step is added before the message is made, so the times run 20, 30, 40 and no two
    // messages of a case share one.
    for (const Stated& stated : c.messages) messages.push_back(stating(stated, at += 10));
    IdentityPass pass(std::move(messages));
    std::optional<FixMsg> last;
    std::size_t yielded = 0;
    while (auto message = pass.next()) {
      last = std::move(message);
      ++yielded;
    }
    // Shows that no message was taken for a repeat. It also guards the dereference of `last`
    // below, since each case has messages.
    ASSERT_EQ(yielded, c.messages.size());
    const fix::OperationEventData& facts = *last->event;
    EXPECT_EQ(facts.cficode ? std::optional<std::string_view>(facts.cficode->view()) : std::nullopt, c.cfi);
    const SecurityId* cusip = facts.securityids.get("CUSIP");
    EXPECT_EQ(cusip ? std::optional<std::string_view>(cusip->value()) : std::nullopt, c.cusip);
    // Only a given identifier is a derived one; the ISIN stays stated.
    EXPECT_EQ(last->derived_securityids.size(), c.cusip ? 1u : 0u);
    EXPECT_EQ(facts.securityids.get("ISIN") != nullptr, c.messages.back().isin);
    EXPECT_EQ(facts.securityids.get("OMSINSTRUMENTID"), nullptr);
    EXPECT_EQ(last->carried_facts, c.changed);
  }
}

// The second message lacks a CUSIP and states its own FIGI, so it should be given the first and
// keep the second.
TEST(IdentityPassTest, GivenIdentifiersSurviveLaterSettles) {
  std::vector<FixMsg> messages;
  messages.push_back(stating({.ids = {{"CUSIP", "037833100"}, {"FIGI", "BBG000B9XRY4"}}}, 10));
  messages.push_back(stating({.ids = {{"FIGI", "BBG000BLNNH6"}}}, 20));
  IdentityPass pass(std::move(messages));
  // The result is not needed, but the call is: the pass learns from the first message only when it
  // is stepped over.
  ASSERT_TRUE(pass.next());
  std::optional<FixMsg> second = pass.next();
  ASSERT_TRUE(second);
  // The FIGI it stated wins over the learned one, which becomes conflicting.
  ASSERT_NE(second->event->securityids.get("FIGI"), nullptr);
  EXPECT_EQ(second->event->securityids.get("FIGI")->value(), "BBG000BLNNH6");
  // Its own FIGI was stated, not given, and so is absent from the derived set.
  EXPECT_EQ(second->derived_securityids.get("FIGI"), nullptr);
  // A settle lifts the facts from the content again and keeps what was given.
  second->derive_identities();
  ASSERT_NE(second->event->securityids.get("CUSIP"), nullptr);
  EXPECT_EQ(second->event->securityids.get("CUSIP")->value(), "037833100");
  EXPECT_NE(second->event->securityids.get("ISIN"), nullptr);
}

// Numbers 0 to 16,383 fill the cache and 16,384 finds it full. The three closing messages then ask
// for the refused ISIN, the last one admitted and the first one.
TEST(IdentityPassTest, AFullCacheStopsLearningNewIsinsOnly) {
  // The budget holds 16,384 entries; every ISIN below takes one.
  const auto isin = [](int n) {
    // Pads the number to nine digits and appends the check digit, so `n` may have at most nine
    // digits.
    std::string code = "FR" + std::string(9 - std::to_string(n).size(), '0') + std::to_string(n);
    return code + std::to_string(*IsinCode::check_digit(code));
  };
  std::vector<FixMsg> messages;
  std::int64_t at = 0;
  messages.push_back(stating({.ids = {{"CUSIP", "037833100"}}, .isin_code = isin(0)}, ++at));
  // Copies of one message, each of its own ISIN and event identifier.
  const FixMsg bare = stating({}, ++at);
  for (int n = 1; n < 16'383; ++n) {
    FixMsg copy = bare;
    // The copy already holds an ISIN, which insert would refuse to replace.
    copy.event->securityids.set(id_of("ISIN", isin(n)));
    // The ISIN is not part of the key, so without an identifier of their own the copies would be
    // dropped as repeats.
    copy.event->curruuid = static_cast<fix::Uuid128>(n);
    messages.push_back(std::move(copy));
  }
  // The last entry the budget holds, then one past it.
  for (const int n : {16'383, 16'384}) {
    // Both state the same CUSIP, so only the cache decides which of the two ISINs can pass it on.
    messages.push_back(stating({.ids = {{"CUSIP", "594918104"}}, .isin_code = isin(n)}, ++at));
  }
  for (const int n : {16'384, 16'383, 0}) messages.push_back(stating({.isin_code = isin(n)}, ++at));
  IdentityPass pass(std::move(messages));
  std::vector<FixMsg> out;
  while (auto message = pass.next()) out.push_back(std::move(*message));
  // One first message, 16,382 copies, two at the limit and three that ask make 16,388. The last
  // three are at 16,385 to 16,387.
  ASSERT_EQ(out.size(), 16'388u);
  const auto cusip = [](const FixMsg& message) {
    const SecurityId* id = message.event->securityids.get("CUSIP");
    return id ? std::optional<std::string>(id->value()) : std::nullopt;
  };
  EXPECT_EQ(cusip(out[16'385]), std::nullopt);
  EXPECT_EQ(cusip(out[16'386]), "594918104");
  EXPECT_EQ(cusip(out[16'387]), "037833100");
}

}  // namespace
}  // namespace tessmar::securityid
