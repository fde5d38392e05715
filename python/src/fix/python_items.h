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

 private:
  template <class T>
  friend std::optional<T> next_python_item(PythonItems<T>& items);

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
  if (items.state_ != PythonItems<Item>::State::Active) return std::nullopt;
  std::optional<Item> out;
  {
    Attach attach;
    if (!attach) {
      items.state_ = PythonItems<Item>::State::Finished;
      return std::nullopt;
    }
    PyObject* iterator = Py_NewRef(items.iterator_);
    PyObject* object = PyIter_Next(iterator);
    bool failed = false;
    if (object != nullptr) {
      out = items.conversion_(object);
      Py_DECREF(object);
      failed = !out;
    } else {
      failed = PyErr_Occurred() != nullptr;
    }
    Py_DECREF(iterator);
    if (failed) items.error_->store_pending();
    if (!out) {
      items.state_ = PythonItems<Item>::State::Finished;
      if (items.release_at_end_) {
        Py_CLEAR(items.iterator_);
        items.state_ = PythonItems<Item>::State::Released;
      }
    }
  }
  return out;
}

}  // namespace tessmar::py::fix
