/*
 * Converts Python mappings and iterables of 2-tuples into ordered pairs of C++ strings. Both entry
 * points read an object through `items()` when it has one and otherwise iterate the object itself,
 * then check and convert one tuple at a time. They differ in strictness and in what a failure
 * leaves behind: plain pairs need two `str` and reach the caller all together, while filter values
 * are spelled as text and appended as they are read.
 */
#include "iceberg/string_pairs.h"

#include <nanobind/nanobind.h>

#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

// Copies the UTF-8 text into `out`. The explicit size keeps embedded NUL characters, and a `str`
// that has no UTF-8 form, such as a lone surrogate, fails with the encoder's exception.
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

// Pairs gather in a local vector that is moved out at the end, so a failure leaves `out` as it
// was. Order and repeated keys are kept: `[("a", "1"), ("a", "2")]` gives two pairs.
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
  // `PyIter_Next` returns null both at the end and on an error, so only the pending exception
  // tells a finished iteration from a broken one.
  if (PyErr_Occurred()) return false;
  *out = std::move(pairs);
  return true;
}

namespace {

// The text a filter value compares as: strings as they are, None the null
// test, booleans in lower case, dates and times in ISO form, anything else
// as `str()` spells it.
bool filter_value_text(PyObject* value, std::string* out) {
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!host::text(value, &text)) return false;
    out->assign(text);
    return true;
  }
  if (value == Py_None) return out->assign("null"), true;
  // This test has to come before the number branch: a Python bool is also an int, and `str(True)`
  // would spell "True" instead of "true".
  if (PyBool_Check(value)) return out->assign(value == Py_True ? "true" : "false"), true;
  nb::object spelled;
  // A datetime differs between the two spellings: `isoformat()` gives "2024-01-05T10:00:00" where
  // `str()` puts a space in place of the T. Ints and floats skip the attribute lookup and go
  // straight to `str()`.
  if (!PyLong_Check(value) && !PyFloat_Check(value) && PyObject_HasAttrString(value, "isoformat")) {
    spelled = nb::steal(PyObject_CallMethod(value, "isoformat", nullptr));
  } else {
    spelled = nb::steal(PyObject_Str(value));
  }
  std::string_view text;
  if (!spelled.is_valid() || !PyUnicode_Check(spelled.ptr()) || !host::text(spelled.ptr(), &text)) {
    // An `isoformat` method may return something other than a `str` without raising. The TypeError
    // covers that case, and an exception already pending is kept.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a filter value must spell itself as a str");
    return false;
  }
  out->assign(text);
  return true;
}

// `at` is the zero-based position of the item and serves the error messages alone, so a bad second
// item is reported as `filters[1]`.
bool filter_pair(PyObject* item, Py_ssize_t at, FilterPairs* out) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
    PyErr_Format(PyExc_TypeError, "filters[%zd] must be a (column, value) tuple, not %s", at, Py_TYPE(item)->tp_name);
    return false;
  }
  PyObject* column = PyTuple_GET_ITEM(item, 0);
  if (!PyUnicode_Check(column)) {
    PyErr_Format(PyExc_TypeError, "filters[%zd]: a column name must be a str, not %s", at, Py_TYPE(column)->tp_name);
    return false;
  }
  std::string_view name;
  std::string value;
  if (!host::text(column, &name) || !filter_value_text(PyTuple_GET_ITEM(item, 1), &value)) return false;
  out->emplace_back(std::string(name), std::move(value));
  return true;
}

}  // namespace

// Pairs are appended to `out` directly: if the third item fails, the first two are already in it,
// so a caller must discard `out` on false.
bool filters_from_object(PyObject* object, FilterPairs* out) {
  if (object == nullptr || object == Py_None) return true;
  // Text and bytes are iterable too, so without this check they would fail later with a message
  // about their first character, or pass as no filter when empty.
  if (PyUnicode_Check(object) || PyBytes_Check(object)) {
    PyErr_Format(PyExc_TypeError, "filters must be a mapping or an iterable of (column, value) tuples, not %s",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  nb::object source;
  if (PyObject_HasAttrString(object, "items")) {
    source = nb::steal(PyObject_CallMethod(object, "items", nullptr));
    if (!source.is_valid()) return false;
  } else {
    source = nb::borrow(object);
  }
  nb::object iterator = nb::steal(PyObject_GetIter(source.ptr()));
  if (!iterator.is_valid()) {
    // The error from the failed iterator lookup is dropped in favour of one that names the
    // accepted forms of the argument.
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "filters must be a mapping or an iterable of (column, value) tuples, not %s",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Py_ssize_t at = 0;
  // The loop condition tests the pointer, not Python truthiness, so an empty tuple still reaches
  // `filter_pair` and is refused there.
  while (nb::object item = nb::steal(PyIter_Next(iterator.ptr()))) {
    if (!filter_pair(item.ptr(), at++, out)) return false;
  }
  return !PyErr_Occurred();
}

}  // namespace tessmar::py::iceberg
