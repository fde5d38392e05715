// The caller's slot for the first Python failure of a pull loop: a step that
// fails stores the pending exception here and answers the end, and the
// caller raises it once the loop is over.
#pragma once

#include <Python.h>

#include <string>

namespace tessmar::py {

class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }

  /// Takes the exception set on this thread, replacing what was held.
  void store_pending() {
    clear();
    PyErr_Fetch(&type_, &value_, &traceback_);
  }
  bool holds() const { return type_ != nullptr; }
  /// "Type: message" of the held exception, the exception kept; empty when
  /// none is held. Needs the interpreter.
  std::string describe() const {
    if (type_ == nullptr) return {};
    std::string text = PyType_Check(type_) ? reinterpret_cast<PyTypeObject*>(type_)->tp_name : "exception";
    if (value_ != nullptr) {
      PyObject* shown = PyObject_Str(value_);
      Py_ssize_t size = 0;
      const char* utf8 = shown != nullptr ? PyUnicode_AsUTF8AndSize(shown, &size) : nullptr;
      if (utf8 == nullptr) {
        PyErr_Clear();
      } else if (size > 0) {
        text += ": " + std::string(utf8, static_cast<std::size_t>(size));
      }
      Py_XDECREF(shown);
    }
    return text;
  }
  /// Sets the held exception again and empties the slot; answers false.
  bool raise() {
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    return false;
  }

 private:
  void clear() {
    Py_CLEAR(type_);
    Py_CLEAR(value_);
    Py_CLEAR(traceback_);
  }
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

}  // namespace tessmar::py
