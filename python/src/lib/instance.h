// Instances of nanobind-bound classes built by the binding's own constructors.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <new>
#include <utility>

namespace tessmar::py {

/// The type slot of a class's own vectorcall (`Py_tp_vectorcall`, named by
/// the interpreter from 3.14; nanobind reads the number on older ones too).
#if defined(Py_tp_vectorcall)
inline constexpr int kTypeVectorcallSlot = Py_tp_vectorcall;
#else
inline constexpr int kTypeVectorcallSlot = 82;
#endif

/// Allocates an instance of `type` (a bound class or a subclass of it) and
/// constructs its C++ value in place. Null with an exception set on failure.
template <class T, class... A>
PyObject* new_instance(PyTypeObject* type, A&&... args) {
  namespace nb = nanobind;
  nb::object obj = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(type)));
  if (!obj.is_valid()) return nullptr;
  new (nb::inst_ptr<T>(obj)) T(std::forward<A>(args)...);
  nb::inst_mark_ready(obj);
  return obj.release().ptr();
}

/// A class is created once per process. When an earlier exec step (another
/// module object of this extension) created it already, adds that same type
/// object under `name`: 1 when added, 0 when the class is still to be made,
/// -1 with an exception set on failure.
template <class T>
int add_existing_class(PyObject* module, const char* name) {
  nanobind::handle type = nanobind::type<T>();
  if (!type.is_valid()) return 0;
  return PyModule_AddObjectRef(module, name, type.ptr()) == 0 ? 1 : -1;
}

/// Runs a register step that creates nanobind classes, turning what it
/// throws into the pending Python exception; false when it failed.
bool run_register_step(PyObject* module, bool (*body)(PyObject* module));

/// The C++ value of an instance of the bound class `T`, or null when the
/// object is none (nothing is raised).
template <class T>
T* instance_of(PyObject* o) {
  namespace nb = nanobind;
  if (!nb::isinstance<T>(nb::handle(o)) || !nb::inst_ready(nb::handle(o))) return nullptr;
  return nb::inst_ptr<T>(nb::handle(o));
}

/// A constructor in fast-call form; `type` is the class being called.
using Constructor = PyObject* (*)(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames);

/// Calls a fast-call constructor with a tuple and a keyword dict (the
/// `tp_new` path, taken by subclasses).
PyObject* construct_from_tuple(Constructor constructor, PyTypeObject* type, PyObject* args, PyObject* kwargs);

/// A `tp_init` that accepts whatever `tp_new` accepted: construction is whole in `tp_new`.
int init_done(PyObject* self, PyObject* args, PyObject* kwargs);

/// A `tp_new` refusing a call of the class: its objects are only made by
/// the binding (allocated whole, never through `tp_new`), and one made by a
/// call would hold no handle.
PyObject* made_elsewhere(PyTypeObject* type, PyObject* args, PyObject* kwargs);

/// The slots of a class whose objects the binding makes whole: `init_done`,
/// and no call of the class.
inline PyType_Slot g_init_done_slots[] = {{Py_tp_init, reinterpret_cast<void*>(init_done)},
                                          {Py_tp_new, reinterpret_cast<void*>(made_elsewhere)},
                                          {0, nullptr}};

/// Adds the bound class `T` below `Base` under `name`, its objects made whole
/// by the binding (what `IOBase(...)` or a conversion built needs no `__init__`).
template <class T, class Base>
nanobind::handle add_made_class(PyObject* module, const char* name, const char* doc) {
  nanobind::class_<T, Base> cls(nanobind::handle(module), name, doc, nanobind::type_slots(g_init_done_slots));
  return cls;
}

}  // namespace tessmar::py
