// The module entry and its exec step: every class, function and constant of
// `tessmar._native` is added here, in one fixed order.
#include <Python.h>
#include <nanobind/nanobind.h>

#include <arrow/compute/initialize.h>

#include "lib/binding.h"
#include "lib/logging.h"
#include "lib/pauses.h"
#include "register.h"

namespace nb = nanobind;

namespace {

void check(bool ok) {
  if (!ok) throw nb::python_error();
}

}  // namespace

NB_MODULE(_native, m) {
  using namespace tessmar::py;
  m.attr("__doc__") = "";

  // Most compute kernels live in libarrow_compute and exist only once registered.
  if (auto st = arrow::compute::Initialize(); !st.ok()) {
    throw nb::import_error(("Arrow compute initialisation failed: " + st.ToString()).c_str());
  }

  check(install_logging_bridge());
  install_pause_sleeper();
  install_join_waiter();

  // Classes, handles, functions and constants, family by family, in registration order.
  PyObject* module = m.ptr();
  for (RegisterStep step : registration_steps()) check(step(module));
}
