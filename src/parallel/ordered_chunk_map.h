// The ordered parallel map: a pull iterator that maps every item of a source
// on worker threads and hands the outputs back in exactly the source's order.
//
// The pulling thread owns the source, cuts it into chunks and submits them
// in order to the map's own worker threads; it takes the answers back in the
// same order, so the k-th answer taken is always the k-th chunk's and no
// sequence number or reorder buffer is needed. At most
// `worker_count` x `depth` chunks are in flight, and the pipeline is topped
// up only once the outputs of the last answer have all been handed out.
//
// A failure of the map function (an exception) never leaves its worker
// thread: it becomes its chunk's answer and is rethrown on the pulling thread
// at that chunk's place, after every earlier output; later calls raise
// `WorkerLost`. Ordinary failures travel inside outputs, which the map never
// looks at. Items, outputs and the context must hold no Python references.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "parallel/worker_pool.h"

namespace tessmar::parallel {

/// The item type of a source: a type with `std::optional<Item> next()`, and
/// optionally `std::size_t next_into(std::vector<Item>&, std::size_t count)`,
/// which appends up to `count` items (fewer only at its end) and fills a
/// chunk in one call.
template <class Source>
using SourceItem = typename std::invoke_result_t<decltype(&Source::next), Source&>::value_type;

template <class Source, class Context, class Map>
class OrderedChunkMap {
 public:
  using Item = SourceItem<Source>;
  using Output = std::invoke_result_t<const Map&, const Context&, Item&&>;

  OrderedChunkMap(Source source, std::shared_ptr<const Context> context, Map map, std::uint64_t worker_count,
                  std::uint64_t chunk_size, std::uint64_t depth)
      : source_(std::move(source)),
        context_(std::move(context)),
        map_(std::make_shared<const Map>(std::move(map))),
        worker_count_(worker_count == 0 ? 1 : worker_count),
        chunk_size_(chunk_size),
        in_flight_limit_(saturating_product(worker_count_, depth)) {}

  OrderedChunkMap(OrderedChunkMap&&) noexcept = default;
  OrderedChunkMap& operator=(OrderedChunkMap&&) noexcept = default;

  /// Stops the workers: queued chunks are dropped, running ones finish, and
  /// every thread is joined before this returns.
  ~OrderedChunkMap() {
    source_.reset();
    context_.reset();
    ready_.clear();
    if (pool_) pool_->stop();
    in_flight_.clear();
  }

  /// The next output, or none at the end (and on every call after it).
  /// Blocks while the oldest chunk in flight is mapped.
  std::optional<Output> next() {
    if (worker_count_ == 1) return next_inline();
    if (ready_at_ < ready_.size()) return std::optional<Output>(std::move(ready_[ready_at_++]));
    if (failed_) throw WorkerLost();
    if (!started_) {
      pool_ = WorkerPool::start(worker_count_);
      started_ = true;
    }
    top_up();
    if (in_flight_.empty()) {
      // Ended: the threads are joined now rather than at the drop.
      if (pool_) pool_->stop();
      return std::nullopt;
    }
    std::future<std::vector<Output>> answer = std::move(in_flight_.front());
    in_flight_.pop_front();
    std::vector<Output> outputs;
    try {
      outputs = answer.get();
    } catch (const std::future_error&) {
      fail();
      throw WorkerLost();
    } catch (...) {
      fail();
      throw;
    }
    // The answer's own storage holds its outputs until they are handed out.
    ready_ = std::move(outputs);
    ready_at_ = 0;
    return std::optional<Output>(std::move(ready_[ready_at_++]));
  }

  /// Chunks submitted and not yet taken back.
  std::size_t in_flight() const { return in_flight_.size(); }
  /// Whether the next `next` answers an output already taken back, with no
  /// wait and no pull of the source.
  bool ready() const { return ready_at_ < ready_.size(); }

 private:
  static std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
  }

  std::optional<Output> next_inline() {
    if (!source_) return std::nullopt;
    std::optional<Item> item = source_->next();
    if (!item) {
      source_.reset();
      return std::nullopt;
    }
    return std::invoke(*map_, *context_, std::move(*item));
  }

  // Mapping one chunk on a worker; when an output is an item the answer is
  // built in the chunk's own storage.
  static std::vector<Output> run_chunk(const Map& map, const Context& context, std::vector<Item> chunk) {
    if constexpr (std::is_same_v<Item, Output>) {
      for (Item& item : chunk) item = std::invoke(map, context, std::move(item));
      return chunk;
    } else {
      std::vector<Output> out;
      out.reserve(chunk.size());
      for (Item& item : chunk) out.push_back(std::invoke(map, context, std::move(item)));
      return out;
    }
  }

  void top_up() {
    while (!source_ended_ && in_flight_.size() < in_flight_limit_) {
      if (chunk_size_ == 0 || !source_) {
        source_ended_ = true;
        break;
      }
      std::vector<Item> chunk;
      chunk.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, 4096)));
      if constexpr (requires(std::vector<Item>& out) { source_->next_into(out, std::size_t{}); }) {
        // A source that pulls many at once: short of the count only at its end.
        const auto wanted = static_cast<std::size_t>(chunk_size_);
        if (source_->next_into(chunk, wanted) < wanted) source_.reset();
      } else {
        while (chunk.size() < chunk_size_) {
          std::optional<Item> item = source_->next();
          if (!item) {
            source_.reset();
            break;
          }
          chunk.push_back(std::move(*item));
        }
      }
      if (chunk.empty()) {
        source_ended_ = true;
        break;
      }
      // The task holds its own references to the map function and the
      // context, so it never reaches back into this object.
      auto task = std::make_shared<std::packaged_task<std::vector<Output>()>>(
          [map = map_, context = context_, chunk = std::move(chunk)]() mutable {
            return run_chunk(*map, *context, std::move(chunk));
          });
      in_flight_.push_back(task->get_future());
      pool_->submit([task] { (*task)(); });
    }
  }

  void fail() {
    failed_ = true;
    source_.reset();
    if (pool_) pool_->stop();
    in_flight_.clear();
  }

  std::optional<Source> source_;
  std::shared_ptr<const Context> context_;
  std::shared_ptr<const Map> map_;
  std::uint64_t worker_count_;
  std::uint64_t chunk_size_;
  std::uint64_t in_flight_limit_;
  std::vector<Output> ready_;
  std::size_t ready_at_ = 0;
  std::deque<std::future<std::vector<Output>>> in_flight_;
  std::unique_ptr<WorkerPool> pool_;
  bool started_ = false;
  bool source_ended_ = false;
  bool failed_ = false;
};

/// Builds the map: nothing is pulled and no thread starts until the first
/// `next`. `worker_count` 0 counts as 1, which maps on the pulling thread
/// with no thread, queue or chunk; `chunk_size` or `depth` 0 ends at once.
template <class Source, class Context, class Map>
OrderedChunkMap<Source, Context, Map> map_chunks_ordered(Source source, std::shared_ptr<const Context> context,
                                                         Map map, std::uint64_t worker_count,
                                                         std::uint64_t chunk_size, std::uint64_t depth) {
  return OrderedChunkMap<Source, Context, Map>(std::move(source), std::move(context), std::move(map), worker_count,
                                               chunk_size, depth);
}

}  // namespace tessmar::parallel
