// When the live entries of the books expire: an ordered set of (instant,
// book, side, identity, version) entries whose first element is the next
// expiry, with a per-book index so that rebuilding one book's entries costs
// that book's entries, not the whole schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/book/side.h"

namespace tessmar::graph::book {

/// Which side of its book an entry rests on; bids order first.
enum class BookSideName : std::uint8_t { Bid = 0, Ask = 1 };

/// One scheduled expiry of a live entry.
struct ExpiryEntry {
  /// The entry's `exprtime`.
  std::int64_t instant = 0;
  /// The key of the book holding the entry.
  std::string book;
  BookSideName side = BookSideName::Bid;
  LiveIdentity identity;
  /// The entry's `curruuid` when it was scheduled.
  Uuid128 curruuid = 0;

  friend bool operator==(const ExpiryEntry&, const ExpiryEntry&) = default;
};

/// Orders by instant, book key (bytes, then length), side (bid first),
/// identity (`crossuuid` unsigned, then ticker with absent first, then
/// scope text) and `curruuid`.
bool operator<(const ExpiryEntry& a, const ExpiryEntry& b);

/// The expiry schedule of a book iterator.
class ExpirySchedule {
 public:
  /// The instant of the first entry; none when empty.
  std::optional<std::int64_t> next_instant() const;
  /// Adds an entry; false when an equal one is already scheduled.
  bool add(ExpiryEntry entry);
  /// Takes the first entry when its instant is `instant`; none otherwise.
  std::optional<ExpiryEntry> take_at(std::int64_t instant);
  /// Removes every entry of a book; how many there were.
  std::size_t remove_book(std::string_view book);
  /// Replaces the entries of `book` by those of its live entries (bid side
  /// then ask side, best level first) whose `exprtime` is after `after`.
  void reschedule(std::string_view book, const BookSide& bid, const BookSide& ask, std::int64_t after);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// The entries in schedule order.
  const std::set<ExpiryEntry>& entries() const { return entries_; }
  /// How many entries the per-book index holds for `book`.
  std::size_t book_size(std::string_view book) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  using Slots = std::unordered_set<const ExpiryEntry*>;

  std::set<ExpiryEntry> entries_;
  // Set nodes never move, so the index holds their addresses; it is only
  // ever looked up or drained, never iterated where order shows.
  std::unordered_map<std::string, Slots, KeyHash, std::equal_to<>> by_book_;
};

}  // namespace tessmar::graph::book
