#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace tessmar::py::iobase {

IOBase& handle_of(PyObject* object) { return *nb::inst_ptr<IOBase>(object); }

bool run_register_step(PyObject* module, bool (*body)(PyObject* module)) {
  try {
    return body(module);
  } catch (nb::python_error& e) {
    e.restore();
    return false;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return false;
  }
}

bool register_iobase(PyObject* module) {
  if (int added = add_existing_class<IOBase>(module, "IOBase")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<IOBase> cls(nb::handle(module), "IOBase",
                           "A handle on one resource: a file, folder, buffer, coded stream or media.");
    return set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py::iobase
