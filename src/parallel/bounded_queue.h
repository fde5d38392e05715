// A bounded queue between one producing thread and one consuming thread.
// Either side may close it: a closed receiving side makes every send fail
// (a blocked one wakes), a closed sending side ends the queue once the
// items in it are received.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tessmar::parallel {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  /// Waits while the queue is full; false (the item dropped) once the
  /// receiving side is closed.
  bool send(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return receiver_closed_ || items_.size() < capacity_; });
    if (receiver_closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  /// Waits for the next item; none once the sending side is closed and
  /// every item received.
  std::optional<T> receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return sender_closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }
  void close_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    sender_closed_ = true;
    not_empty_.notify_all();
  }
  /// Drops what the queue holds and refuses what comes.
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      receiver_closed_ = true;
      dropped.swap(items_);
      not_full_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace tessmar::parallel
