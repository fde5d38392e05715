#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace tessmar::py::iobase {

IOBase& handle_of(PyObject* object) { return *nb::inst_ptr<IOBase>(object); }

bool register_iobase(PyObject* module) {
  try {
    nb::class_<IOBase> cls(nb::handle(module), "IOBase",
                           "A handle on one resource: a file, folder, buffer, coded stream or media.");
    return set_unhashable(cls.ptr());
  } catch (nb::python_error& e) {
    e.restore();
    return false;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return false;
  }
}

}  // namespace tessmar::py::iobase
