/*
 * Merges sorted market operations, the expiries of live entries and the points of a time grid into
 * one timeline, and folds it into a map of order books. A pass of `step` picks the earliest
 * instant and either records one grid point that lies before it or gathers that instant into a
 * batch, applies it book by book and queues errors, then records. Expiries enter the batch before
 * operations, so they lead their book's group. Books and schedule persist between passes, while
 * the batch lives for one. The caller drains the queue before stepping again.
 */
#include "graph/book/book_iterator.h"

#include <algorithm>
#include <utility>

#include "graph/book/restamp.h"
#include "graph/element/element.h"
#include "state/state.h"

namespace tessmar::graph::book {

using fix::market::StreamItem;

namespace {

// Serves a vector through the source interface. `at_` is the index of the item `peek` shows; once
// it reaches the size of the vector, both methods answer `end_` however often they are called.
class HeldOperationSource final : public OperationSource {
 public:
  explicit HeldOperationSource(std::vector<StreamItem> items) : items_(std::move(items)) {}
  const StreamItem& peek() override { return at_ < items_.size() ? items_[at_] : end_; }
  StreamItem next() override {
    if (at_ >= items_.size()) return end_;
    // The slot is left moved-from, so a reference that `peek` gave for this item must not be read
    // after `next`.
    StreamItem item = std::move(items_[at_]);
    // After an error the source is closed, as a stream is.
    at_ = item.ok() ? at_ + 1 : items_.size();
    return item;
  }

 private:
  std::vector<StreamItem> items_;
  std::size_t at_ = 0;
  // A successful result holding no operation, which is how the end differs from an error.
  StreamItem end_ = std::optional<MarketOperation>();
};

const OperationEventData& source_item_facts(const MarketOperation& item) { return fix::market::operation_facts(item); }

std::int64_t source_item_instant(const MarketOperation& item) {
  return fix::market::effective_timestamp(source_item_facts(item));
}

bool is_snapshot_item(const MarketOperation& item) { return source_item_facts(item).snapunix.has_value(); }

const SmallString& expired_state_code() {
  // Looked up once, on the first call, and static so that the returned reference stays valid. The
  // name must be a known state, since the result is dereferenced directly.
  static const SmallString state = *state::state_from_name("expired");
  return state;
}

}  // namespace

std::unique_ptr<OperationSource> held_operations(std::vector<StreamItem> items) {
  return std::make_unique<HeldOperationSource>(std::move(items));
}

/// The working set of one instant.
struct BookIterator::InstantBatch {
  using KeySet = std::set<BookKey, std::less<>>;
  template <class V>
  using ByKey = std::map<BookKey, V, std::less<>>;

