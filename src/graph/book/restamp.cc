/*
 * Moves events and trades to another instant, rederiving the identifiers that depend on the clock,
 * and makes small edits to an event's state and alternative identifiers.
 */
#include "graph/book/restamp.h"

#include "fix/identity/typed_fact.h"
#include "fix/market/trade.h"
#include "graph/element/element.h"
#include "idmap/idmap.h"

namespace tessmar::graph::book {

void restamp(fix::OperationEventData& facts, std::int64_t instant) {
  facts.currunix = instant;
  // The instant is no part of an event's digest: `currhashcode` stands.
  fix::identity::derive_clock_uuids(facts);
}

void restamp_trade(fix::market::Trade& trade, std::int64_t instant) {
  restamp(trade.event, instant);
  for (fix::market::EventOperation& execution : trade.sides) {
    // An execution already at the instant keeps its identity. The others are restamped and have
    // their element fields derived again before the trade is settled.
    if (execution.event.currunix == instant) continue;
    restamp(execution.event, instant);
    graph::element::element_fields(execution);
  }
  fix::market::settle_trade(trade);
}

void set_state(fix::OperationEventData& facts, SmallString state) { facts.state = std::move(state); }

bool remove_altid(fix::OperationEventData& facts, std::string_view key) {
  return idmap::remove_key(facts.altids, key).has_value();
}

}  // namespace tessmar::graph::book
