// The book iterator: folds a stream of market operations, sorted by their
// effective instant, into one order book per key and queues a record of
// every book an instant changed, the expiries of live entries as their own
// events, and a record of every book at each point of an optional
// epoch-aligned grid.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "fix/market/operations.h"
#include "graph/book/expiry_schedule.h"
#include "graph/book/order_book.h"
#include "graph/book/snapshot_grid.h"

namespace tessmar::graph::book {

/// The name of a book: "GLOBAL" in global mode, else the operation's
/// ticker. Ordered by bytes, then by length.
using BookKey = std::string;

/// The key every operation goes to in global mode.
inline constexpr std::string_view kGlobalBookKey = "GLOBAL";

/// Where the iterator takes its operations from, one ahead.
class OperationSource {
 public:
  virtual ~OperationSource() = default;
  /// What `next` will answer: an operation, the one error, or none at the
  /// end.
  virtual const fix::market::StreamItem& peek() = 0;
  virtual fix::market::StreamItem next() = 0;
};

/// The operations of a stream with `peek` and `next` as `OperationSource`
/// has them (a `fix::market::MarketOperationStream`).
template <class Stream>
class StreamOperationSource final : public OperationSource {
 public:
  explicit StreamOperationSource(Stream stream) : stream_(std::move(stream)) {}
  const fix::market::StreamItem& peek() override { return stream_.peek(); }
  fix::market::StreamItem next() override { return stream_.next(); }

 private:
  Stream stream_;
};

template <class Stream>
std::unique_ptr<OperationSource> stream_source(Stream stream) {
  return std::make_unique<StreamOperationSource<Stream>>(std::move(stream));
}
/// Items already held, handed out in order; after an error, the end.
std::unique_ptr<OperationSource> held_operations(std::vector<fix::market::StreamItem> items);

/// What the iterator queues: a book record or a failure.
using BookItem = Result<OrderBook>;

/// Drives the books instant by instant. Owned by one thread; never locks.
class BookIterator {
 public:
  /// `snapshot_width` is the grid width in nanoseconds (positive), absent
  /// for no grid.
  BookIterator(std::unique_ptr<OperationSource> source, std::optional<std::int64_t> snapshot_width, bool global_mode);

  /// Works until something is queued (true) or the iterator is finished
  /// with nothing queued (false). Call again only once the queue is empty.
  bool step();
  /// The queued items, oldest first.
  std::deque<BookItem>& output() { return output_; }
  /// Takes the oldest queued item; none when the queue is empty.
  std::optional<BookItem> take();

  bool finished() const { return finished_; }
  /// Every book created so far, in key order.
  const std::map<BookKey, OrderBook, std::less<>>& books() const { return books_; }
  const ExpirySchedule& schedule() const { return schedule_; }
  const SnapshotGrid& grid() const { return grid_; }

 private:
  struct InstantBatch;

  void fire_expiries(std::int64_t t, InstantBatch& batch);
  void take_instant(std::int64_t t, InstantBatch& batch);
  void process_books(std::int64_t t, InstantBatch& batch);
  void emit(OrderBook& book, std::int64_t t, std::optional<std::int64_t> snapunix);
  void snapshot_all(std::int64_t t, const std::set<BookKey, std::less<>>& excluded);

  std::unique_ptr<OperationSource> source_;
  SnapshotGrid grid_;
  bool global_mode_ = false;
  bool finished_ = false;
  std::deque<BookItem> output_;
  std::map<BookKey, OrderBook, std::less<>> books_;
  ExpirySchedule schedule_;
};

/// The operation that ends a live entry at its expiry instant: a copy of
/// the entry restamped to `instant`, in the expired state, deleting its own
/// book entry, without MDEntryRefID, execution, receipt or snapshot clocks.
EventOperation expired_operation(const EventOperation& live, std::int64_t instant);

}  // namespace tessmar::graph::book
