#include "datatype/convert.h"

#include <arrow/c/abi.h>
#include <nanobind/nanobind.h>

#include "datatype/object.h"
#include "default/schema_limits.h"
#include "lib/binding.h"
#include "lib/c_schema.h"
#include "lib/host.h"
#include "parser/datatype_text.h"
#include "string/string_enum.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {

namespace {

// A type from outside Python's own objects may nest past what the printers,
// comparisons and projections walk safely; refuse it before anyone walks it.
bool within_limits(DataType dtype, DataType* out) {
  if (!within_schema_limits(dtype)) return false;
  *out = std::move(dtype);
  return true;
}

// A copy of an instance's data type under a shared borrow; false (nothing
// raised) when a writer holds it.
bool copy_if_free(PyDataType& object, DataType* out) {
  if (!object.borrow.try_shared()) return false;
  *out = object.dtype;
  object.borrow.release_shared();
  return true;
}

// Reads a schema this side owns; the read releases it on every path.
bool read_schema(ArrowSchema* schema, DataType* out) {
  auto dtype = DataType::from_c_schema(schema);
  if (!dtype.ok()) {
    schema_read_error(dtype.error());
    return false;
  }
  return within_limits(std::move(*dtype), out);
}

}  // namespace

bool within_schema_limits(const DataType& dtype) {
  if (auto status = defaults::check_schema_limits(dtype, "DataType"); !status.ok()) {
    error_to_value_error(status.error());
    return false;
  }
  return true;
}

bool datatype_from_text(std::string_view text, DataType* out) {
  auto parsed = parser::parse_datatype(text);
  if (!parsed.ok()) {
    error_to_value_error(parsed.error());
    return false;
  }
  // The parser bounds the depth of a text, not its width.
  return within_limits(std::move(*parsed), out);
}

bool datatype_from_arrow_object(PyObject* o, DataType* out, const char* argument) {
  ArrowSchema schema{};
  if (!take_arrow_schema(o, "DataType", &schema)) {
    // The bridge's own refusal of an object of neither kind is an argument error.
    if (argument != nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) host::note_processing(argument);
    return false;
  }
  return read_schema(&schema, out);
}

bool datatype_from_hint(PyObject* o, DataType* out) {
  nb::object hints = nb::steal(PyImport_ImportModule("tessmar._hints"));
  if (!hints.is_valid()) return false;
  nb::object function = nb::steal(PyObject_GetAttrString(hints.ptr(), "datatype_from_pyhint"));
  if (!function.is_valid()) return false;
  nb::object answer = nb::steal(PyObject_CallOneArg(function.ptr(), o));
  if (!answer.is_valid()) return false;
  PyDataType* object = datatype_object(answer.ptr());
  if (object == nullptr) return host::not_an_instance(answer.ptr(), "DataType");
  SharedBorrow borrow(object->borrow);
  if (!borrow) return false;
  *out = object->dtype;
  return true;
}

bool datatype_from_python(PyObject* o, DataType* out) {
  if (PyDataType* object = datatype_object(o); object != nullptr && copy_if_free(*object, out)) return true;
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data != nullptr) return datatype_from_text(std::string_view(data, static_cast<std::size_t>(size)), out);
    // Lone surrogates: not text this side can read, so the later rules decide.
    PyErr_Clear();
  }
  if (datatype_from_arrow_object(o, out)) return true;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  PyErr_Clear();
  return datatype_from_hint(o, out);
}

Result<std::vector<std::pair<std::string, ascii::Packed>>> packed_member_codes(const StringEnum& members,
                                                                                const DataType& datatype) {
  std::vector<std::pair<std::string, ascii::Packed>> out;
  std::optional<Error> error;
  auto it = ascii::packed_members(members, datatype, &error);
  std::pair<std::string_view, ascii::Packed> pair;
  while (it.next(&pair)) out.emplace_back(std::string(pair.first), pair.second);
  if (error) return *error;
  return out;
}

PyObject* packed_to_python(ascii::Packed code) {
  const auto high = static_cast<unsigned long long>(code >> 64);
  const auto low = static_cast<unsigned long long>(code);
  if (high == 0) return PyLong_FromUnsignedLongLong(low);
  PyObject* h = PyLong_FromUnsignedLongLong(high);
  PyObject* shift = PyLong_FromLong(64);
  PyObject* l = PyLong_FromUnsignedLongLong(low);
  PyObject* shifted = (h && shift) ? PyNumber_Lshift(h, shift) : nullptr;
  PyObject* out = (shifted && l) ? PyNumber_Or(shifted, l) : nullptr;
  Py_XDECREF(h);
  Py_XDECREF(shift);
  Py_XDECREF(l);
  Py_XDECREF(shifted);
  return out;
}

}  // namespace tessmar::py::datatype
