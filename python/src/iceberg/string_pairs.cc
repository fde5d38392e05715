#include "iceberg/string_pairs.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

bool text_of(PyObject* item, std::string* out) {
  if (!PyUnicode_Check(item)) {
    PyErr_Format(PyExc_TypeError, "expected a str, got %s", Py_TYPE(item)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(item, &size);
  if (text == nullptr) return false;
  out->assign(text, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

bool string_pairs_from_object(PyObject* object, std::vector<std::pair<std::string, std::string>>* out) {
  nb::object source;
  const int has_items = PyObject_HasAttrString(object, "items");
  if (has_items) {
    nb::object method = nb::steal(PyObject_GetAttrString(object, "items"));
    if (!method.is_valid()) return false;
    source = nb::steal(PyObject_CallNoArgs(method.ptr()));
    if (!source.is_valid()) return false;
  } else {
    source = nb::borrow(object);
  }
  nb::object iterator = nb::steal(PyObject_GetIter(source.ptr()));
  if (!iterator.is_valid()) return false;
  std::vector<std::pair<std::string, std::string>> pairs;
  while (PyObject* raw = PyIter_Next(iterator.ptr())) {
    nb::object item = nb::steal(raw);
    if (!PyTuple_Check(item.ptr())) {
      PyErr_Format(PyExc_TypeError, "expected a tuple of two str, got %s", Py_TYPE(item.ptr())->tp_name);
      return false;
    }
    if (PyTuple_GET_SIZE(item.ptr()) != 2) {
      PyErr_Format(PyExc_TypeError, "expected a tuple of two str, got a tuple of %zd items",
                   PyTuple_GET_SIZE(item.ptr()));
      return false;
    }
    std::pair<std::string, std::string> pair;
    if (!text_of(PyTuple_GET_ITEM(item.ptr(), 0), &pair.first) ||
        !text_of(PyTuple_GET_ITEM(item.ptr(), 1), &pair.second)) {
      return false;
    }
    pairs.push_back(std::move(pair));
  }
  if (PyErr_Occurred()) return false;
  *out = std::move(pairs);
  return true;
}

}  // namespace tessmar::py::iceberg
