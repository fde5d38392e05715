#include "lib/args.h"

#include <cstring>
#include <string>

namespace tessmar::py {
namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The int form of an argument (a new reference), or null with an exception
// set. Only an object without an int form is the argument's fault; what its
// own conversion raised is passed on.
PyObject* index_of(PyObject* o, const char* name) {
  PyObject* index = PyNumber_Index(o);
  if (index == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    argument_error(name, "'" + std::string(Py_TYPE(o)->tp_name) + "' object cannot be interpreted as an integer");
  }
  return index;
}

}  // namespace

bool Params::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** out) const {
  const std::size_t n = names_.size();
  const auto given = static_cast<std::size_t>(nargs);
  // One pass that copies and clears: a separate clearing loop becomes a
  // `rep stos`, whose start-up cost is most of a short call's argument work.
  for (std::size_t i = 0; i < n; ++i) out[i] = i < given ? args[i] : nullptr;
  if (given > positional_) {
    std::string msg = std::string(function_) + "() takes " +
                      (required_ < positional_ ? "from " + std::to_string(std::min(required_, positional_)) + " to " +
                                                     std::to_string(positional_)
                                               : std::to_string(positional_)) +
                      (positional_ == 1 && required_ >= positional_ ? " positional argument but "
                                                                    : " positional arguments but ") +
                      std::to_string(given) + (given == 1 ? " was given" : " were given");
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* key_text = PyUnicode_AsUTF8(key);
      if (key_text == nullptr) return false;
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (std::strcmp(names_[i], key_text) == 0) {
          index = i;
          break;
        }
      }
      if (index == n) {
        PyObject* repr = PyObject_Repr(key);
        std::string msg = std::string(function_) + "() got an unexpected keyword argument " +
                          (repr ? PyUnicode_AsUTF8(repr) : key_text);
        Py_XDECREF(repr);
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
      }
      if (out[index] != nullptr) {
        std::string msg = std::string(function_) + "() got multiple values for argument '" +
                          names_[index] + "'";
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
      }
      out[index] = args[nargs + k];
    }
  }
  bool complete = true;
  for (std::size_t i = 0; i < required_ && i < n; ++i) complete &= out[i] != nullptr;
  if (!complete) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < required_ && i < n; ++i) {
      if (out[i] == nullptr) missing.push_back(names_[i]);
    }
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) list += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
      list += "'" + std::string(missing[i]) + "'";
    }
    const bool keyword_only = required_ > positional_;
    std::string msg = std::string(function_) + "() missing " +
                      plural(missing.size(), keyword_only ? "required keyword argument"
                                                          : "required positional argument",
                             keyword_only ? "required keyword arguments"
                                          : "required positional arguments") +
                      ": " + list;
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  return true;
}

bool argument_error(const char* name, std::string_view message) {
  std::string msg = "argument '" + std::string(name) + "': " + std::string(message);
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  return false;
}

bool int_too_big(const char* name) {
  const std::string msg = "argument '" + std::string(name) + "': int too big to convert";
  PyErr_SetString(PyExc_OverflowError, msg.c_str());
  return false;
}

std::string cannot_convert(PyObject* object, std::string_view target) {
  return "'" + std::string(Py_TYPE(object)->tp_name) + "' object cannot be converted to '" +
         std::string(target) + "'";
}

bool arg_bytes(PyObject* o, const char* name, std::string_view* out) {
  if (!PyBytes_Check(o)) return argument_error(name, cannot_convert(o, "PyBytes"));
  *out = std::string_view(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
  return true;
}

bool arg_str(PyObject* o, const char* name, std::string_view* out) {
  if (!PyUnicode_Check(o)) return argument_error(name, cannot_convert(o, "PyString"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (data == nullptr) {
    // Lone surrogates have no UTF-8 form: report it against the argument.
    // Any other failure (lack of memory) stays as raised.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    return argument_error(name, "the text holds a lone surrogate and has no UTF-8 form");
  }
  *out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool arg_bool(PyObject* o, const char* name, bool* out) {
  if (!PyBool_Check(o)) return argument_error(name, cannot_convert(o, "PyBool"));
  *out = (o == Py_True);
  return true;
}

bool arg_u64(PyObject* o, const char* name, std::uint64_t* out) {
  PyObject* index = index_of(o, name);
  if (index == nullptr) return false;
  if (_PyLong_Sign(index) < 0) {
    Py_DECREF(index);
    std::string msg = "argument '" + std::string(name) + "': can't convert negative int to unsigned";
    PyErr_SetString(PyExc_OverflowError, msg.c_str());
    return false;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return int_too_big(name);
  }
  *out = v;
  return true;
}

bool arg_i64(PyObject* o, const char* name, std::int64_t* out) {
  PyObject* index = index_of(o, name);
  if (index == nullptr) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0) return int_too_big(name);
  if (v == -1 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

bool arg_f64(PyObject* o, const char* name, double* out) {
  if (!PyFloat_Check(o) && !PyLong_Check(o)) return argument_error(name, cannot_convert(o, "PyFloat"));
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

PyObject* to_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_bytes(std::string_view data) {
  return PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
}

}  // namespace tessmar::py
