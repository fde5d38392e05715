#include "iobase/frame_reader.h"
#include "lib/arrow_import.h"

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>


namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

// 1 when the object is an instance of `module.name`, 0 when not, -1 on failure.
int instance_of(PyObject* object, PyObject* module, const char* name) {
  nb::object cls = nb::steal(PyObject_GetAttrString(module, name));
  if (!cls) return -1;
  return PyObject_IsInstance(object, cls.ptr());
}

// `frame.to_arrow(compat_level=polars.CompatLevel.newest())`; null with the exception set.
nb::object polars_to_arrow(PyObject* polars, PyObject* frame) {
  nb::object levels = nb::steal(PyObject_GetAttrString(polars, "CompatLevel"));
  if (!levels) return {};
  nb::object newest = nb::steal(PyObject_CallMethod(levels.ptr(), "newest", nullptr));
  if (!newest) return {};
  nb::object method = nb::steal(PyObject_GetAttrString(frame, "to_arrow"));
  if (!method) return {};
  nb::object arguments = nb::steal(PyTuple_New(0));
  nb::object keywords = nb::steal(PyDict_New());
  if (!arguments || !keywords || PyDict_SetItemString(keywords.ptr(), "compat_level", newest.ptr()) != 0) return {};
  return nb::steal(PyObject_Call(method.ptr(), arguments.ptr(), keywords.ptr()));
}

}  // namespace

int is_frame(PyObject* object, lib::FrameKind kind) {
  if (kind == lib::FrameKind::Any) return 0;
  nb::object module = nb::steal(PyImport_GetModule(nb::str(lib::frame_kind_name(kind)).ptr()));
  if (!module) return PyErr_Occurred() != nullptr ? -1 : 0;
  int found = instance_of(object, module.ptr(), "DataFrame");
  if (found != 0 || kind == lib::FrameKind::Pandas) return found;
  return instance_of(object, module.ptr(), "LazyFrame");
}

std::shared_ptr<arrow::RecordBatchReader> frame_to_reader(PyObject* object, lib::FrameKind kind) {
  if (kind == lib::FrameKind::Any) {
    PyErr_SetString(PyExc_TypeError, "a frame reader needs a frame library");
    return nullptr;
  }
  nb::object library = nb::steal(lib::import_frame_library(kind));
  if (!library) return nullptr;
  const int found = is_frame(object, kind);
  if (found < 0) return nullptr;
  if (found == 0) {
    PyErr_Format(PyExc_TypeError, "expected one %s frame, got %s", lib::frame_kind_name(kind),
                 Py_TYPE(object)->tp_name);
    return nullptr;
  }
  nb::object frame = nb::borrow(object);
  if (kind == lib::FrameKind::Polars) {
    const int lazy = instance_of(object, library.ptr(), "LazyFrame");
    if (lazy < 0) return nullptr;
    // A polars frame crosses as its PyArrow table, which exports a C stream.
    if (lazy > 0) {
      frame = nb::steal(PyObject_CallMethod(object, "collect", nullptr));
      if (!frame) return nullptr;
      frame = nb::steal(PyObject_CallMethod(frame.ptr(), "to_arrow", nullptr));
    } else {
      // The newest level keeps polars' own string and binary views, which
      // Arrow imports as they are; the default level copies them into
      // large strings and binaries first.
      frame = polars_to_arrow(library.ptr(), object);
    }
    if (!frame) return nullptr;
  }
  return arrow_reader_from_python(frame.ptr());
}

}  // namespace tessmar::py::iobase
