// `FixFieldIterator` (the definitions of a registry) and `FixMsgIterator`
// (the (name, value) pairs of a message's root). Neither is built from
// Python; each answers itself from `__iter__` and is unhashable.
#pragma once

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "scalar/scalar.h"

namespace tessmar::py::fix {

/// `iter(registry)`: a new `FixFieldIterator` sharing the registry of the
/// `FixRegistry` `registry`; null with the exception set.
PyObject* new_field_iterator(PyObject* registry);

/// A new `FixMsgIterator` over a snapshot of a message's pairs.
PyObject* new_message_iterator(std::vector<std::pair<std::string, Scalar>> pairs, std::size_t children);

/// Add `FixFieldIterator` and `FixMsgIterator`; false with the exception set.
bool register_field_iterator(PyObject* module);
bool register_message_iterator(PyObject* module);

}  // namespace tessmar::py::fix
