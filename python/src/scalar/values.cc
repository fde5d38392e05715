#include "scalar/values.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"
#include "lib/host.h"
#include "scalar/binding.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace {

// One conversion: the containers on the current path, so a value that holds
// itself is refused instead of walked forever. The path is at most the depth
// limit long, so a scan of it is cheap.
class Conversion {
 public:
  bool convert(PyObject* object, int depth, Scalar* out);

 private:
  bool enter(PyObject* container) {
    if (std::find(path_.begin(), path_.end(), container) != path_.end()) {
      PyErr_SetString(PyExc_ValueError, "cyclic Python values cannot be serialized");
      return false;
    }
    path_.push_back(container);
    return true;
  }
  void leave() { path_.pop_back(); }

  bool sequence(PyObject* object, int depth, Scalar* out);
  bool set(PyObject* object, int depth, Scalar* out);
  bool mapping(PyObject* object, int depth, Scalar* out);

  std::vector<PyObject*> path_;
};

bool integer(PyObject* object, Scalar* out) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (small == -1 && PyErr_Occurred()) return false;
  if (overflow == 0) {
    *out = Scalar::i64(small);
    return true;
  }
  if (overflow > 0) {
    const unsigned long long wide = PyLong_AsUnsignedLongLong(object);
    if (!(wide == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      *out = Scalar::u64(wide);
      return true;
    }
    PyErr_Clear();
  }
  __int128 signed_value = 0;
  if (host::i128(object, &signed_value)) {
    *out = Scalar::i128(signed_value);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  PyErr_Clear();
  unsigned __int128 unsigned_value = 0;
  if (overflow > 0 && host::u128(object, &unsigned_value)) {
    *out = Scalar::u128(unsigned_value);
    return true;
  }
  if (overflow > 0) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  }
  // Wider than any integer kind: its decimal text keeps every digit.
  nb::object text = nb::steal(PyObject_Str(object));
  std::string_view view;
  if (!text.is_valid() || !host::text(text.ptr(), &view)) return false;
  *out = Scalar::utf8(view);
  return true;
}

bool text(PyObject* object, Scalar* out) {
  std::string_view view;
  if (!host::text(object, &view)) return false;
  *out = Scalar::utf8(view);
  return true;
}

Scalar real(double value) {
  if (std::isnan(value)) value = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  return Scalar::f64(value);
}

Scalar bytes_value(PyObject* bytes) {
  return Scalar::bytes_of(ScalarKind::Binary,
                          std::string_view(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))));
}

// A memoryview answers its bytes through `tobytes`, which also reads strided views.
bool bytes_from_memoryview(PyObject* object, Scalar* out) {
  nb::object bytes = nb::steal(PyObject_CallMethod(object, "tobytes", nullptr));
  if (!bytes.is_valid()) return false;
  if (!PyBytes_Check(bytes.ptr())) {
    PyErr_SetString(PyExc_TypeError, "memoryview.tobytes() must return bytes");
    return false;
  }
  *out = bytes_value(bytes.ptr());
  return true;
}

bool unsupported(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  nb::object module = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module.is_valid()) return false;
  nb::object name = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
  if (!name.is_valid()) return false;
  std::string_view module_text;
  std::string_view name_text;
  if (!host::text(module.ptr(), &module_text) || !host::text(name.ptr(), &name_text)) return false;
  const std::string message = "unsupported value type " + std::string(module_text) + "." + std::string(name_text) +
                              "; use a dataclass, mapping, or supported scalar";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

