/*
 * Holds the expiries of live entries in one ordered set, beside a per-book index of pointers into
 * that set. Adding, taking and removing change both structures together, and a book has an index
 * slot only while it has entries. `reschedule` drops a book's entries and adds them again from its
 * two sides.
 */
#include "graph/book/expiry_schedule.h"

#include <compare>
#include <utility>

namespace tessmar::graph::book {

namespace {

// std::string_view compares through char_traits<char>, which orders bytes as
// unsigned values, then by length: the order books and scopes are kept in.
std::strong_ordering expiry_text_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The first differing field decides. Entries equal in all the fields compared here count as
// duplicates in the set.
std::strong_ordering expiry_entry_order(const ExpiryEntry& a, const ExpiryEntry& b) {
  if (const auto c = a.instant <=> b.instant; c != 0) return c;
  if (const auto c = expiry_text_order(a.book, b.book); c != 0) return c;
  if (const auto c = a.side <=> b.side; c != 0) return c;
  if (const auto c = a.identity.crossuuid <=> b.identity.crossuuid; c != 0) return c;
  // Presence is settled first, so below this test the tickers are either both present or both
  // absent.
  if (a.identity.ticker.has_value() != b.identity.ticker.has_value()) {
    return a.identity.ticker.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (a.identity.ticker) {
    if (const auto c = expiry_text_order(a.identity.ticker->view(), b.identity.ticker->view()); c != 0) return c;
  }
  if (const auto c = expiry_text_order(a.identity.scope.view(), b.identity.scope.view()); c != 0) return c;
  return a.curruuid <=> b.curruuid;
}

}  // namespace

bool operator<(const ExpiryEntry& a, const ExpiryEntry& b) { return expiry_entry_order(a, b) < 0; }

std::optional<std::int64_t> ExpirySchedule::next_instant() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->instant;
}

bool ExpirySchedule::add(ExpiryEntry entry) {
  // `entry` is moved from here, so the code below reads the book key through `at`.
  auto [at, added] = entries_.insert(std::move(entry));
  if (!added) return false;
  auto slot = by_book_.find(std::string_view(at->book));
  if (slot == by_book_.end()) slot = by_book_.emplace(at->book, Slots{}).first;
  // The address stays valid until the set erases this element, so the index must let go of it at
  // the same time.
  slot->second.insert(&*at);
  return true;
}

// The instant must match exactly: with a first entry at 10, asking for 20 gives none.
std::optional<ExpiryEntry> ExpirySchedule::take_at(std::int64_t instant) {
  if (entries_.empty() || entries_.begin()->instant != instant) return std::nullopt;
  // Extracting keeps the element at its address, so the index can still drop it by pointer before
  // the value is moved out.
  auto node = entries_.extract(entries_.begin());
  const auto slot = by_book_.find(std::string_view(node.value().book));
  if (slot != by_book_.end()) {
    slot->second.erase(&node.value());
    if (slot->second.empty()) by_book_.erase(slot);
  }
  return std::move(node.value());
}

std::size_t ExpirySchedule::remove_book(std::string_view book) {
  const auto slot = by_book_.find(book);
  if (slot == by_book_.end()) return 0;
  const std::size_t removed = slot->second.size();
  // Each pointer is read once, before its element is erased; the slot holding the dead pointers
  // goes right after.
  for (const ExpiryEntry* entry : slot->second) entries_.erase(entries_.find(*entry));
  by_book_.erase(slot);
  return removed;
}

void ExpirySchedule::reschedule(std::string_view book, const BookSide& bid, const BookSide& ask, std::int64_t after) {
  remove_book(book);
  const auto schedule_side = [&](const BookSide& side, BookSideName name) {
    side.for_each_live([&](const LiveEntry& entry) {
      const auto& expiry = entry->event.exprtime;
      // The bound is exclusive: with `after` 10, an expiry at 10 is skipped and one at 11 is
      // scheduled.
      if (!expiry || *expiry <= after) return;
      add(ExpiryEntry{*expiry, std::string(book), name, BookSide::live_identity(*entry), entry->event.curruuid});
    });
  };
  schedule_side(bid, BookSideName::Bid);
  schedule_side(ask, BookSideName::Ask);
}

std::size_t ExpirySchedule::book_size(std::string_view book) const {
  const auto slot = by_book_.find(book);
  return slot == by_book_.end() ? 0 : slot->second.size();
}

}  // namespace tessmar::graph::book
