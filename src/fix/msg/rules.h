// Small exact rules of the message model: quote lanes and one-sided quotes,
// inheritance along a lifecycle, and the setters that normalise what they
// store into the event facts.
#pragma once

#include <optional>
#include <string_view>

#include "fix/msg/message.h"
#include "string/small_string.h"

namespace tessmar::fix::msg {

/// Keeps the facts and the lane of their side consistent. A quote of side
/// UNKNOWN that states no price, last price or average price and exactly one
/// lane takes BUY (bid) or SELL (ask); the facts of a bid-side or ask-side
/// side then take what that lane states and they lack, and the lane takes
/// back what the facts state and it lacks. Idempotent; never fails.
void fill_facts_from_lane(OperationEventData& facts);

/// Stores a lane; one that states nothing is stored as no lane.
inline void set_bid_lane(OperationEventData& facts, std::optional<QuoteLane> lane) {
  facts.set_bid_lane(std::move(lane));
}
inline void set_ask_lane(OperationEventData& facts, std::optional<QuoteLane> lane) {
  facts.set_ask_lane(std::move(lane));
}

/// Both lanes merged (the second's values winning where `prefer_second`,
/// else the first's), a copy of the one present, or none.
std::optional<QuoteLane> merge_optional_lanes(const QuoteLane* first, const QuoteLane* second, bool prefer_second);

/// The later of two state codes by their two-digit rank: `other` when `own`
/// is unranked or ranked 00, or when `other`'s rank is strictly higher.
SmallString later_state(SmallString own, const SmallString& other);

/// The two CFI codes combined attribute by attribute, or `own` unchanged
/// when they do not combine.
SmallString merge_cficode(SmallString own, std::string_view other);

/// The message takes the earlier creation, the later expiry and the later
/// state of its predecessor; a changed expiry or state marks its facts as
/// carried. Whether anything changed.
bool inherit_from_predecessor(FixMsg& message, const FixMsg& predecessor);

/// The facts take a new cross code: its XXH3-64 as `crosshashcode` (0 when
/// empty), then `curruuid` and `crossuuid` derived again.
inline void set_crosscode(OperationEventData& facts, SmallString code) { facts.set_crosscode(std::move(code)); }

/// Rehashes the cross code and makes both UUIDs agree with it; whether
/// anything changed. Facts already current are left untouched.
inline bool refresh_identities(OperationEventData& facts) { return facts.refresh_cross_identity(); }

/// `ticker`; an empty text stores none.
inline void set_ticker(OperationEventData& facts, std::optional<SmallString> text) {
  facts.set_ticker(std::move(text));
}

/// `cficode` as given when it classifies and its four attribute letters
/// (positions 3 to 6) are not all "X"; none otherwise.
inline void set_cficode(OperationEventData& facts, std::optional<SmallString> text) {
  facts.set_cficode(std::move(text));
}

}  // namespace tessmar::fix::msg
