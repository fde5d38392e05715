// The module functions of the process default FIX registry and of the fixed
// row's tags.
#pragma once

#include <Python.h>

#include <memory>

#include "fix/conversions.h"

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::py::fix {

/// The process default, resolved on first use; null with `ValueError` set
/// when it cannot be resolved. For every FIX call handed no registry.
std::shared_ptr<tessmar::fix::FixRegistry> default_registry();

/// Adds the FIX module functions, in their registration order;
/// false with an exception set.
bool register_fix_functions(PyObject* module);

}  // namespace tessmar::py::fix
