// The register steps of the binding families, in the order the exec step runs them.
#pragma once

#include <Python.h>

#include <vector>

namespace tessmar::py {

/// Adds a family's classes or functions to the module; false with an exception set.
using RegisterStep = bool (*)(PyObject* module);

/// The steps that add classes (and their register steps), in order.
const std::vector<RegisterStep>& registration_steps();

/// The steps that add module functions after `refresh_logging`, in order.
const std::vector<RegisterStep>& function_steps();

}  // namespace tessmar::py
