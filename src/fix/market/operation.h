// One market operation: the event facts of an order, quote, execution or
// trade, with the book entry a market-data entry states.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "fix/market/decimal.h"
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
struct BookEntry {
  std::optional<Decimal18> mdentrypx;
  std::optional<Decimal18> mdentrysize;
  std::optional<std::uint32_t> mdentrypositionno;
  /// The key of the book the entry belongs to.
  std::optional<SmallString> bookscope;
  std::optional<UpdateAction> mdupdateaction;
  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

/// One operation read from one message or one market-data entry: its event
/// facts, its book part (shared, never changed once built; none for an
/// order, quote or execution message) and its kind.
struct EventOperation {
  OperationEventData event;
  std::shared_ptr<const BookEntry> book;
  OperationKind kind = OperationKind::Order;
};

/// What a full snapshot that states no entry yields: the facts of the
/// snapshot and the key of the book it empties.
struct EmptyBookSnapshot {
  OperationEventData event;
  SmallString bookscope;
};

/// A trade capture report: its own facts and its sided executions, each an
/// execution.
struct Trade {
  OperationEventData event;
  std::vector<EventOperation> sides;
};

/// One market operation; a trade counts as kind trade.
using MarketOperation = std::variant<EventOperation, EmptyBookSnapshot, Trade>;

/// The facts an operation takes its instants from.
const OperationEventData& operation_facts(const MarketOperation& operation);

/// The kind of an operation: its own for an event, trade for a trade, order
/// for an empty-book snapshot (which states no kind).
OperationKind operation_kind(const MarketOperation& operation);

/// `snapunix` where present, else `currunix`: nanoseconds since the Unix
/// epoch, UTC.
std::int64_t effective_timestamp(const OperationEventData& facts);
inline std::int64_t effective_timestamp(const MarketOperation& operation) {
  return effective_timestamp(operation_facts(operation));
}

/// A deep copy of event facts: lists, identity maps and lanes copied, long
/// texts shared (they never change), so nothing done to the copy shows in
/// `facts`.
OperationEventData event_facts(const OperationEventData& facts);

}  // namespace tessmar::fix::market
