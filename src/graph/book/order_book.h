// One order book: its facts, its bid and ask sides, and the executions and
// snapshot scopes recorded since its last record. Atomic groups of
// operations and book snapshots apply to it all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "error/error.h"
#include "graph/book/side.h"

namespace tessmar::graph::book {

/// The undo journals of both sides of a book.
struct BookJournals {
  SideJournal bid;
  SideJournal ask;
};

/// Which sides an operation changed.
struct SidesChanged {
  bool bid = false;
  bool ask = false;
};

/// The identity restamp: `curruuid` from `currhashcode`, `currunix`,
/// `seqnum` and the seed `crosshashcode` (kept when no UUIDv7 can be
/// formed), then `crossuuid` from a non-zero `crosshashcode`, else
/// `curruuid`.
void restamp_identity(OperationEventData& facts);

/// The state of one book and the record the book iterator queues. A copy is
/// independent; its sides share live entries and indexes until either side
/// changes.
struct OrderBook {
  /// `currunix` is the book instant; `ticker` the book's symbol.
  OperationEventData facts;
  BookSide bid;
  BookSide ask;
  /// Ascending by `curruuid` without repeats once settled.
  std::vector<EventOperation> executions;
  std::set<ScopePair> snapshotpartitions;

  /// A new book for a key at an instant: facts of the key, empty BUY and
  /// SELL sides, identities derived.
  [[nodiscard]] static Result<OrderBook> open(std::string_view key, std::int64_t instant);

  /// Applies the operations of one instant, all or nothing.
  [[nodiscard]] Status apply_group(std::vector<MarketOperation> group);
  /// The one-item form, in place with undo journals; all or nothing.
  [[nodiscard]] Status apply_single(MarketOperation item, std::int64_t instant);
  /// One item; not atomic by itself (the caller provides the undo).
  [[nodiscard]] Result<SidesChanged> apply_operation(MarketOperation item, BookJournals* journals);
  /// Replaces the live depth of `scopes` on both sides at instant `at`, all
  /// or nothing.
  [[nodiscard]] Status apply_snapshot(std::vector<EventOperation> bids, std::vector<EventOperation> asks,
                                      std::span<const EmptyBookSnapshot> controls, const std::set<ScopePair>& scopes,
                                      std::int64_t at);

  /// Empties both sides' applied operations, the executions and the
  /// snapshot partitions.
  void reset_record_parts();
  /// Refreshes the changed sides' best levels, orders the executions and
  /// derives the book facts.
  [[nodiscard]] Status settle(bool bid_changed, bool ask_changed);
  /// The facts with mid price, quantity, currency, unit and identity
  /// derived from the sides and the given value facts.
  OperationEventData derive_facts(const OperationEventData& bid_facts, const OperationEventData& ask_facts) const;
  /// Derives `crosshashcode`, `currhashcode`, `curruuid` and `crossuuid`.
  static void refresh_identity(OperationEventData& facts, const OperationEventData& bid_facts,
                               const OperationEventData& ask_facts, std::span<const EventOperation> executions,
                               const std::set<ScopePair>& partitions);
};

/// A digest of everything a book holds: facts, both sides (value facts,
/// levels, entries, applied operations, indexes), executions and snapshot
/// partitions. Equal books give equal digests.
std::uint64_t state_digest(const OrderBook& book);

/// (bid/2 + ask/2 + (bid%2 + ask%2)/2) on coefficients, truncating.
Fixed18 midpoint(Fixed18 a, Fixed18 b);

}  // namespace tessmar::graph::book
