/*
 * Builds the Python class `IOBase` on a module and gives other code access to the C++ state inside
 * its instances.
 */
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace tessmar::py::iobase {

// No type check happens here: the caller must pass an `IOBase` instance.
IOBase& handle_of(PyObject* object) { return *nb::inst_ptr<IOBase>(object); }

bool register_iobase(PyObject* module) {
  // Zero goes on to build the class; otherwise the sign is the result: 1 returns true, -1 false.
  if (int added = add_existing_class<IOBase>(module, "IOBase")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<IOBase> cls(nb::handle(module), "IOBase",
                           "IOBase(value, path=None)\n--\n\n"
                           "A random-access resource: a local file, a directory, or a memory buffer.\n\n"
                           "The base class of every storage role.",
                           nb::type_slots(g_iobase_slots));
    // The first step to fail skips the rest.
    return set_unhashable(cls.ptr()) && add_iobase_members(cls.ptr()) && add_location_members(cls.ptr()) &&
           add_copy_members(cls.ptr()) && add_media_members(cls.ptr()) &&
           add_cursor_members(cls.ptr()) && add_fs_members(cls.ptr());
  });
}

}  // namespace tessmar::py::iobase
