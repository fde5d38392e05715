// The Python class `Scalar` and the pickle state of scalar values: a tagged
// tuple of plain Python objects that spells a value of any kind.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/error_slot.h"
#include "lib/families.h"
#include "scalar/scalar.h"

namespace tessmar::py::scalar {

/// The tag under which the member families of the class `Scalar` enrol.
struct ScalarClass;
using MemberFamily = MemberFamilyOf<ScalarClass>;

/// A method's name as a template argument, for the messages of its argument parsing.
template <std::size_t N>
struct MethodName {
  char text[N];
  constexpr MethodName(const char (&name)[N]) {  // NOLINT: literals convert implicitly
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

/// The deepest level a pickle state may reach: at most this many containers
/// enclose the deepest state read.
inline constexpr std::uint64_t kPickleDepthLimit = 128;

/// The pickle state of a value: ("null",) or (tag, payload). A new reference,
/// or null with a Python exception set (allocation, or a recursion error for
/// nesting deeper than the interpreter allows).
PyObject* pickle_state(const Scalar& value);

/// Reads a pickle state found inside `depth` containers (0 for a top state).
/// False with a Python exception set; `out` is left alone then.
bool scalar_from_pickle_state(PyObject* state, std::uint64_t depth, Scalar* out);

/// Reads each item an iterator yields as a state at depth 0, in order; stops
/// at the first failure of the iteration or of an item.
bool scalars_from_pickle_states(PyObject* iterator, std::vector<Scalar>* out);

/// The scalar of the iterator's next pickle state, or none at its end; a
/// failure of the iteration or of the item is stored in `failure` and ends
/// the states.
std::optional<Scalar> pickled_scalars_step(PyObject* iterator, ErrorSlot& failure);

/// A new `Scalar` instance holding the value; null with an exception set.
PyObject* scalar_object(Scalar value);
/// A new instance of `type` (the class or a subclass) holding the value.
PyObject* scalar_object(PyTypeObject* type, Scalar value);
/// A new `Scalar` instance holding a copy of the value, copied once.
PyObject* scalar_object_of(const Scalar& value);

/// Gives a whole `Scalar` instance (one the binding made) that nothing else
/// references (the class itself, reference count 1) a new value, its
/// remembered hash dropped: the reuse of an object no caller can see. False,
/// nothing changed, for any other object.
bool refill_scalar(PyObject* object, const Scalar& value);

/// The class `Scalar` itself (borrowed); null before it is registered.
PyTypeObject* scalar_class();

/// The value of a `Scalar` instance; null for any other object.
const Scalar* scalar_of(PyObject* object);

/// The value of an object known to be a `Scalar` instance (the receiver of
/// one of its members).
inline const Scalar& value_of(PyObject* self) { return *scalar_of(self); }

}  // namespace tessmar::py::scalar

namespace tessmar::py {

/// Adds the class `Scalar`; false with an exception set.
bool register_scalar(PyObject* module);

}  // namespace tessmar::py
