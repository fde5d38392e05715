#include "securityid/identity_pass.h"

#include <gtest/gtest.h>

#include "fix/enrich/lifecycle_test_support.h"

namespace tessmar::securityid {
namespace {

using fix::FixMsg;

SecurityId id_of(std::string_view source, std::string_view value) {
  return SecurityId::make(SecurityIdSource::parse(source).value(), value).value();
}

// A message of one session stating MsgSeqNum `seq`, sent at `at`, a resend
// of one first sent at `original` when that is given.
FixMsg sent(std::uint64_t seq, std::int64_t at, std::optional<std::int64_t> original = std::nullopt) {
  using fix::testing::tagged;
  std::vector<tessmar::Field> children{tagged("MsgType", 35), tagged("OrderID", 37)};
  std::vector<Scalar> values{Scalar::utf8("8"), Scalar::utf8("O1")};
  if (original) {
    children.push_back(
        tagged("OrigSendingTime", 122, DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc())));
    values.push_back(fix::testing::utc_nanos(*original));
  }
  FixMsg message = fix::testing::build(fix::testing::sample_registry(), std::move(children), std::move(values), at);
  message.event->currunix = at;
  message.header->sendercompid = SmallString("A");
  message.header->targetcompid = SmallString("B");
  message.header->msgseqnum = seq;
  message.header->sendingtime = at;
  message.header->stated_sendingtime = true;
  return message;
}

std::vector<std::int64_t> instants_of(IdentityPass pass) {
  std::vector<std::int64_t> out;
  while (auto message = enrich_next(pass)) out.push_back(message->event->currunix);
  return out;
}

TEST(IdentityPassTest, DropsSeenKeysAndDatesResendsByTheirOriginalTime) {
  std::vector<FixMsg> messages;
  messages.push_back(sent(1, 100));
  messages.push_back(sent(1, 100));  // the same message logged twice
  messages.push_back(sent(2, 100));
  messages.back().event->currunix = 101;
  // A resend of MsgSeqNum 1 at 300 whose OrigSendingTime is 100.
  messages.push_back(sent(1, 300, 100));
  messages.back().header->possdupflag = true;
  // Not a resend: its own sending time keys it.
  messages.push_back(sent(1, 400, 100));
  EXPECT_EQ(instants_of(IdentityPass(std::move(messages))), (std::vector<std::int64_t>{100, 101, 400}));
}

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
  ASSERT_NE(out[1].event->securityids.get("RIC"), nullptr);
  EXPECT_EQ(out[2].event->securityids.get("RIC")->value(), "AAPL.OQ");
  EXPECT_EQ(out[3].event->securityids.get("RIC"), nullptr);
  EXPECT_NE(out[3].event->securityids.get("FIGI"), nullptr);
}

}  // namespace
}  // namespace tessmar::securityid
