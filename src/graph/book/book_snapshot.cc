// Book snapshots: the live depth of some scope pairs stated whole at one
// instant, replacing what the book held for those pairs.
#include "graph/book/order_book.h"
#include "graph/book/order_book_checks.h"

namespace tessmar::graph::book {

namespace snapshot_rules {

// Keeps the earlier instant: 20 folded with 10 gives 10. An absent `other` changes nothing, and an
// absent `into` takes whatever is given.
void fold_earlier(std::optional<std::int64_t>& into, std::optional<std::int64_t> other) {
  if (other && (!into || *other < *into)) into = other;
}

// Merges the clocks of one component into the book's facts: highest `seqnum`, earliest `creaunix`
// and `recdunix`, latest `execunix`. The clock uuids are derived again once `seqnum` may have
// moved.
void fold(OperationEventData& facts, const OperationEventData& source) {
  facts.seqnum = std::max(facts.seqnum, source.seqnum);
  restamp_identity(facts);
  fold_earlier(facts.creaunix, source.creaunix);
  fold_earlier(facts.recdunix, source.recdunix);
  if (source.execunix && (!facts.execunix || *source.execunix > *facts.execunix)) facts.execunix = source.execunix;
}

}  // namespace snapshot_rules

// Works on a copy that is moved over the book only after the last step succeeded, so a refused
// snapshot leaves the book as it was.
Status OrderBook::apply_snapshot(std::vector<EventOperation> bids, std::vector<EventOperation> asks,
                                 std::span<const EmptyBookSnapshot> controls, const std::set<ScopePair>& scopes,
                                 std::int64_t at) {
  // The book's own instant is accepted; only an earlier one is refused.
  if (at < facts.currunix) {
    return invalid_record("$.snapshot", "expected a timestamp at or after " + std::to_string(facts.currunix) +
                                            ", got " + std::to_string(at));
  }
  TM_TRY(check_component_instants(at, "snapshot.bid", std::span<const EventOperation>(bids), true));
  TM_TRY(check_component_instants(at, "snapshot.ask", std::span<const EventOperation>(asks), true));
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const OperationEventData& control = controls[i].event;
    if (control.currunix > at) {
      return invalid_record(component_path("snapshot.controls", i, "currunix"),
                            "expected a component timestamp at or before " + std::to_string(at) + ", got " +
                                std::to_string(control.currunix));
    }
    if (control.snapunix && *control.snapunix > at) {
      return invalid_record(component_path("snapshot.controls", i, "snapunix"),
                            "expected an effective timestamp at or before " + std::to_string(at) + ", got Some(" +
                                std::to_string(*control.snapunix) + ")");
    }
  }
  OrderBook copy = *this;
  // A new instant starts a new record and drops the previous one's deltas, executions and
  // partitions; at the same instant the snapshot adds to the open record.
  if (copy.facts.currunix != at) copy.reset_record_parts();
  copy.facts.currunix = at;
  restamp_identity(copy.facts);
  copy.facts.snapunix = at;
  // Folded before `rebuild_live`, because the entry vectors are moved away there.
  for (const EventOperation& entry : bids) snapshot_rules::fold(copy.facts, entry.event);
  for (const EventOperation& entry : asks) snapshot_rules::fold(copy.facts, entry.event);
  for (const EmptyBookSnapshot& control : controls) snapshot_rules::fold(copy.facts, control.event);
  TM_TRY(copy.bid.rebuild_live(std::move(bids), scopes));
  TM_TRY(copy.ask.rebuild_live(std::move(asks), scopes));
  copy.snapshotpartitions.insert(scopes.begin(), scopes.end());
  // With both flags false the side facts stay as `rebuild_live` left them; the executions and the
  // book's own facts are still settled.
  TM_TRY(copy.settle(false, false));
  *this = std::move(copy);
  return ok_status();
}

}  // namespace tessmar::graph::book
