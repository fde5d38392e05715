#include "iobase/frame_reader.h"
#include "lib/arrow_import.h"

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>

#include <string_view>

#include "expression/type_names.h"


namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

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

// Whether the object's class is `qualname` of the library's package or a
// module inside it: its own class only, so a subclass under another name is
// no frame. 1, 0, or -1 with the exception set.
int frame_class(PyObject* object, const char* library, std::string_view qualname) {
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  nb::object name = nb::steal(PyObject_GetAttrString(type, "__qualname__"));
  if (!name) return -1;
  Py_ssize_t length = 0;
  const char* text = PyUnicode_Check(name.ptr()) ? PyUnicode_AsUTF8AndSize(name.ptr(), &length) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return 0;
  }
  if (std::string_view(text, static_cast<std::size_t>(length)) != qualname) return 0;
  nb::object module = nb::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) return -1;
  text = PyUnicode_Check(module.ptr()) ? PyUnicode_AsUTF8AndSize(module.ptr(), &length) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return 0;
  }
  const std::string_view found(text, static_cast<std::size_t>(length));
  const std::string_view package(library);
  return found == package || (found.size() > package.size() && found.starts_with(package) &&
                              found[package.size()] == '.');
}

}  // namespace

int is_frame(PyObject* object, lib::FrameKind kind) {
  if (kind == lib::FrameKind::Any) return 0;
  const char* library = lib::frame_kind_name(kind);
  const int found = frame_class(object, library, "DataFrame");
  if (found != 0 || kind == lib::FrameKind::Pandas) return found;
  return frame_class(object, library, "LazyFrame");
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
                 expression::qualified_type_name(object).c_str());
    return nullptr;
  }
  nb::object frame = nb::borrow(object);
  if (kind == lib::FrameKind::Polars) {
    const int lazy = frame_class(object, "polars", "LazyFrame");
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
