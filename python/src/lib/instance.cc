/*
 * Carries calls and failures between CPython's C interface and C++ code: exceptions from
 * registration become pending Python errors, and tuple-and-dict calls are reshaped for fast-call
 * constructors. Classes whose objects are made elsewhere get slots that refuse the call and skip
 * initialization.
 */
#include "lib/instance.h"

#include <exception>
#include <vector>

#include "lib/binding.h"

namespace tessmar::py {

bool run_register_step(PyObject* module, bool (*body)(PyObject* module)) {
  try {
    return body(module);
  } catch (nanobind::python_error& e) {
    // Restoring keeps the original Python exception type; the handler below would turn it into a
    // RuntimeError.
    e.restore();
    return false;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return false;
  }
}

PyObject* construct_from_tuple(Constructor constructor, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // A type slot: nothing may be thrown out of it, so the stack's allocation is guarded.
  return guard([&]() -> PyObject* {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const Py_ssize_t nkw = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
    // Holds borrowed pointers, positionals first, then keyword values in kwnames order: C(1, b=2)
    // gives {1, 2}, nargs 1 and kwnames ("b",).
    std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    PyObject* kwnames = nullptr;
    if (nkw > 0) {
      kwnames = PyTuple_New(nkw);
      if (kwnames == nullptr) return nullptr;
      Py_ssize_t pos = 0, k = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        // The tuple steals this reference, and the dict only lends its key.
        PyTuple_SET_ITEM(kwnames, k, Py_NewRef(key));
        stack[static_cast<std::size_t>(nargs + k)] = value;
        ++k;
      }
    }
    PyObject* out = constructor(type, stack.data(), nargs, kwnames);
    Py_XDECREF(kwnames);
    return out;
  });
}

int init_done(PyObject*, PyObject*, PyObject*) { return 0; }

PyObject* made_elsewhere(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError,
               "cannot create '%s' instances by calling the class: handles make them (IOBase.from_bytes, "
               "IOBase(...), their into_* conversions)",
               type->tp_name);
  return nullptr;
}

}  // namespace tessmar::py
