// The Python class `FixRegistry`: one shared core registry behind a borrow
// flag. Reads take a shared borrow; every change takes the exclusive borrow
// and requires that nothing but this object holds the registry.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "fix/conversions.h"
#include "fix/registry.h"
#include "lib/binding.h"
#include "lib/families.h"

namespace tessmar::py::fix {

/// The `Field` objects a registry answered for its scalar slots, kept for one
/// generation of the registry: an object nothing else holds any more and
/// that was never changed is answered again in place of a new copy.
class AnswerCache {
 public:
  AnswerCache() = default;
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;
  ~AnswerCache() { clear(); }
  /// A new reference to the `Field` object of the slot's definition, made
  /// (and kept) when no kept one can be answered; null with an exception set.
  PyObject* answer(const tessmar::fix::FixRegistry& registry, std::size_t slot);
  /// Releases every kept object.
  void clear();

 private:
  std::uint64_t generation_ = 0;
  std::vector<PyObject*> objects_;
};

/// The storage of one `FixRegistry` instance.
struct PyFixRegistry {
  explicit PyFixRegistry(std::shared_ptr<tessmar::fix::FixRegistry> held) : registry(std::move(held)) {}
  std::shared_ptr<tessmar::fix::FixRegistry> registry;
  BorrowFlag borrow;
  AnswerCache answers;
};

/// Enrols a family's members and type slots on `FixRegistry` (lib/families.h).
using MemberFamily = MemberFamilyOf<PyFixRegistry>;

/// The storage of `self`, a `FixRegistry` instance (a method's receiver).
PyFixRegistry& registry_self(PyObject* self);

/// The storage of a `FixRegistry` instance; null (nothing raised) for any other object.
PyFixRegistry* registry_object(PyObject* object);

/// A new `FixRegistry` instance sharing `registry`; null with an exception set.
PyObject* new_registry(std::shared_ptr<tessmar::fix::FixRegistry> registry);

/// Runs `answer(const FixRegistry&)` under a shared borrow, inside the binding guard.
template <class F>
PyObject* read_registry(PyObject* self, F&& answer) {
  return guard([&]() -> PyObject* {
    PyFixRegistry& object = registry_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    return answer(static_cast<const tessmar::fix::FixRegistry&>(*object.registry));
  });
}

/// `ValueError` with the sharing refusal when anything but this object holds
/// the registry strongly; true (exception set) when the change is refused.
/// A registry only plan caches still remember is first replaced by a copy.
bool refuses_shared(PyFixRegistry& object);

/// The mutation guard: the exclusive borrow, then `change(PyFixRegistry&)`,
/// which converts its arguments and then calls `refuses_shared` before it
/// changes anything. Inside the binding guard.
template <class F>
PyObject* change_registry(PyObject* self, F&& change) {
  return guard([&]() -> PyObject* {
    PyFixRegistry& object = registry_self(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    return change(object);
  });
}

/// A new Python `Field` holding a copy of the definition, or `None` for null.
PyObject* definition_or_none(const tessmar::Field* definition);

/// As `definition_or_none` for a definition of `object`'s registry: a stored
/// scalar definition is answered through the instance's `AnswerCache`.
PyObject* registry_definition(PyFixRegistry& object, const tessmar::Field* definition);

}  // namespace tessmar::py::fix

namespace tessmar::py {

/// Adds the class `FixRegistry`; false with an exception set.
bool register_fix_registry(PyObject* module);
/// Adds the class `FixMsg`; false with an exception set.
bool register_fix_message(PyObject* module);

}  // namespace tessmar::py
