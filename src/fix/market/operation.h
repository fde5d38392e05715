// One market operation: the event facts of an order, quote, execution or
// trade, with the book entry a market-data entry states.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "fix/msg/message.h"
#include "string/small_string.h"

namespace tessmar::fix::market {

/// What an operation is; the numbers are the stored kinds.
enum class OperationKind : std::uint8_t { Order = 1, Quote = 2, Execution = 3, Trade = 4 };

/// "order", "quote", "execution" or "trade".
constexpr std::string_view kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::Order: return "order";
    case OperationKind::Quote: return "quote";
    case OperationKind::Execution: return "execution";
    case OperationKind::Trade: return "trade";
  }
  return "order";
}

/// MDUpdateAction(279) codes 0 to 5, and 6 for an entry of a full refresh.
enum class UpdateAction : std::uint8_t {
  New = 0,
  Change = 1,
  Delete = 2,
  DeleteThru = 3,
  DeleteFrom = 4,
  Overlay = 5,
  Snapshot = 6,
};

/// The FIX code "0" to "5", or "snapshot".
constexpr std::string_view action_text(UpdateAction action) {
  constexpr std::string_view kCodes[] = {"0", "1", "2", "3", "4", "5", "snapshot"};
  const auto at = static_cast<std::uint8_t>(action);
  return at < 7 ? kCodes[at] : kCodes[6];
}

/// Where a market-data entry sits in its book and what it does there.
struct BookFields {
  std::optional<Fixed18> mdentrypx;
  std::optional<Fixed18> mdentrysize;
  std::optional<std::uint32_t> mdentrypositionno;
  std::optional<SmallString> bookscope;
  std::optional<UpdateAction> mdupdateaction;
  friend bool operator==(const BookFields&, const BookFields&) = default;
};

/// The event facts of one operation, its book part (shared, never changed
/// once built) and its kind.
struct MarketOperation {
  OperationEventData event;
  std::shared_ptr<const BookFields> book;
  OperationKind kind = OperationKind::Order;
};

}  // namespace tessmar::fix::market
