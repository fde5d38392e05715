// The conventions every binding class and function shares: fast-call entries
// with "--"-form doc texts (so `inspect.signature` works), exception guards,
// borrow flags, stable hashes and pickling.
#pragma once

#include <Python.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "xxhash/signed_hash.h"

namespace tessmar::py {

/// The signature of a fast-call entry.
using FastCall = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);

/// Runs a binding body, turning stray C++ exceptions into Python ones. The body
/// answers a new reference, or null with a Python exception set.
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  } catch (...) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unknown native exception");
    return nullptr;
  }
}

/// A `PyMethodDef` of a fast-call entry with keywords; `flags` adds
/// `METH_CLASS` or `METH_STATIC` for class and static methods.
inline PyMethodDef method_def(const char* name, FastCall fn, const char* doc, int flags = 0) {
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                     METH_FASTCALL | METH_KEYWORDS | flags, doc};
}

/// Adds a module function built from a static `PyMethodDef`; false with an exception set on failure.
bool add_function(PyObject* module, PyMethodDef* def);

/// Installs methods as descriptors on a type (instance methods; `METH_CLASS` and
/// `METH_STATIC` in `ml_flags` give class and static methods). The table ends
/// with a `{nullptr}` entry and must be static.
bool add_methods(PyObject* type, PyMethodDef* defs);

/// Installs getters (and setters) as descriptors on a type; the table ends with `{nullptr}`.
bool add_getsets(PyObject* type, PyGetSetDef* defs);

/// Makes instances of a type unhashable: `__hash__` becomes `None`.
bool set_unhashable(PyObject* type);

/// Whether `order` satisfies the rich comparison `op` (Py_LT ... Py_GE; any
/// other code reads as Py_GE, so callers refuse unknown codes first).
inline bool order_holds(int op, std::strong_ordering order) {
  switch (op) {
    case Py_LT: return order < 0;
    case Py_LE: return order <= 0;
    case Py_EQ: return order == 0;
    case Py_NE: return order != 0;
    case Py_GT: return order > 0;
    default: return order >= 0;
  }
}

/// A stable unsigned 64-bit hash as a Python hash: read as signed, −1 answered as −2.
inline Py_hash_t python_hash(std::uint64_t hash) { return static_cast<Py_hash_t>(signed_stable_hash(hash)); }

/// `(type(self)._from_pickle, state)`; steals `state` (null passes the pending exception on).
PyObject* reduce_with_from_pickle(PyObject* self, PyObject* state);

/// `(type(self), args)`: unpickling calls the constructor; steals `args`.
PyObject* reduce_with_constructor(PyObject* self, PyObject* args);

/// `__copy__($self)` answering `CopyOf(self)`, a new reference or null with
/// the exception set.
template <PyObject* (*CopyOf)(PyObject*)>
PyObject* copy_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__copy__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return CopyOf(self);
  });
}

/// `__deepcopy__($self, _memo)` answering the same copy: for values whose
/// shared parts are never changed in place, a deep copy is the shallow one.
template <PyObject* (*CopyOf)(PyObject*)>
PyObject* deepcopy_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__deepcopy__", {"_memo"}, 1);
    PyObject* memo[1];
    if (!params.parse(args, nargs, kwnames, memo)) return nullptr;
    return CopyOf(self);
  });
}

/// A per-object borrow flag: readers raise it by one, a writer sets it to −1;
/// a conflict fails at once, never waits.
class BorrowFlag {
 public:
  bool try_shared() {
    std::int64_t v = value_.load(std::memory_order_relaxed);
    while (v >= 0) {
      if (value_.compare_exchange_weak(v, v + 1, std::memory_order_acquire)) return true;
    }
    return false;
  }
  void release_shared() { value_.fetch_sub(1, std::memory_order_release); }
  bool try_exclusive() {
    std::int64_t expected = 0;
    return value_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() { value_.store(0, std::memory_order_release); }
  /// Whether a writer holds the flag. A reader that keeps the interpreter lock
  /// from this test to its end, running no Python code, needs no share: no
  /// writer can start before it ends.
  bool held_by_writer() const { return value_.load(std::memory_order_relaxed) < 0; }
  /// Whether anyone holds the flag. A writer that keeps the interpreter lock
  /// from this test to its end, running no Python code, needs no claim:
  /// nobody can borrow before it ends.
  bool held() const { return value_.load(std::memory_order_relaxed) != 0; }

 private:
  std::atomic<std::int64_t> value_{0};
};

/// A shared borrow held for a scope; converts to false (with `RuntimeError`
/// "Already mutably borrowed" set) when a writer holds the object.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) : flag_(&flag) {
    if (!flag.try_shared()) {
      flag_ = nullptr;
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    }
  }
  ~SharedBorrow() {
    if (flag_) flag_->release_shared();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
};

/// An exclusive borrow held for a scope; converts to false (with `RuntimeError`
/// "Already borrowed" set) when anyone else holds the object.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(&flag) {
    if (!flag.try_exclusive()) {
      flag_ = nullptr;
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    }
  }
  ~ExclusiveBorrow() {
    if (flag_) flag_->release_exclusive();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
};

}  // namespace tessmar::py
