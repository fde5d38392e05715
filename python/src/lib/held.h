// A strong reference to a Python object that native readers keep and may drop
// on any thread.
#pragma once

#include <Python.h>

#include <utility>

#include "lib/gil.h"

namespace tessmar::py {

/// Owns one reference; dropping it attaches first (and leaves the object
/// alone once the interpreter is finalising), so readers pulled or released
/// by unattached threads stay sound.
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
    Attach attached;
    if (attached) Py_DECREF(object_);
    object_ = nullptr;
  }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace tessmar::py
