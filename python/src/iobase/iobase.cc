#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace tessmar::py::iobase {

IOBase& handle_of(PyObject* object) { return *nb::inst_ptr<IOBase>(object); }

bool register_iobase(PyObject* module) {
  if (int added = add_existing_class<IOBase>(module, "IOBase")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<IOBase> cls(nb::handle(module), "IOBase",
                           "A handle on one resource: a file, folder, buffer, coded stream or media.");
    return set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py::iobase
