/*
 * Applies groups of operations to a two-sided order book and derives the book's own price,
 * quantity and identity from its sides. `apply_group` checks the instants, then sends a single
 * plain operation through an in-place path with journals, and other groups through a copy that
 * replaces the book on success. Both paths run `apply_operation` for each item and end in
 * `settle`, which refreshes the changed sides before the book's facts are derived from them.
 * Deltas, executions and snapshot partitions belong to one instant and are cleared when the book
 * moves to another. `state_digest` reduces the whole state to a single hash.
 */
#include "graph/book/order_book.h"

#include <algorithm>
#include <utility>

#include "fix/identity/typed_fact.h"
#include "graph/element/element.h"
#include "state/state.h"
#include "xxhash/state.h"
#include "xxhash/xxhash.h"

namespace tessmar::graph::book {

namespace book_rules {

// A book with this ticker accepts operations of other tickers, as tested in `apply_operation`.
constexpr std::string_view kGlobal = "GLOBAL";

std::string optional_text(const std::optional<SmallString>& text) {
  return text ? "Some(" + quoted_form(text->view()) + ")" : std::string("None");
}

// Most significant byte first whatever the host's byte order, so a digest does not depend on the
// machine: i = 0 shifts by 56 and i = 7 by 0.
void put_be64(Xxh3& state, std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  state.write(bytes, sizeof bytes);
}

// High half first, in keeping with the byte order of `put_be64`.
void put_uuid(Xxh3& state, Uuid128 value) {
  put_be64(state, static_cast<std::uint64_t>(value >> 64));
  put_be64(state, static_cast<std::uint64_t>(value));
}

// The clocks an applied item folds into the book's facts.
struct Clocks {
  std::uint64_t seqnum = 0;
  std::optional<std::int64_t> creaunix, recdunix, execunix;

