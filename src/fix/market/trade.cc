/*
 * Assembles a trade from its own facts and its executions, and derives the identities of the whole
 * from both. `build_trade` completes the executions, sorts them, checks them against the facts and
 * one another, and hands the result to `settle_trade`. That step folds sequence numbers and
 * instants of the sides into the root, then hashes the root together with the count and the uuids
 * of the sides. The order of the sides feeds this hash, so sorting has to come before settling.
 */
#include "fix/market/trade.h"

#include <algorithm>
#include <unordered_set>

#include "fix/identity/typed_fact.h"
#include "fix/msg/rules.h"
#include "graph/element/element.h"
#include "securityid/security_ids.h"
#include "side/side.h"
#include "xxhash/state.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::market {
namespace {

std::string_view side_spelling(std::uint8_t side) {
  const auto rows = side::sides();
  return side < rows.size() ? rows[side].stored : std::string_view("UNKNOWN");
}

// Takes the index of a row in the side table, so the numbers depend on the order of that table.
bool bid_or_ask(std::uint8_t side) { return (side >= 1 && side <= 6) || side == 17; }

std::string optional_text(const std::optional<SmallString>& text) {
  return text ? "Some(" + quoted_form(text->view()) + ")" : "None";
}

// An absent value never replaces a present one, and a present one fills an empty target: none and
// 7 give 7, then 7 and 5 give 5.
void earliest(std::optional<std::int64_t>& into, const std::optional<std::int64_t>& other) {
  if (other && (!into || *other < *into)) into = other;
}

Error trade_refusal(std::string path, std::string reason) {
  return Error(err::InvalidRecord{std::move(path), std::move(reason)});
}

}  // namespace

std::string execution_path(std::size_t index, std::string_view field) {
  return "$.executions[" + std::to_string(index) + "]." + std::string(field);
}

Result<Trade> build_trade(OperationEventData facts, std::vector<EventOperation> executions) {
  // Runs before the sort, which compares `curruuid` as its last key.
  for (EventOperation& execution : executions) graph::element::element_fields(execution);
  if (executions.size() > 1) {
    std::stable_sort(executions.begin(), executions.end(), [](const EventOperation& a, const EventOperation& b) {
      // Sides are ordered by spelling, not by number, so "BUY" comes before "SELL"; cross code and
      // then uuid decide between equal sides.
      const std::string_view sa = side_spelling(a.event.side), sb = side_spelling(b.event.side);
      if (sa != sb) return sa < sb;
      if (a.event.crosscode.view() != b.event.crosscode.view()) return a.event.crosscode.view() < b.event.crosscode.view();
      return a.event.curruuid < b.event.curruuid;
    });
  }
  if (executions.empty()) return trade_refusal("$.executions", "expected a trade to contain at least one execution");
  // The set holds views into the cross codes of `executions`, so the vector must not change until
  // the checks are done.
  std::unordered_set<std::string_view> seen;
  seen.reserve(executions.size());
  // The index in a refusal is the position after sorting, which may differ from the caller's
  // order.
  for (std::size_t i = 0; i < executions.size(); ++i) {
    const EventOperation& e = executions[i];
    if (e.kind != OperationKind::Execution) {
      return trade_refusal(execution_path(i, "operationkind"), "expected execution, got " + std::string(kind_name(e.kind)));
    }
    if (!bid_or_ask(e.event.side)) {
      return trade_refusal(execution_path(i, "side"),
                     "expected a bid or ask side, got " + std::string(side_spelling(e.event.side)));
    }
    if (e.event.currunix != facts.currunix) {
      return trade_refusal(execution_path(i, "currunix"), "expected the trade timestamp " + std::to_string(facts.currunix) +
                                                        ", got " + std::to_string(e.event.currunix));
    }
    // An execution without a ticker passes; one that has a ticker needs the same on the trade, and
    // fails when the trade has none.
    if (e.event.ticker && e.event.ticker != facts.ticker) {
      return trade_refusal(execution_path(i, "ticker"),
                     "expected symbol " + optional_text(facts.ticker) + ", got " + optional_text(e.event.ticker));
    }
    if (!seen.insert(e.event.crosscode.view()).second) {
      return trade_refusal(execution_path(i, "crosscode"),
                     "expected a unique execution cross code, got " + std::string(e.event.crosscode.view()));
    }
  }
  Trade trade{std::move(facts), std::move(executions)};
  settle_trade(trade);
  return trade;
}

void settle_trade(Trade& trade) {
  for (EventOperation& execution : trade.sides) {
    // Executions fresh from `build_trade` already share the trade's instant. One that differs is
    // moved to it, and its identities are derived again because they depend on the instant.
    if (execution.event.currunix == trade.event.currunix) continue;
    execution.event.currunix = trade.event.currunix;
    identity::derive_clock_uuids(execution.event);
    graph::element::element_fields(execution);
  }
  // The folding works on a copy that replaces the trade's facts at the very end. It keeps the
  // highest `seqnum`, the earliest `creaunix` and `recdunix`, and the latest `execunix`.
  OperationEventData root = trade.event;
  for (const EventOperation& execution : trade.sides) {
    const OperationEventData& e = execution.event;
    root.seqnum = std::max(root.seqnum, e.seqnum);
    earliest(root.creaunix, e.creaunix);
    earliest(root.recdunix, e.recdunix);
    if (e.execunix && (!root.execunix || *e.execunix > *root.execunix)) root.execunix = e.execunix;
  }
  SecurityIds::add_national_number(root);
  msg::fill_facts_from_lane(root);
  // An empty cross code gets the hash 0, not the hash of an empty text.
  const std::uint64_t cross = root.crosscode.empty() ? 0 : xxhash::xxh3_64(root.crosscode.view());
  root.crosshashcode = cross;
  // The digest starts from the finished root, so the folds and the cross hash above have to be
  // complete by now.
  Xxh3 state = graph::element::event_digest(root);
  const std::uint64_t count = trade.sides.size();
  unsigned char bytes[16];
  // The count is written with its highest byte first, so the hash does not depend on the byte
  // order of the machine: two sides give seven zero bytes and then 2.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(count >> (56 - 8 * i));
  state.write(bytes, 8);
  for (const EventOperation& execution : trade.sides) {
    const Uuid128 id = execution.event.curruuid;
    // The uuids go in as 16 bytes, highest first, in the order of the sides, so they must be final
    // before this loop.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(id >> (120 - 8 * i));
    state.write(bytes, 16);
  }
  root.currhashcode = state.finish();
  // Follows the new `currhashcode`, so the uuids are derived from the settled facts.
  identity::derive_clock_uuids(root);
  trade.event = std::move(root);
}

}  // namespace tessmar::fix::market