  // Drives `process_books`: a key used in a map below has to be in here too, or its operations
  // would be ignored.
  KeySet touched;
  // Kept in order of application: expiries first, then operations as they arrived, including
  // snapshot executions and trades moved to the instant.
  ByKey<std::vector<MarketOperation>> groups;
  ByKey<std::vector<EventOperation>> snapshot_bids;
  ByKey<std::vector<EventOperation>> snapshot_asks;
  // A non-empty set is what makes `process_books` apply a snapshot. Executions and trades add no
  // scope.
  ByKey<std::set<ScopePair>> snapshot_scopes;
  ByKey<std::vector<EmptyBookSnapshot>> snapshot_controls;
  ByKey<Error> deferred;
  // Wider than `snapshot_scopes`: a book whose only snapshot item is an execution is in here too,
  // so its record carries `snapunix`.
  KeySet snapshot_touched;
  KeySet failed;
};

// A width of zero or less counts as no grid.
BookIterator::BookIterator(std::unique_ptr<OperationSource> source, std::optional<std::int64_t> snapshot_width,
                           bool global_mode)
    : source_(std::move(source)),
      grid_(snapshot_width && *snapshot_width > 0 ? snapshot_width : std::nullopt),
      global_mode_(global_mode) {}

std::optional<BookItem> BookIterator::take() {
  if (output_.empty()) return std::nullopt;
  BookItem item = std::move(output_.front());
  output_.pop_front();
  return item;
}

bool BookIterator::step() {
  while (!finished_) {
    const StreamItem& head = source_->peek();
    if (!head.ok()) {
      // An error comes before pending expiries: entries still scheduled do not fire after it.
      output_.push_back(source_->next().error());
      finished_ = true;
      return true;
    }
    // Copied out of `head`, because `take_instant` consumes the item behind that reference.
    std::optional<std::int64_t> operation_at;
    if (head->has_value()) operation_at = source_item_instant(**head);
    const std::optional<std::int64_t> expiry_at = schedule_.next_instant();
    if (!operation_at && !expiry_at) {
      finished_ = true;
      return false;
    }
    const std::int64_t t = operation_at && expiry_at ? std::min(*operation_at, *expiry_at)
                                                      : operation_at ? *operation_at : *expiry_at;

    // Repeated on later passes, yet a pending point is kept: with width 1000000 and the next
    // operation at 3500000, the points 1000000, 2000000 and 3000000 each get a pass of their own
    // before that operation is read.
    grid_.arm(t);
    if (grid_.before(t)) {
      if (books_.empty()) {
        // A point with no book records nothing: go straight to the first
        // point at or after t instead of one pass per empty point.
        grid_.skip_to(t);
      } else {
        snapshot_all(*grid_.next(), {});
        if (!output_.empty()) return true;
        continue;
      }
    }
    // A point equal to t is recorded after the batch is applied, so its records include what
    // happened at t.
    const bool snapshot_due = grid_.due_at(t);

    InstantBatch batch;
    fire_expiries(t, batch);
    if (operation_at == t) take_instant(t, batch);
    process_books(t, batch);

    if (snapshot_due) {
      snapshot_all(t, batch.failed);
    } else {
      for (const BookKey& key : batch.touched) {
        if (batch.failed.contains(key)) continue;
        const auto book = books_.find(key);
        if (book == books_.end()) continue;
        emit(book->second, t, batch.snapshot_touched.contains(key) ? std::optional<std::int64_t>(t) : std::nullopt);
      }
    }

    for (const BookKey& key : batch.touched) {
      const auto book = books_.find(key);
      if (book == books_.end()) {
        schedule_.remove_book(key);
      } else {
        // Failed books are rescheduled as well. Their expiry has already left the schedule while
        // the entry is still live, so this puts it back and a later pass can fire it without the
        // operations that failed.
        schedule_.reschedule(key, book->second.bid, book->second.ask, book->second.facts.currunix);
      }
    }
    if (!output_.empty()) return true;
  }
  return false;
}

void BookIterator::fire_expiries(std::int64_t t, InstantBatch& batch) {
  while (std::optional<ExpiryEntry> entry = schedule_.take_at(t)) {
    const auto book = books_.find(entry->book);
    if (book == books_.end()) continue;
    const BookSide& side = entry->side == BookSideName::Bid ? book->second.bid : book->second.ask;
    const EventOperation* live = side.entry(entry->identity);
    // A stale entry (replaced, removed, moved in time, no longer working)
    // is dropped without a trace.
    if (live == nullptr || live->event.curruuid != entry->curruuid || live->event.exprtime != t ||
        !is_working_state(live->event.state.view())) {
      continue;
    }
    // The batch gets a copy; the live entry stays in its book until the group is applied, so a
    // failed group does not lose it.
    batch.groups[entry->book].emplace_back(expired_operation(*live, t));
    batch.touched.insert(entry->book);
  }
}

EventOperation expired_operation(const EventOperation& live, std::int64_t instant) {
  // Starts without a book entry. The one built below takes over only price, size, position and
  // scope.
  EventOperation expired{fix::market::event_facts(live.event), nullptr, live.kind};
  restamp(expired.event, instant);
  set_state(expired.event, expired_state_code());
  BookEntry book;
  if (live.book) {
    book.mdentrypx = live.book->mdentrypx;
    book.mdentrysize = live.book->mdentrysize;
    book.mdentrypositionno = live.book->mdentrypositionno;
    book.bookscope = live.book->bookscope;
  }
  book.mdupdateaction = UpdateAction::Delete;
  expired.book = std::make_shared<const BookEntry>(std::move(book));
  remove_altid(expired.event, "MDENTRYREFID");
  expired.event.execunix.reset();
  expired.event.recdunix.reset();
  expired.event.snapunix.reset();
  // Comes last so that it works on the finished facts, after state, instant, altids and clocks
  // have changed.
  element::element_fields(expired);
  return expired;
}

// Consumes the items that fall on t and sorts them by book and kind. No book changes here, which
// lets `process_books` treat the instant of a book as a unit.
void BookIterator::take_instant(std::int64_t t, InstantBatch& batch) {
  while (true) {
    const StreamItem& head = source_->peek();
    // An error ends the intake; the next pass queues it.
    if (!head.ok() || !head->has_value() || source_item_instant(**head) != t) return;
    MarketOperation item = *source_->next().value();

    BookKey key;
    if (global_mode_) {
      key = kGlobalBookKey;
    } else if (const auto& ticker = source_item_facts(item).ticker) {
      key = ticker->view();
    } else {
      // No book is touched, so the rest of the instant carries on. This error is queued ahead of
      // those from `process_books`.
      output_.push_back(invalid_record("$.operation.ticker", "expected a symbol outside global mode"));
      continue;
    }
    batch.touched.insert(key);
    if (!is_snapshot_item(item)) {
      batch.groups[key].push_back(std::move(item));
      continue;
    }
    batch.snapshot_touched.insert(key);

    // It brings no entries but still names a scope, so `apply_snapshot` runs for the book.
    if (auto* snapshot = std::get_if<EmptyBookSnapshot>(&item)) {
      batch.snapshot_scopes[key].insert(ScopePair::from_texts(snapshot->event.ticker, snapshot->bookscope));
      batch.snapshot_controls[key].push_back(std::move(*snapshot));
      continue;
    }
    auto* operation = std::get_if<EventOperation>(&item);
    if (operation != nullptr && (operation->kind == OperationKind::Order || operation->kind == OperationKind::Quote)) {
      batch.snapshot_scopes[key].insert(BookSide::scope_pair(*operation));
      // A side code that is not a bid lands among the asks.
      auto& into = is_bid_code(operation->event.side) ? batch.snapshot_bids : batch.snapshot_asks;
      into[key].push_back(std::move(*operation));
      continue;
    }
    // An execution or trade of a snapshot: at or before its instant, then
    // moved to it and applied with the book's group.
    const std::int64_t stated = source_item_facts(item).currunix;
    if (stated > t) {
      // The first late component is the one reported: with t = 10, components at 11 and 12 give a
      // single error that names 11.
      if (!batch.deferred.contains(key)) {
        batch.deferred.emplace(key, invalid_record("$.snapshot.executions[0].currunix",
                                                   "expected a component timestamp at or before " +
                                                       std::to_string(t) + ", got " + std::to_string(stated)));
      }
      continue;
    }
    if (operation != nullptr) {
      restamp(operation->event, t);
      element::element_fields(*operation);
    } else {
      restamp_trade(std::get<Trade>(item), t);
    }
    batch.groups[key].push_back(std::move(item));
  }
}

// Works through the touched books in key order. A failure stays with its book: it is queued, the
// key is marked as failed and the loop goes on.
void BookIterator::process_books(std::int64_t t, InstantBatch& batch) {
  for (const BookKey& key : batch.touched) {
    const auto fail = [&](Error error) {
      output_.push_back(std::move(error));
      batch.failed.insert(key);
    };
    const auto scopes = batch.snapshot_scopes.find(key);
    const bool has_scopes = scopes != batch.snapshot_scopes.end() && !scopes->second.empty();
    const auto deferred = batch.deferred.find(key);
    if (deferred != batch.deferred.end()) {
      // Checked before anything is applied, so one late component voids the whole instant for this
      // book, ordinary operations included.
      fail(std::move(deferred->second));
      continue;
    }

    const auto stored = books_.find(key);
    // Without a snapshot the stored book is changed in place: an atomic
    // group leaves it as it was when it fails. A snapshot comes after the
    // group, so the two together work on a copy.
    std::optional<OrderBook> working;
    if (stored == books_.end()) {
      // A new book stays in `working` until group and snapshot have both succeeded, so a first
      // instant that fails leaves no book behind.
      Result<OrderBook> opened = OrderBook::open(key, t);
      if (!opened.ok()) {
        fail(std::move(opened).error());
        continue;
      }
      working.emplace(std::move(opened).value());
    } else if (has_scopes) {
      working.emplace(stored->second);
    }
    OrderBook& book = working ? *working : stored->second;

    if (auto group = batch.groups.find(key); group != batch.groups.end()) {
      if (Status applied = book.apply_group(std::move(group->second)); !applied.ok()) {
        fail(std::move(applied).error());
        continue;
      }
    }
    if (has_scopes) {
      const auto take = [&](auto& lists) {
        auto at = lists.find(key);
        return at == lists.end() ? std::decay_t<decltype(at->second)>{} : std::move(at->second);
      };
      std::vector<EventOperation> bids = take(batch.snapshot_bids);
      std::vector<EventOperation> asks = take(batch.snapshot_asks);
      std::vector<EmptyBookSnapshot> controls = take(batch.snapshot_controls);
      if (Status applied = book.apply_snapshot(std::move(bids), std::move(asks), controls, scopes->second, t);
          !applied.ok()) {
        fail(std::move(applied).error());
        continue;
      }
    }
    // Without a working copy the group has already changed the stored book in place.
    if (!working) continue;
    if (stored == books_.end()) {
      books_.emplace(key, std::move(*working));
    } else {
      stored->second = std::move(*working);
    }
  }
}

void BookIterator::emit(OrderBook& book, std::int64_t t, std::optional<std::int64_t> snapunix) {
  book.facts.currunix = t;
  book.facts.snapunix = snapunix;
  // Refreshed after the clocks are set and before the copy is queued, so the record carries the
  // identity that matches them.
  OrderBook::refresh_identity(book.facts, book.bid.facts(), book.ask.facts(), book.executions,
                              book.snapshotpartitions);
  output_.emplace_back(book);
  // The queue holds a copy. Clearing the parts here makes the next record show only what was
  // applied after this one.
  book.reset_record_parts();
}

void BookIterator::snapshot_all(std::int64_t t, const std::set<BookKey, std::less<>>& excluded) {
  for (auto& [key, book] : books_) {
    if (!excluded.contains(key)) emit(book, t, t);
  }
  // Advances even when no book was recorded, otherwise the same point would come up again.
  grid_.advance_from(t);
}

}  // namespace tessmar::graph::book