  // Taken by value, so the clocks outlive the operation, which is moved away while it is applied.
  static Clocks of(const OperationEventData& facts) {
    return Clocks{facts.seqnum, facts.creaunix, facts.recdunix, facts.execunix};
  }
};

// An absent `other` leaves `into` alone and an absent `into` takes any value; 30 folded with 20
// gives 20, and folded with 40 stays 30.
void fold_earlier(std::optional<std::int64_t>& into, std::optional<std::int64_t> other) {
  if (other && (!into || *other < *into)) into = other;
}

// `seqnum` and `execunix` can only rise and `creaunix` and `recdunix` only fall, so an older
// operation cannot pull the book's sequence back. The clock uuids are derived again after
// `seqnum`.
void fold_clocks(OperationEventData& facts, const Clocks& clocks) {
  facts.seqnum = std::max(facts.seqnum, clocks.seqnum);
  restamp_identity(facts);
  fold_earlier(facts.creaunix, clocks.creaunix);
  fold_earlier(facts.recdunix, clocks.recdunix);
  if (clocks.execunix && (!facts.execunix || *clocks.execunix > *facts.execunix)) facts.execunix = clocks.execunix;
}

// The groups that may touch many entries work on a copy; a single plain
// update or trade applies in place with journals.
bool applies_in_place(const MarketOperation& item) {
  // A trade adds executions and leaves both sides untouched.
  if (std::holds_alternative<Trade>(item)) return true;
  const auto* op = std::get_if<EventOperation>(&item);
  if (!op) return false;
  // An operation without book data or without an update action counts as a plain update.
  if (!op->book || !op->book->mdupdateaction) return true;
  switch (*op->book->mdupdateaction) {
    case UpdateAction::New:
    case UpdateAction::Change:
    case UpdateAction::Delete:
    case UpdateAction::Overlay:
      return true;
    default:
      return false;
  }
}

// Decides which scope pairs `apply_group` clears first. An execution does not count even when it
// carries the snapshot action, and an absent action compares unequal.
bool marks_snapshot(const MarketOperation& item) {
  if (std::holds_alternative<EmptyBookSnapshot>(item)) return true;
  const auto* op = std::get_if<EventOperation>(&item);
  return op && op->kind != OperationKind::Execution && op->book && op->book->mdupdateaction == UpdateAction::Snapshot;
}

// Derives the side's identity again once its deltas are gone. The levels go in as pointers in the
// side's own order, so no level is copied.
void refresh_emptied_side(BookSide& side) {
  std::vector<const SideLevel*> levels;
  levels.reserve(side.level_count());
  for (const auto& [key, level] : side.levels()) levels.push_back(&level);
  graph::element::refresh_held_side_identity(side.facts(), levels, side.live_count(), side.deltas());
}

}  // namespace book_rules

// Run after a change to `currunix`, `seqnum` or `currhashcode`, so that the uuids do not lag
// behind the facts.
void restamp_identity(OperationEventData& facts) { fix::identity::derive_clock_uuids(facts); }

// Halves before adding, so the sum of two large values cannot overflow, then adds back what the
// two halvings lost. On raw values, 3 and 5 give 1 + 2 + (1 + 1) / 2 = 4, while 3 and 4 give 1 + 2
// + (1 + 0) / 2 = 3.
Fixed18 midpoint(Fixed18 a, Fixed18 b) { return a / 2 + b / 2 + (a % 2 + b % 2) / 2; }

// Makes a book with two empty sides at `instant`. An empty key gives a book without a ticker and
// with a cross hash of 0.
Result<OrderBook> OrderBook::open(std::string_view key, std::int64_t instant) {
  OrderBook book;
  OperationEventData& facts = book.facts;
  facts.crosscode = SmallString(key);
  facts.set_ticker(key.empty() ? std::nullopt : std::optional<SmallString>(SmallString(key)));
  facts.crosshashcode = key.empty() ? 0 : xxhash::xxh3_64(key);
  if (auto state = state::state_from_name("New")) facts.state = *std::move(state);
  facts.currunix = instant;
  TM_ASSIGN_OR_RETURN(book.bid, BookSide::empty(1));
  TM_ASSIGN_OR_RETURN(book.ask, BookSide::empty(2));
  // Comes last because the book's hash takes in the `curruuid` of both sides.
  refresh_identity(facts, book.bid.facts(), book.ask.facts(), {}, {});
  return book;
}

// An empty group succeeds and changes nothing. Otherwise the items must share one instant, which
// may equal the book's current one but not precede it.
Status OrderBook::apply_group(std::vector<MarketOperation> group) {
  if (group.empty()) return ok_status();
  const std::int64_t e = fix::market::operation_facts(group.front()).currunix;
  for (const MarketOperation& item : group) {
    if (fix::market::operation_facts(item).currunix != e) {
      return invalid_record("$.operations", "expected every operation in one atomic group to have the same currunix");
    }
  }
  if (e < facts.currunix) {
    return invalid_record("$.operations", "expected a timestamp at or after " + std::to_string(facts.currunix) +
                                              ", got " + std::to_string(e));
  }
  if (group.size() == 1 && book_rules::applies_in_place(group.front())) return apply_single(std::move(group.front()), e);

  // A failure below returns early and drops this copy, so the book itself stays untouched.
  OrderBook copy = *this;
  if (copy.facts.currunix != e) copy.reset_record_parts();
  copy.facts.currunix = e;
  restamp_identity(copy.facts);
  // An instant from an earlier snapshot must not carry over into this record; `apply_snapshot` is
  // what sets it.
  copy.facts.snapunix.reset();
  std::set<ScopePair> scopes;
  // The pairs are gathered and cleared before any item is applied. Clearing at each item instead
  // would wipe entries that an earlier item of the same group had just put in for that pair.
  for (const MarketOperation& item : group) {
    if (book_rules::marks_snapshot(item)) scopes.insert(ScopePair::of_source(item));
  }
  SidesChanged changed;
  for (const ScopePair& pair : scopes) {
    // A side that lost entries counts as changed even if no item below touches it, so `settle`
    // refreshes it.
    changed.bid |= copy.bid.remove_scope(pair);
    changed.ask |= copy.ask.remove_scope(pair);
  }
  for (MarketOperation& item : group) {
    // No journals are needed, as the copy is thrown away on failure.
    TM_ASSIGN_OR_RETURN(const SidesChanged flags, copy.apply_operation(std::move(item), nullptr));
    changed.bid |= flags.bid;
    changed.ask |= flags.ask;
  }
  copy.snapshotpartitions.insert(scopes.begin(), scopes.end());
  TM_TRY(copy.settle(changed.bid, changed.ask));
  *this = std::move(copy);
  return ok_status();
}

// Applies one operation straight to the book, after saving enough to undo it. This spares the copy
// of both sides that the group path makes.
Status OrderBook::apply_single(MarketOperation item, std::int64_t instant) {
  OperationEventData saved_facts = facts;
  BookJournals journals;
  journals.bid.saved_facts = bid.facts();
  journals.ask.saved_facts = ask.facts();
  std::optional<std::vector<EventOperation>> saved_executions;
  std::size_t executions_length = executions.size();
  std::optional<std::set<ScopePair>> saved_partitions;
  bool bid_emptied = false;
  bool ask_emptied = false;
  if (facts.currunix != instant) {
    // A side whose old deltas are cleared must be refreshed even if the operation goes to the
    // other side, because its identity took them in.
    bid_emptied = !bid.deltas().empty();
    ask_emptied = !ask.deltas().empty();
    // At a new instant the record parts are moved out whole so that they can be put back.
    journals.bid.saved_deltas = std::exchange(bid.deltas(), {});
    journals.ask.saved_deltas = std::exchange(ask.deltas(), {});
    saved_executions = std::exchange(executions, {});
    saved_partitions = std::exchange(snapshotpartitions, {});
  } else {
    // Within the same instant the lengths are enough, as new deltas and executions go on at the
    // end.
    journals.bid.saved_deltas = bid.deltas().size();
    journals.ask.saved_deltas = ask.deltas().size();
  }
  facts.currunix = instant;
  restamp_identity(facts);
  facts.snapunix.reset();

  // The lambda catches the early returns of the macros in `status`, so control reaches the
  // rollback below.
  Status status = [&]() -> Status {
    TM_ASSIGN_OR_RETURN(const SidesChanged changed, apply_operation(std::move(item), &journals));
    return settle(changed.bid || bid_emptied, changed.ask || ask_emptied);
  }();
  if (status.ok()) return status;
  bid.rollback(std::move(journals.bid));
  ask.rollback(std::move(journals.ask));
  if (saved_executions) {
    executions = *std::move(saved_executions);
  } else if (executions.size() > executions_length) {
    // Cutting the tail is enough: `settle` sorts the executions only after its steps that can
    // fail, so on this path the new ones are still last.
    executions.resize(executions_length);
  }
  // Saved only at a new instant, since this path does not otherwise touch the partitions.
  if (saved_partitions) snapshotpartitions = *std::move(saved_partitions);
  facts = std::move(saved_facts);
  return status;
}

// Routes one item to the executions or to a side and reports which sides changed. `journals` is
// null when the caller works on a copy.
Result<SidesChanged> OrderBook::apply_operation(MarketOperation item, BookJournals* journals) {
  const OperationEventData& item_facts = fix::market::operation_facts(item);
  const bool global = facts.ticker && facts.ticker->view() == book_rules::kGlobal;
  // An operation without a ticker fits any book, while a book without a ticker refuses an
  // operation that has one.
  if (!global && item_facts.ticker && (!facts.ticker || facts.ticker->view() != item_facts.ticker->view())) {
    return invalid_record("$.operation.ticker", "expected " + book_rules::optional_text(facts.ticker) + ", got " +
                                                    book_rules::optional_text(item_facts.ticker));
  }
  if (item_facts.currunix > facts.currunix) {
    return invalid_record("$.operation[0].currunix", "expected a component timestamp at or before " +
                                                         std::to_string(facts.currunix) + ", got " +
                                                         std::to_string(item_facts.currunix));
  }
  if (item_facts.snapunix && *item_facts.snapunix > facts.currunix) {
    return invalid_record("$.operation[0].snapunix", "expected an effective timestamp at or before " +
                                                         std::to_string(facts.currunix) + ", got Some(" +
                                                         std::to_string(*item_facts.snapunix) + ")");
  }
  SidesChanged changed;
  // Copied now because `item_facts` refers into `item`, whose parts are moved away below.
  book_rules::Clocks clocks = book_rules::Clocks::of(item_facts);
  if (auto* op = std::get_if<EventOperation>(&item)) {
    if (op->kind == OperationKind::Execution) {
      // Executions are kept without a look at their side code, and neither side changes.
      executions.push_back(std::move(*op));
    } else {
      const std::uint8_t code = op->event.side;
      const bool to_bid = is_bid_code(code);
      if (!to_bid && !is_ask_code(code)) {
        return invalid_record("$.operation.side",
                              "expected a bid or ask operation, got " + quoted_form(side_name(code)));
      }
      BookSide& target = to_bid ? bid : ask;
      BookSide& other = to_bid ? ask : bid;
      // The identity and the entry under it on the other side are looked up before the operation
      // is moved into `target`.
      const LiveIdentity identity = other.locate(*op);
      const EventOperation* opposite = other.entry(identity);
      TM_TRY(apply_to_side(target, std::move(*op), opposite, journals ? (to_bid ? &journals->bid : &journals->ask)
                                                                      : nullptr));
      // An entry rests on one side at a time, so an update that changes side removes the old
      // entry. That happens after `apply_to_side` has had its use of `opposite`, and the result
      // tells whether the other side changed too.
      const bool moved = journals ? other.remove_journaled(identity, to_bid ? journals->ask : journals->bid)
                                  : other.take_entry(identity) != nullptr;
      (to_bid ? changed.bid : changed.ask) = true;
      (to_bid ? changed.ask : changed.bid) = moved;
      // Read from the delta the side has just recorded, so the clocks folded are those of the
      // resulting entry and not of the incoming operation.
      clocks = book_rules::Clocks::of(target.deltas().back()->event);
    }
  } else if (auto* trade = std::get_if<Trade>(&item)) {
    // The sides of a trade become separate executions, while the clocks folded are those of the
    // trade itself.
    for (EventOperation& execution : trade->sides) executions.push_back(std::move(execution));
  }
  book_rules::fold_clocks(facts, clocks);
  return changed;
}

void OrderBook::reset_record_parts() {
  for (BookSide* side : {&bid, &ask}) {
    // A side without deltas has nothing to clear, so its identity still holds and the refresh is
    // skipped.
    if (side->deltas().empty()) continue;
    side->deltas().clear();
    book_rules::refresh_emptied_side(*side);
  }
  executions.clear();
  snapshotpartitions.clear();
}

// Closes a record. The sides come first because `derive_facts` reads their refreshed facts, and
// the executions are put in order before they are hashed into the identity.
Status OrderBook::settle(bool bid_changed, bool ask_changed) {
  if (bid_changed) {
    TM_ASSIGN_OR_RETURN(bid.facts(), bid.refresh_best_level());
  }
  if (ask_changed) {
    TM_ASSIGN_OR_RETURN(ask.facts(), ask.refresh_best_level());
  }
  if (executions.size() >= 2) {
    // Sorting by `curruuid` brings duplicates together, and being stable it keeps the one added
    // first: 7, 3, 7 becomes 3, 7 with the earlier 7.
    std::stable_sort(executions.begin(), executions.end(), [](const EventOperation& a, const EventOperation& b) {
      return a.event.curruuid < b.event.curruuid;
    });
    const auto end = std::unique(executions.begin(), executions.end(), [](const EventOperation& a,
                                                                           const EventOperation& b) {
      return a.event.curruuid == b.event.curruuid;
    });
    executions.erase(end, executions.end());
  }
  facts = derive_facts(bid.facts(), ask.facts());
  return ok_status();
}

// Works out the book's facts from the two sides without changing the book; fields not set here are
// carried over from the current facts.
OperationEventData OrderBook::derive_facts(const OperationEventData& bid_facts,
                                           const OperationEventData& ask_facts) const {
  OperationEventData out = facts;
  const bool bid_level = bid.level_count() > 0;
  const bool ask_level = ask.level_count() > 0;
  if (bid_level && ask_level) {
    const Fixed18 best_bid = bid.levels().begin()->first.price;
    const Fixed18 best_ask = ask.levels().begin()->first.price;
    // A crossed book has no price. A bid of 10 with an ask of 12 gives 11, equal prices give that
    // price, and a bid of 10 with an ask of 9 gives none.
    out.price = best_ask < best_bid ? std::nullopt : std::optional<Fixed18>(midpoint(best_bid, best_ask));
  } else if (bid_level) {
    out.price = bid.levels().begin()->first.price;
  } else if (ask_level) {
    out.price = ask.levels().begin()->first.price;
  } else {
    out.price.reset();
  }
  const bool bid_live = bid.live_count() > 0;
  const bool ask_live = ask.live_count() > 0;
  // With quantities on both live sides the book takes their midpoint, so 4 and 8 give 6; with one
  // it takes that one, and with neither it has none.
  if (bid_live && bid_facts.quantity) {
    out.quantity = ask_live && ask_facts.quantity ? midpoint(*bid_facts.quantity, *ask_facts.quantity)
                                                  : *bid_facts.quantity;
  } else if (ask_live && ask_facts.quantity) {
    out.quantity = ask_facts.quantity;
  } else {
    out.quantity.reset();
  }
  if (bid_live && ask_live) {
    // Sides that disagree have no common currency or unit: the currency becomes "XXX", the ISO
    // 4217 code for no currency, and the unit becomes empty.
    out.currency = bid_facts.currency == ask_facts.currency ? bid_facts.currency : SmallString::from_static("XXX");
    out.unit = bid_facts.unit == ask_facts.unit ? bid_facts.unit : SmallString();
  } else if (bid_live || ask_live) {
    // Just one side is live here, so its currency and unit speak for the book.
    const OperationEventData& one = bid_live ? bid_facts : ask_facts;
    out.currency = one.currency;
    out.unit = one.unit;
  } else {
    out.currency = SmallString::from_static("XXX");
    out.unit = SmallString();
  }
  // Comes last, so that the digest is taken over the facts set above.
  refresh_identity(out, bid_facts, ask_facts, executions, snapshotpartitions);
  return out;
}

// Hashes the book's facts, its instant, both sides, the executions and the partitions in a fixed
// order. `settle` has sorted the executions and the set orders the partitions, so the order of
// arrival does not show in the hash.
void OrderBook::refresh_identity(OperationEventData& facts, const OperationEventData& bid_facts,
                                 const OperationEventData& ask_facts, std::span<const EventOperation> executions,
                                 const std::set<ScopePair>& partitions) {
  graph::element::refresh_cross_identity(facts);
  Xxh3 state = graph::element::lifecycle_digest(facts);
  book_rules::put_be64(state, static_cast<std::uint64_t>(facts.currunix));
  book_rules::put_uuid(state, bid_facts.curruuid);
  book_rules::put_uuid(state, ask_facts.curruuid);
  for (const EventOperation& execution : executions) book_rules::put_uuid(state, execution.event.curruuid);
  static constexpr unsigned char kZero = 0;
  for (const ScopePair& pair : partitions) {
    if (pair.ticker) state.write(pair.ticker->view());
    // The zero byte marks where a text ends: without it, ticker "AB" with scope "C" would hash
    // like "A" with "BC".
    state.write(&kZero, 1);
    state.write(pair.scope.view());
    state.write(&kZero, 1);
  }
  facts.currhashcode = state.finish();
  // The hash has just changed, so the clock uuids are derived once more.
  restamp_identity(facts);
}

// Hashes facts, levels, deltas, both index maps, executions and partitions, so a difference in the
// indexes shows even when the visible levels agree.
std::uint64_t state_digest(const OrderBook& book) {
  Xxh3 state;
  const auto put_facts = [&state](const OperationEventData& facts) {
    Xxh3 own = graph::element::event_digest(facts);
    book_rules::put_be64(state, own.finish());
    book_rules::put_be64(state, facts.currhashcode);
    book_rules::put_be64(state, facts.crosshashcode);
    book_rules::put_uuid(state, facts.curruuid);
    book_rules::put_uuid(state, facts.crossuuid);
    book_rules::put_be64(state, static_cast<std::uint64_t>(facts.currunix));
    book_rules::put_be64(state, facts.seqnum);
    for (const auto& clock : {facts.creaunix, facts.execunix, facts.recdunix, facts.exprtime, facts.prevunix,
                              facts.snapunix}) {
      // The flag keeps an absent clock apart from a clock at 0, which would write the same value.
      book_rules::put_be64(state, clock ? 1 : 0);
      book_rules::put_be64(state, static_cast<std::uint64_t>(clock.value_or(0)));
    }
  };
  const auto put_operation = [&](const EventOperation& op) {
    put_facts(op.event);
    book_rules::put_be64(state, static_cast<std::uint64_t>(op.kind));
    // A missing book entry is written as a default one, so the layout stays the same, and the flag
    // below tells the two cases apart.
    const BookEntry none;
    const BookEntry& entry = op.book ? *op.book : none;
    book_rules::put_be64(state, op.book ? 1 : 0);
    book_rules::put_uuid(state, static_cast<Uuid128>(entry.mdentrypx.value_or(0)));
    book_rules::put_uuid(state, static_cast<Uuid128>(entry.mdentrysize.value_or(0)));
    book_rules::put_be64(state, entry.mdentrypositionno.value_or(0xffffffffffULL));
    book_rules::put_be64(state, entry.mdupdateaction ? static_cast<std::uint64_t>(*entry.mdupdateaction) : 99);
    if (entry.bookscope) state.write(entry.bookscope->view());
    // The length follows the text so that neighbouring fields cannot run together; an absent scope
    // writes all ones, which sets it apart from an empty one.
    book_rules::put_be64(state, entry.bookscope ? entry.bookscope->size() : ~0ULL);
  };
  const auto put_identity = [&](const LiveIdentity& identity) {
    book_rules::put_uuid(state, identity.crossuuid);
    state.write(identity.scope.view());
    book_rules::put_be64(state, identity.scope.size());
    if (identity.ticker) state.write(identity.ticker->view());
    book_rules::put_be64(state, identity.ticker ? identity.ticker->size() : ~0ULL);
  };
  put_facts(book.facts);
  for (const BookSide* side : {&book.bid, &book.ask}) {
    put_facts(side->facts());
    book_rules::put_be64(state, side->level_count());
    for (const auto& [key, level] : side->levels()) {
      book_rules::put_be64(state, key.ask ? 1 : 0);
      book_rules::put_uuid(state, static_cast<Uuid128>(key.price));
      // The count goes before the entries, so moving an entry across a level boundary changes the
      // digest.
      book_rules::put_be64(state, level.size());
      for (const LiveEntry& entry : level) put_operation(*entry);
    }
    book_rules::put_be64(state, side->deltas().size());
    for (const LiveEntry& delta : side->deltas()) put_operation(*delta);
    // The indexes are hash maps: digest them in an order of their own.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    // Each map entry is reduced to a hash of its key and a hash of its value; the pairs are sorted
    // below before they are written.
    for (const auto& [identity, key] : side->index().identities) {
      Xxh3 one;
      book_rules::put_uuid(one, identity.crossuuid);
      one.write(identity.scope.view());
      one.write(identity.ticker ? identity.ticker->view() : std::string_view("\xff"));
      Xxh3 where;
      book_rules::put_be64(where, key.ask ? 1 : 0);
      book_rules::put_uuid(where, static_cast<Uuid128>(key.price));
      entries.emplace_back(one.finish(), where.finish());
    }
    for (const auto& [key, binding] : side->index().entry_ids) {
      Xxh3 one;
      one.write(key.scope.view());
      // The length is given because "\x00" read as a C string would be empty and write nothing.
      one.write("\x00", 1);
      one.write(key.ticker ? key.ticker->view() : std::string_view("\xff"));
      one.write("\x00", 1);
      one.write(key.id.view());
      Xxh3 what;
      book_rules::put_be64(what, binding.count);
      // When no single identity is bound, the count alone stands for the entry.
      if (binding.unique) {
        book_rules::put_uuid(what, binding.unique->crossuuid);
        what.write(binding.unique->scope.view());
      }
      // Changes the key hashes of this map, so that equal key bytes in the two maps do not give
      // the same pair.
      entries.emplace_back(one.finish() ^ 0x5bd1e995ULL, what.finish());
    }
    // Sorting removes the iteration order of the hash maps, so equal contents give equal digests
    // however the maps were filled.
    std::sort(entries.begin(), entries.end());
    book_rules::put_be64(state, entries.size());
    for (const auto& [a, b] : entries) {
      book_rules::put_be64(state, a);
      book_rules::put_be64(state, b);
    }
  }
  book_rules::put_be64(state, book.executions.size());
  for (const EventOperation& execution : book.executions) put_operation(execution);
  book_rules::put_be64(state, book.snapshotpartitions.size());
  for (const ScopePair& pair : book.snapshotpartitions) {
    // A scope pair has no `crossuuid`, so 0 fills that place and the identity writer can be
    // reused.
    put_identity(LiveIdentity{0, pair.scope, pair.ticker});
  }
  return state.finish();
}

}  // namespace tessmar::graph::book
