// The module entry and its exec step: every class, function and constant of
// `tessmar._native` is added here, in one fixed order.
#include <Python.h>
#include <nanobind/nanobind.h>

#include <arrow/compute/initialize.h>

#include "lib/binding.h"
#include "lib/logging.h"
#include "lib/probe.h"
#include "register.h"

namespace nb = nanobind;

namespace {

constexpr const char* kUlbridgeRowheader =
    R"(^(?P<timestamp>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(?:_\d{3})?) \[(?P<msgthreadid>[1-9]\d*)(?:-(?P<msgsessionid>[0-9a-f]{8}):(?P<msgctxid>[0-9a-f]{10}):(?P<msgseqnum>\d+))?\] \[(?P<msgpluginid>[^\]]+)\] \((?P<level>[A-Z]+)\) )";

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

  PyObject* module = m.ptr();
  // Classes, handles and functions, family by family, in registration order.
  for (RegisterStep step : registration_steps()) check(step(module));

  check(register_logging_functions(module));
  check(register_probe_functions(module));
  for (RegisterStep step : function_steps()) check(step(module));

  m.attr("__version__") = "0.1.13";
  m.attr("IPC_DICTIONARY_IDS_KEY") = "TESSMAR:ipc:dictionary-ids";
  m.attr("DEFAULT_STREAM_BATCH_SIZE") = 65536;
  m.attr("DEFAULT_FETCH_BYTE_SIZE") = 1048576;
  m.attr("ULBRIDGE_ROWHEADER") = kUlbridgeRowheader;
}
