// Interpreter-lock transitions, each one RAII.
#pragma once

#include <Python.h>

namespace tessmar::py {

/// Whether the interpreter is shutting down (no thread may attach then).
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

/// Attaches the calling thread to the interpreter for its scope, unless it is
/// attached already. Converts to false (with nothing attached) while the
/// interpreter finalises: attaching then would end the thread.
class Attach {
 public:
  Attach() {
    if (PyGILState_Check()) return;
    if (interpreter_finalizing()) {
      failed_ = true;
      return;
    }
    state_ = PyGILState_Ensure();
    owned_ = true;
  }
  ~Attach() {
    if (owned_) PyGILState_Release(state_);
  }
  Attach(const Attach&) = delete;
  Attach& operator=(const Attach&) = delete;
  explicit operator bool() const { return !failed_; }

  /// The message of a refused attach.
  static constexpr const char* kFinalizingMessage =
      "Cannot attach to the Python interpreter while it is finalizing.";

 private:
  PyGILState_STATE state_{};
  bool owned_ = false;
  bool failed_ = false;
};

/// Releases the interpreter lock for long native work in its scope.
class Release {
 public:
  Release() : state_(PyEval_SaveThread()) {}
  ~Release() { PyEval_RestoreThread(state_); }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  PyThreadState* state_;
};

/// `Release` where the work is long enough to pay for it: taking the lock
/// back costs more than a short walk over a small column.
class ReleaseIf {
 public:
  explicit ReleaseIf(bool release) : state_(release ? PyEval_SaveThread() : nullptr) {}
  ~ReleaseIf() {
    if (state_ != nullptr) PyEval_RestoreThread(state_);
  }
  ReleaseIf(const ReleaseIf&) = delete;
  ReleaseIf& operator=(const ReleaseIf&) = delete;

 private:
  PyThreadState* state_;
};

/// Pauses the cyclic collector while a call builds many new containers that
/// hold no cycles: a collection every few hundred of them would rescan the
/// growing result. The collector's former state comes back at scope end.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace tessmar::py
