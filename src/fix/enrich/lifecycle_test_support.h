// Order messages the lifecycle tests chain: an execution report stating an
// OrderID (and optionally a ClOrdID and a Price) with its facts set directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fix/identity/typed_fact.h"
#include "fix/msg/message_test_support.h"

namespace tessmar::fix::testing {

struct OrderSpec {
  std::string_view orderid = "O1";
  std::int64_t at = 1'000;
  std::string_view state = "20NEW";
  std::optional<std::string_view> clordid;
  std::optional<__int128> price;
  /// MsgSeqNum of a captured session event (session "S", context "C").
  std::optional<std::uint64_t> event_seq;
  std::optional<std::int64_t> recdunix;
  std::optional<std::int64_t> exprtime;
};

/// Each order states an ExecRefID(19) of its own, so that two orders of one
/// millisecond still differ in content and identity.
inline FixMsg order(const OrderSpec& spec) {
  static int made = 0;
  std::vector<tessmar::Field> children{tagged("MsgType", 35), tagged("OrderID", 37), tagged("ExecRefID", 19)};
  std::vector<Scalar> values{Scalar::utf8("8"), Scalar::utf8(spec.orderid), Scalar::utf8(std::to_string(++made))};
  if (spec.clordid) {
    children.push_back(tagged("ClOrdID", 11));
    values.push_back(Scalar::utf8(*spec.clordid));
  }
  if (spec.price) {
    children.push_back(tagged("Price", 44, DataType::decimal128(38, 18).value()));
    values.push_back(fixed18(*spec.price));
  }
  FixMsg message = build(sample_registry(), std::move(children), std::move(values), spec.at);
  OperationEventData& facts = *message.event;
  facts.currunix = spec.at;
  facts.state = SmallString(spec.state);
  facts.recdunix = spec.recdunix;
  facts.exprtime = spec.exprtime;
  message.stated_mask |= stated::kState | stated::kRecdunix;
  if (spec.exprtime) message.stated_mask |= stated::kExprtime;
  if (spec.event_seq) {
    message.capture->msgsessionid = SmallString("S");
    message.capture->msgctxid = SmallString("C");
    message.header->msgseqnum = *spec.event_seq;
  }
  message.derive_identities();
  return message;
}

}  // namespace tessmar::fix::testing
