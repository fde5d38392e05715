// The interpreter's recursion guard around one level of a native walk over
// nested values, so a deep value raises RecursionError instead of exhausting
// the native stack.
#pragma once

#include <Python.h>

namespace tessmar::py {

/// Enters one level on construction (false with RecursionError set when the
/// limit is reached) and leaves it on destruction.
class RecursionGuard {
 public:
  /// `where` is appended to the RecursionError message, e.g. " while converting a Scalar".
  explicit RecursionGuard(const char* where) : entered_(Py_EnterRecursiveCall(where) == 0) {}
  ~RecursionGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_;
};

}  // namespace tessmar::py
