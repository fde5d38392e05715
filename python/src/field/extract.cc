// The conversion of the objects that stand for a field.
#include <arrow/c/abi.h>
#include <nanobind/nanobind.h>

#include "default/schema_limits.h"
#include "field/object.h"
#include "lib/c_schema.h"
#include "lib/host.h"
#include "parser/field_text.h"

namespace nb = nanobind;

namespace tessmar::py::field {
namespace {

constexpr const char* kUnaccepted = "expected a tessmar.Field, dataclass, field string, or PyArrow Field";

// A field read from outside Python's own objects may nest past what later
// walks handle safely; refuse it before anyone walks it.
std::optional<Field> within_limits(Result<Field> field) {
  // Expects a result straight from a parser or importer. Either failure leaves a Python exception
  // set and returns nullopt, so callers can pass the result on unchanged.
  if (!field.ok()) {
    error_to_value_error(field.error());
    return std::nullopt;
  }
  if (auto status = defaults::check_schema_limits(field->dtype(), "Field"); !status.ok()) {
    error_to_value_error(status.error());
    return std::nullopt;
  }
  return std::move(*field);
}

// 1 when `object` is a dataclass or an instance of one, 0 when not, -1 with an exception set.
int is_dataclass(PyObject* object) {
  nb::object dataclasses = nb::steal(PyImport_ImportModule("dataclasses"));
  if (!dataclasses.is_valid()) return -1;
  nb::object answer = nb::steal(PyObject_CallMethod(dataclasses.ptr(), "is_dataclass", "O", object));
  if (!answer.is_valid()) return -1;
  // The truth test can itself fail with -1, which fits the three-way answer described above.
  return PyObject_IsTrue(answer.ptr());
}

std::optional<Field> from_dataclass(PyObject* object) {
  nb::object classes = nb::steal(PyImport_ImportModule("tessmar._classes"));
  if (!classes.is_valid()) return std::nullopt;
  nb::object answer = nb::steal(PyObject_CallMethod(classes.ptr(), "field", "O", object));
  if (!answer.is_valid()) return std::nullopt;
  // The helper's answer must be a real `Field`. It is copied out here, before `answer` releases
  // its reference.
  return field_from_python(answer.ptr());
}

}  // namespace

std::optional<Field> field_from_text(std::string_view text) { return within_limits(parser::parse_field(text)); }

// Always returns false. A pending TypeError is replaced by the general message, but any other
// exception, such as a MemoryError, is kept so that its cause is not hidden.
bool field_type_error() {
  if (PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
  }
  PyErr_SetString(PyExc_TypeError, kUnaccepted);
  return false;
}

std::optional<Field> field_from_python(PyObject* object) {
  PyField* field = field_object(object);
  if (field == nullptr) {
    host::not_an_instance(object, "Field");
    return std::nullopt;
  }
  // The borrow is held until the copy in the return statement is made, so no edit can overlap it.
  // A refused borrow gives nullopt.
  SharedBorrow borrow(field->borrow);
  if (!borrow) return std::nullopt;
  return field->field;
}

std::optional<Field> extract_field(PyObject* object) {
  // The order decides how an object is read: a `Field` is copied, text is parsed, and a dataclass
  // is converted before any schema export is tried.
  if (field_object(object) != nullptr) return field_from_python(object);
  if (PyUnicode_Check(object)) {
    std::string_view text;
    if (!host::text(object, &text)) return std::nullopt;
    return field_from_text(text);
  }
  const int dataclass = is_dataclass(object);
  if (dataclass < 0) return std::nullopt;
  if (dataclass > 0) return from_dataclass(object);
  ArrowSchema schema{};
  // Zero and negative results share this branch, and `field_type_error` then decides which
  // exception the caller sees.
  if (take_exported_schema(object, &schema) <= 0) {
    field_type_error();
    return std::nullopt;
  }
  auto field = Field::from_c_schema(&schema);
  if (!field.ok()) {
    schema_read_error(field.error());
    return std::nullopt;
  }
  return within_limits(std::move(field));
}

}  // namespace tessmar::py::field
