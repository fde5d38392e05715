// A strong reference to a Python object that native readers keep and may drop
// on any thread.
#pragma once

#include <Python.h>

#include <utility>

#include "lib/gil.h"

namespace tessmar::py {

/// Drops one reference on any thread: under the interpreter when it can
/// attach; otherwise (the interpreter finalising) the reference waits on a
/// queue that the next drop able to attach empties.
void release_reference(PyObject* object);

/// Owns one reference; dropping it attaches first (and queues the object
/// while the interpreter is finalising), so readers pulled or released by
/// unattached threads stay sound.
class Held {
 public:
  Held() = default;
  /// Takes over a new reference (null allowed).
  explicit Held(PyObject* owned) : object_(owned) {}
  Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }

  /// A new reference to a borrowed object.
  static Held borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Held(borrowed);
  }
  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  /// Drops the reference.
  void reset() {
    if (object_ == nullptr) return;
    release_reference(std::exchange(object_, nullptr));
  }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace tessmar::py
