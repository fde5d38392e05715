// The pickle and copy protocol of `DataType`.
#include <nanobind/nanobind.h>

#include "datatype/object.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {
namespace {

// Unpickling calls `DataType.from_str` with the text form: an equal data type
// with every mark clear.
PyObject* serialise_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("__reduce__", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_datatype(self, [](const DataType& t) -> PyObject* {
    nb::object from_str = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(datatype_type()), "from_str"));
    if (!from_str.is_valid()) return nullptr;
    nb::object text = nb::steal(to_str(t.display()));
    if (!text.is_valid()) return nullptr;
    nb::object arguments = nb::steal(PyTuple_Pack(1, text.ptr()));
    if (!arguments.is_valid()) return nullptr;
    return PyTuple_Pack(2, from_str.ptr(), arguments.ptr());
  });
}

// A copy may change even when the original was hashed; a field's snapshot
// stays one. Children are shared and copied on write, so the deep copy is the
// shallow one.
PyObject* serialise_copy_of(PyObject* self) {
  return read_datatype_object(self, [](const PyDataType& object) -> PyObject* {
    Marks marks = object.marks;
    marks.hashed = false;
    return new_datatype(object.dtype, marks);
  });
}

PyMethodDef g_serialise_methods[] = {
    method_def("__reduce__", serialise_reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<serialise_copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<serialise_copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_serialise_family([](PyObject* type) { return add_methods(type, g_serialise_methods); });

}  // namespace
}  // namespace tessmar::py::datatype
