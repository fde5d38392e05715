// Presenting an event at another instant or in another state with its
// identities kept consistent.
#pragma once

#include <cstdint>
#include <string_view>

#include "fix/market/operation.h"
#include "fix/msg/message.h"
#include "string/small_string.h"

namespace tessmar::graph::book {

/// Sets `currunix` and restamps `curruuid` and `crossuuid`.
void restamp(fix::OperationEventData& facts, std::int64_t instant);
/// Restamps the trade and those executions not yet at the instant (each
/// finalized again), then settles the trade.
void restamp_trade(fix::market::Trade& trade, std::int64_t instant);
/// Replaces `state`.
void set_state(fix::OperationEventData& facts, SmallString state);
/// Removes `key` from `altids`; whether it was there.
bool remove_altid(fix::OperationEventData& facts, std::string_view key);

}  // namespace tessmar::graph::book
