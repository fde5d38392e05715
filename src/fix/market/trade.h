// A trade: the facts of the trade as a whole and its sided executions, with
// the checks a trade is built under and the aggregate its facts settle to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fix/market/operation.h"

namespace tessmar::fix::market {

/// "$.executions[index].field".
std::string execution_path(std::size_t index, std::string_view field);

/// Refreshes each execution's element identities, sorts them by (side
/// spelling, cross code, `curruuid`), checks them against the trade's facts
/// (kind, bid or ask side, instant, ticker, distinct cross codes) and settles.
/// Every refusal is an `InvalidRecord` error; both inputs are consumed.
Result<Trade> build_trade(OperationEventData facts, std::vector<EventOperation> executions);

/// Moves executions to the trade's instant, then recomputes the trade's
/// aggregate clocks and sequence, its cross identity and its digest over the
/// executions' identities. Settling twice changes nothing.
void settle_trade(Trade& trade);

}  // namespace tessmar::fix::market
