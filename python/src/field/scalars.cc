// PyArrow scalars of a field or a data type, by one of two roads: PyArrow's
// own for plain Arrow data, the system's for values it checks itself.
#include <arrow/array.h>

#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <utility>

#include "chunked_serie/serie_of_value.h"
#include "field/arrow.h"
#include "field/object.h"
#include "lib/c_array.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "scalar/from_python.h"
#include "scalar/values.h"
#include "serie/arrays.h"

namespace nb = nanobind;

namespace tessmar::py::field {
namespace {

// 1 when the object is a `pyarrow.Scalar`, 0 when not, -1 with an exception set.
int is_pyarrow_scalar(PyObject* pyarrow, PyObject* value) {
  nb::object cls = nb::steal(PyObject_GetAttrString(pyarrow, "Scalar"));
  if (!cls) return -1;
  return PyObject_IsInstance(value, cls.ptr());
}

// 1 when `value.type == type`, 0 when not, -1 with an exception set.
int has_type(PyObject* value, PyObject* type) {
  nb::object own = nb::steal(PyObject_GetAttrString(value, "type"));
  if (!own) return -1;
  return PyObject_RichCompareBool(own.ptr(), type, Py_EQ);
}

PyObject* cast_scalar(PyObject* value, PyObject* type, bool safe) {
  nb::object method = nb::steal(PyObject_GetAttrString(value, "cast"));
  if (!method) return nullptr;
  nb::object args = nb::steal(Py_BuildValue("(O)", type));
  nb::object kwargs = nb::steal(Py_BuildValue("{s:O}", "safe", safe ? Py_True : Py_False));
  if (!args || !kwargs) return nullptr;
  return PyObject_Call(method.ptr(), args.ptr(), kwargs.ptr());
}

}  // namespace

PyObject* pyarrow_scalar(PyObject* value, PyObject* type, bool safe) {
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return nullptr;
  const int is_scalar = is_pyarrow_scalar(pyarrow.ptr(), value);
  if (is_scalar < 0) return nullptr;
  if (is_scalar > 0) {
    const int same = has_type(value, type);
    if (same < 0) return nullptr;
    if (same > 0) return Py_NewRef(value);
    return cast_scalar(value, type, safe);
  }
  if (safe) return scalar::value_into_pyarrow_scalar(pyarrow.ptr(), value, type, true);
  nb::object inferred = nb::steal(PyObject_CallMethod(pyarrow.ptr(), "scalar", "O", value));
  if (!inferred) {
    PyErr_Clear();
    return scalar::value_into_pyarrow_scalar(pyarrow.ptr(), value, type, false);
  }
  const int same = has_type(inferred.ptr(), type);
  if (same < 0) return nullptr;
  if (same > 0) return inferred.release().ptr();
  if (PyObject* cast = cast_scalar(inferred.ptr(), type, false)) return cast;
  PyErr_Clear();
  return scalar::value_into_pyarrow_scalar(pyarrow.ptr(), value, type, false);
}

PyObject* arrow_scalar_native(PyObject* value, const DataType& dtype, bool) {
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return nullptr;
  const int is_scalar = is_pyarrow_scalar(pyarrow.ptr(), value);
  if (is_scalar < 0) return nullptr;
  // A PyArrow scalar's storage holds any text at all: its value goes through
  // the same checks as every other value, so nothing unchecked crosses. An
  // extension scalar is read through its storage scalar, whose Python form
  // the conversion reads (a `uuid.UUID` it does not).
  nb::object plain = nb::borrow(value);
  if (is_scalar > 0) {
    nb::object extension = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), "ExtensionScalar"));
    if (!extension) return nullptr;
    const int is_extension = PyObject_IsInstance(value, extension.ptr());
    if (is_extension < 0) return nullptr;
    nb::object storage = is_extension > 0 ? nb::steal(PyObject_GetAttrString(value, "value")) : nb::borrow(value);
    if (!storage) return nullptr;
    // A null extension scalar answers None for its storage.
    plain = storage.is_none() ? storage : nb::steal(PyObject_CallMethod(storage.ptr(), "as_py", nullptr));
    if (!plain) return nullptr;
  }
  Scalar converted;
  if (!value_from_python(plain.ptr(), &converted)) return nullptr;
  const Field field(SmallString("value"), dtype, true);
  auto row = tessmar::Serie::from_value(field, std::move(converted));
  if (!row.ok()) return error_to_value_error(row.error());
  auto array = py::serie::serie_into_arrow_array(std::move(*row));
  if (!array.ok()) return error_to_value_error(array.error());
  nb::object out = nb::steal(array_into_pyarrow(*array, &field));
  if (!out) return nullptr;
  return PySequence_GetItem(out.ptr(), 0);
}

namespace {

// The nullability of the field, judged last on the finished scalar.
PyObject* enforce_nullability(PyObject* answer, const Field& field) {
  if (answer == nullptr || field.nullable()) return answer;
  nb::object owned = nb::steal(answer);
  nb::object valid = nb::steal(PyObject_GetAttrString(answer, "is_valid"));
  if (!valid) return nullptr;
  bool is_valid = false;
  if (!host::boolean(valid.ptr(), &is_valid)) return nullptr;
  if (!is_valid) {
    const std::string message = "field " + quoted_form(field.name()) + " is not nullable";
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return nullptr;
  }
  return owned.release().ptr();
}

PyObject* arrow_scalar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("arrow_scalar", {"value", "safe"}, 1, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  bool safe = true;
  if (a[1] != nullptr && !host::argument("safe", [&] { return host::boolean(a[1], &safe); })) return nullptr;
  return read_field(self, [&](const PyField& f) -> PyObject* {
    if (chunked_serie::needs_system_values(f.field.dtype())) {
      return enforce_nullability(arrow_scalar_native(a[0], f.field.dtype(), safe), f.field);
    }
    nb::object arrow_field = nb::steal(to_pyarrow_field(f.field));
    nb::object type = nb::steal(arrow_field ? PyObject_GetAttrString(arrow_field.ptr(), "type") : nullptr);
    if (!type) return nullptr;
    return enforce_nullability(pyarrow_scalar(a[0], type.ptr(), safe), f.field);
  });
}

PyMethodDef g_scalars_methods[] = {
    method_def("arrow_scalar", arrow_scalar,
               "arrow_scalar($self, value, *, safe=True)\n--\n\n"
               "Constructs a `PyArrow` scalar with this field's exact datatype."),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_scalars_family([](PyObject* type) { return add_methods(type, g_scalars_methods); });

}  // namespace
}  // namespace tessmar::py::field
