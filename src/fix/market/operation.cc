#include "fix/market/operation.h"

namespace tessmar::fix::market {

const OperationEventData& operation_facts(const MarketOperation& operation) {
  return std::visit([](const auto& form) -> const OperationEventData& { return form.event; }, operation);
}

OperationKind operation_kind(const MarketOperation& operation) {
  if (const auto* event = std::get_if<EventOperation>(&operation)) return event->kind;
  if (std::holds_alternative<Trade>(operation)) return OperationKind::Trade;
  return OperationKind::Order;
}

std::int64_t effective_timestamp(const OperationEventData& facts) {
  return facts.snapunix ? *facts.snapunix : facts.currunix;
}

OperationEventData event_facts(const OperationEventData& facts) {
  // Every member owns its data by value (the lanes are boxes copied deeply);
  // a long SmallString is an immutable shared buffer.
  return facts;
}

}  // namespace tessmar::fix::market