bool Conversion::convert(PyObject* object, int depth, Scalar* out) {
  if (depth >= kValueDepthLimit) {
    PyErr_Format(PyExc_ValueError, "Python value exceeds the %d-level codec limit", kValueDepthLimit);
    return false;
  }
  if (object == Py_None) {
    *out = Scalar();
    return true;
  }
  if (PyBool_Check(object)) {
    *out = Scalar::boolean(object == Py_True);
    return true;
  }
  if (PyLong_Check(object)) return integer(object, out);
  if (PyFloat_Check(object)) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = real(value);
    return true;
  }
  if (PyUnicode_Check(object)) return text(object, out);
  if (PyBytes_Check(object)) {
    *out = bytes_value(object);
    return true;
  }
  if (PyByteArray_Check(object)) {
    *out = Scalar::bytes_of(ScalarKind::Binary, std::string_view(PyByteArray_AS_STRING(object),
                                                                 static_cast<std::size_t>(PyByteArray_GET_SIZE(object))));
    return true;
  }
  if (PyMemoryView_Check(object)) return bytes_from_memoryview(object, out);
  if (PyList_Check(object) || PyTuple_Check(object)) return sequence(object, depth, out);
  if (PyDict_Check(object)) return mapping(object, depth, out);
  if (PyAnySet_Check(object)) return set(object, depth, out);
  if (const Scalar* value = scalar::scalar_of(object)) {
    *out = *value;
    return true;
  }
  return unsupported(object);
}

bool Conversion::sequence(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  const bool is_list = PyList_Check(object);
  // A list may shrink while its items convert; the walk stops at its length then.
  const Py_ssize_t start_size = is_list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object);
  ScalarList items;
  items.reserve(static_cast<std::size_t>(start_size));
  for (Py_ssize_t i = 0; i < start_size; ++i) {
    if (is_list && i >= PyList_GET_SIZE(object)) break;
    nb::object item = nb::borrow(is_list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i));
    Scalar value;
    if (!convert(item.ptr(), depth + 1, &value)) {
      leave();
      return false;
    }
    items.push_back(std::move(value));
  }
  leave();
  // A `Scalar` among the items may already nest deep: the checked builder
  // bounds the whole value.
  auto serie = Scalar::serie_of_items(std::move(items));
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

// A set has no order of its own: its items go in ascending scalar order.
bool Conversion::set(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  nb::object iterator = nb::steal(PyObject_GetIter(object));
  ScalarList items;
  bool ok = iterator.is_valid();
  while (ok) {
    nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
    if (!item.is_valid()) {
      ok = PyErr_Occurred() == nullptr;
      break;
    }
    Scalar value;
    ok = convert(item.ptr(), depth + 1, &value);
    if (ok) items.push_back(std::move(value));
  }
  leave();
  if (!ok) return false;
  std::sort(items.begin(), items.end(), [](const Scalar& a, const Scalar& b) { return Scalar::compare(a, b) < 0; });
  auto serie = Scalar::serie_of_items(std::move(items));
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

bool Conversion::mapping(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  const Py_ssize_t start_size = PyDict_GET_SIZE(object);
  ScalarPairs pairs;
  pairs.reserve(static_cast<std::size_t>(start_size));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  bool ok = true;
  while (true) {
    if (PyDict_GET_SIZE(object) != start_size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      ok = false;
      break;
    }
    if (!PyDict_Next(object, &position, &key, &value)) break;
    if (static_cast<Py_ssize_t>(pairs.size()) >= start_size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      ok = false;
      break;
    }
    // Held while they convert: a conversion may run code that edits the dict.
    nb::object held_key = nb::borrow(key);
    nb::object held_value = nb::borrow(value);
    Scalar k;
    Scalar v;
    if (!convert(held_key.ptr(), depth + 1, &k) || !convert(held_value.ptr(), depth + 1, &v)) {
      ok = false;
      break;
    }
    pairs.emplace_back(std::move(k), std::move(v));
  }
  leave();
  if (!ok) return false;
  auto map = Scalar::map_from_pairs(std::move(pairs));
  if (!map.ok()) return error_to_value_error(map.error()) != nullptr;
  if (auto bounded = map->check_depth(); !bounded.ok()) return error_to_value_error(bounded.error()) != nullptr;
  *out = std::move(*map);
  return true;
}

}  // namespace

bool value_from_python(PyObject* object, Scalar* out) {
  Conversion conversion;
  return conversion.convert(object, 0, out);
}

}  // namespace tessmar::py
