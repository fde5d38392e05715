// Pulling a Python iterable from native streams, one item at a time, on the
// thread that reads the stream: each pull attaches to the interpreter for
// its own length, converts the object to the stream's native item and lets
// the object go. A failure on the Python side (the iterable raised, an item
// of the wrong kind) ends the pulling and is kept in the stream's shared
// slot, for the stream's owner to raise where the stream ends.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/error_slot.h"
#include "lib/gil.h"

namespace tessmar::py::fix {

/// One Python exception kept behind a lock, shared by a stream's owner and
/// the puller that feeds it.
class StreamError {
 public:
  StreamError() : slot_(std::make_unique<ErrorSlot>()) {}
  StreamError(const StreamError&) = delete;
  StreamError& operator=(const StreamError&) = delete;
  /// Drops a kept exception while attached; leaves it while the
  /// interpreter finalizes.
  ~StreamError() {
    Attach attach;
    if (!attach) (void)slot_.release();
  }

  /// Keeps the exception pending on this attached thread (replacing one kept before).
  void store_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_->store_pending();
  }
  /// Whether an exception is kept.
  bool holds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot_->holds();
  }
  /// "Type: message" of the kept exception, which stays kept; empty when
  /// none is. Attaches for its own length.
  std::string describe() {
    Attach attach;
    if (!attach) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return slot_->describe();
  }
  /// Sets the kept exception again on this attached thread and empties the
  /// slot: true when there was one.
  bool raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!slot_->holds()) return false;
    slot_->raise();
    return true;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<ErrorSlot> slot_;
};

/// The puller over a Python iterator. `Conversion` reads one object as the
/// native item with the interpreter held (none with the exception set) and
/// keeps no reference to it.
template <class Item>
class PythonItems {
 public:
  using Conversion = std::optional<Item> (*)(PyObject* object);
  enum class State { Active, Finished, Released };

  /// Takes over the reference to `iterator`. With `release_at_end` the
  /// iterator is let go as soon as the pulling ends.
  PythonItems(PyObject* iterator, Conversion conversion, std::shared_ptr<StreamError> error, bool release_at_end)
      : iterator_(iterator), conversion_(conversion), error_(std::move(error)), release_at_end_(release_at_end) {}
  PythonItems(PythonItems&& other) noexcept
      : iterator_(std::exchange(other.iterator_, nullptr)),
        conversion_(other.conversion_),
        error_(std::move(other.error_)),
        release_at_end_(other.release_at_end_),
        state_(std::exchange(other.state_, State::Released)) {}
  PythonItems(const PythonItems&) = delete;
  PythonItems& operator=(const PythonItems&) = delete;
  PythonItems& operator=(PythonItems&&) = delete;
  ~PythonItems() { drop_iterator(); }

  State state() const { return state_; }

  /// Pulls up to `count` objects under one attach, handing each to `take`
  /// (with the interpreter held; false, with the exception set, when the
  /// object cannot be read), in order; how many were taken. Fewer only when
  /// the pulling ended: the iterable ran out or raised, or an object was
  /// refused, the failure kept in the slot. A refused attach ends it too.
  template <class Take>
  std::size_t pull_objects(std::size_t count, Take&& take) {
    if (state_ != State::Active || count == 0) return 0;
    Attach attach;
    if (!attach) {
      state_ = State::Finished;
      return 0;
    }
    std::size_t taken = 0;
    PyObject* iterator = Py_NewRef(iterator_);
    bool failed = false;
    for (; taken < count; ++taken) {
      PyObject* object = PyIter_Next(iterator);
      if (object == nullptr) {
        failed = PyErr_Occurred() != nullptr;
        break;
      }
      const bool read = take(object);
      Py_DECREF(object);
      if (!read) {
        failed = true;
        break;
      }
    }
    Py_DECREF(iterator);
    if (taken < count) {
      if (failed) error_->store_pending();
      state_ = State::Finished;
      if (release_at_end_) {
        Py_CLEAR(iterator_);
        state_ = State::Released;
      }
    }
    return taken;
  }

 private:
  template <class T>
  friend std::optional<T> next_python_item(PythonItems<T>& items);
  template <class T>
  friend std::size_t next_python_items(PythonItems<T>& items, std::vector<T>& out, std::size_t count);

  // Lets the iterator go while attached; while the interpreter finalizes
  // it is left as it is.
  void drop_iterator() {
    if (iterator_ == nullptr) return;
    Attach attach;
    if (attach) Py_DECREF(iterator_);
    iterator_ = nullptr;
  }

  PyObject* iterator_;
  Conversion conversion_;
  std::shared_ptr<StreamError> error_;
  bool release_at_end_;
  State state_ = State::Active;
};

/// The next converted item, or none at the end. Callable from any thread;
/// a refused attach (the interpreter finalizing) is the end with nothing
/// kept. Python-side failures go to the error slot, never to the caller.
template <class Item>
std::optional<Item> next_python_item(PythonItems<Item>& items) {
  std::optional<Item> out;
  items.pull_objects(1, [&](PyObject* object) {
    out = items.conversion_(object);
    return out.has_value();
  });
  return out;
}

/// Up to `count` converted items appended under one attach, fewer only at
/// the end: the same pulls, in the same order, as `count` calls of
/// `next_python_item`. How many.
template <class Item>
std::size_t next_python_items(PythonItems<Item>& items, std::vector<Item>& out, std::size_t count) {
  return items.pull_objects(count, [&](PyObject* object) {
    std::optional<Item> item = items.conversion_(object);
    if (!item) return false;
    out.push_back(std::move(*item));
    return true;
  });
}

}  // namespace tessmar::py::fix
