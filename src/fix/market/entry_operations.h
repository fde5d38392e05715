// Market operations of a market-data message: one per entry of its
// NoMDEntries(268) group, each the message's facts re-stated for the entry,
// with the book entry that says where the entry sits and what it does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fix/market/entry_record.h"
#include "fix/market/operation.h"

namespace tessmar::fix::market {

/// An MDUpdateAction text, trimmed: "0" to "5" exactly, or the names new,
/// change, delete, deletethru, deletefrom, overlay and snapshot (ASCII case
/// folded); none for anything else.
std::optional<UpdateAction> parse_update_action(std::string_view text);

/// "$.NoMDEntries(268)[i].name(tag)".
std::string entry_path(const MarketDataEntry& entry, std::uint32_t tag, std::string_view name);

/// An MDEntryPositionNo text: an optional "+" and ASCII digits up to
/// 4294967295; none for anything else.
std::optional<std::uint32_t> position_number(std::string_view text);

/// One operation per entry, ordered by effective instant (stable): entries
/// before the last start from deep copies of `facts`, the last takes them.
/// A snapshot (`msgtype` "W") without entries yields one empty-book
/// snapshot. The first refusal (an `InvalidRecord` error) keeps nothing.
Result<std::vector<MarketOperation>> entry_operations(OperationEventData facts, std::string_view msgtype,
                                                      std::vector<MarketDataEntry> entries);

}  // namespace tessmar::fix::market
