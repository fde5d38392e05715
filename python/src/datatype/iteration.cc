// `DataType` as a container of its direct children, and the iterator class
// that walks a snapshot of them.
#include <nanobind/nanobind.h>

#include "datatype/children.h"
#include "expression/field_path.h"
#include "field/children.h"
#include "field/object.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {
namespace {

// The iterator owns its copy of the data type (children shared), so the
// object it came from may change while it runs.
struct PyDataTypeIterator {
  // Moves the copy it is handed into the iterator; `owner_frozen` comes along because it is passed
  // on with each child Field handed out.
  PyDataTypeIterator(DataType d, bool frozen) : dtype(std::move(d)), owner_frozen(frozen) {}
  DataType dtype;
  std::size_t position = 0;
  bool owner_frozen;
  BorrowFlag borrow;
};

// Null until `register_datatype_iterator` has built the class; `new_datatype_iterator` tests for
// that before it makes an instance.
PyTypeObject* g_datatype_iterator_type = nullptr;

// Reads the storage without a type check, so `self` has to be an instance of the iterator class.
// The callers here are that class's own slots and method, whose receiver Python has already
// checked.
PyDataTypeIterator& datatype_iterator_of(PyObject* self) { return *nb::inst_ptr<PyDataTypeIterator>(nb::handle(self)); }

PyObject* datatype_iterator_iter(PyObject* self) { return Py_NewRef(self); }

// Null with no exception set is how this slot reports the end of the iteration, while null with an
// exception set is a failure.
PyObject* datatype_iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyDataTypeIterator& it = datatype_iterator_of(self);
    // Exclusive, because the call moves `position`; two overlapping calls could otherwise return
    // the same child twice.
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    // At the end the position stays put, so every later call ends again.
    if (it.position >= it.dtype.child_count()) return nullptr;
    // With two children, the calls read positions 0 and 1, and `position` then rests at 2. It
    // moves before the Python object is built, so if `new_field` fails the next call goes on with
    // the following child instead of repeating this one.
    Field child = it.dtype.child_at(it.position);
    ++it.position;
    return field::new_field(std::move(child), it.owner_frozen);
  });
}

PyObject* length_hint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__length_hint__", {}, 0);
    // The method takes no parameters, but a C++ array cannot have length zero, so `parse` gets a
    // one-element array that is not read afterwards.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyDataTypeIterator& it = datatype_iterator_of(self);
    SharedBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    const std::size_t count = it.dtype.child_count();
    // With three children and `position` 1 the answer is 2; at `position` 3 it is 0. The
    // comparison keeps the unsigned subtraction from wrapping around.
    return PyLong_FromSize_t(it.position < count ? count - it.position : 0);
  });
}

PyMethodDef g_datatype_iterator_methods[] = {
    method_def("__length_hint__", length_hint,
               "__length_hint__($self)\n--\n\nThe number of children not yet returned."),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_datatype_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(datatype_iterator_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(datatype_iterator_next)},
    {0, nullptr},
};

// The storage of the slot's receiver; a `TypeError` for an object not yet built.
PyDataType* iteration_receiver(PyObject* self) {
  PyDataType* object = datatype_object(self);
  if (object == nullptr) PyErr_SetString(PyExc_TypeError, "expected a DataType");
  return object;
}

}  // namespace

// `dtype` is taken by value, so a caller passing an lvalue keeps its own object and the iterator
// gets a separate one.
PyObject* new_datatype_iterator(DataType dtype, bool owner_frozen) {
  if (g_datatype_iterator_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the PyDataTypeIterator class is not registered");
    return nullptr;
  }
  return new_instance<PyDataTypeIterator>(g_datatype_iterator_type, std::move(dtype), owner_frozen);
}

// Python reads a negative length as a failure, so -1 goes with a set exception and is not a count.
Py_ssize_t datatype_length(PyObject* self) {
  PyDataType* object = iteration_receiver(self);
  if (object == nullptr) return -1;
  SharedBorrow borrow(object->borrow);
  if (!borrow) return -1;
  return static_cast<Py_ssize_t>(object->dtype.child_count());
}

// The shared borrow covers both the lookup and the building of the child object, so the data type
// cannot be rewritten between the two. The child object also receives the container's
// `owner_frozen` mark.
PyObject* datatype_subscript(PyObject* self, PyObject* key) {
  return guard([&]() -> PyObject* {
    PyDataType* object = iteration_receiver(self);
    if (object == nullptr) return nullptr;
    SharedBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    return field::child_object(field::child_by_key(object->dtype, key), object->marks.owner_frozen);
  });
}

// `guard` works on object pointers while this slot answers with an int, so the lambda returns None
// for success and null for failure, and the tail turns these into 0 and -1.
int datatype_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
  PyObject* done = guard([&]() -> PyObject* {
    PyDataType* object = iteration_receiver(self);
    if (object == nullptr) return nullptr;
    ExclusiveBorrow borrow(object->borrow);
    // The marks are tested before the value or the key is looked at, so a refused container
    // reports its own `TypeError` even when the arguments are bad too. The exclusive borrow then
    // lasts until the change is done.
    if (!borrow || !check_mutable(*object)) return nullptr;
    std::optional<Field> child;
    // The value is converted before the key, so a bad value is reported first.
    if (value != nullptr && !(child = field::extract_field(value))) return nullptr;
    // Holds either a position or a path text; whether `position` is set picks the function called
    // below.
    structure::ChildKey selector;
    if (!structure::child_index_from_python(key, &selector)) return nullptr;
    // A missing position is reported with the key as given (True stays True), not the position read from it.
    if (selector.position && !structure::normalise_position(*selector.position, object->dtype.child_count())) {
      PyErr_SetObject(PyExc_IndexError, key);
      return nullptr;
    }
    bool ok = false;
    // An empty `child` means that Python passed a null `value`, which is how `del dtype[key]`
    // arrives. Both removal functions return an optional, of which just its presence counts here.
    if (child) {
      ok = selector.position ? set_child_at(*object, *selector.position, std::move(*child))
                             : set_child_by_path(*object, selector.text, std::move(*child));
    } else {
      ok = (selector.position ? remove_child_at(*object, *selector.position)
                              : remove_child_by_path(*object, key, selector.text))
               .has_value();
    }
    return ok ? Py_NewRef(Py_None) : nullptr;
  });
  // The success value is a new reference to None, which has to be released here because the slot
  // hands back a plain int.
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// Uses the same bridge as assignment: the Python bool or null from the lambda becomes 1, 0 or -1.
int datatype_contains(PyObject* self, PyObject* value) {
  PyObject* answer = guard([&]() -> PyObject* {
    PyDataType* object = iteration_receiver(self);
    if (object == nullptr) return nullptr;
    SharedBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    return PyBool_FromLong(structure::holds_child(object->dtype, value));
  });
  if (answer == nullptr) return -1;
  const int truth = answer == Py_True;
  Py_DECREF(answer);
  return truth;
}

PyObject* datatype_iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyDataType* object = iteration_receiver(self);
    if (object == nullptr) return nullptr;
    SharedBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    // Passing `object->dtype` copies it while the shared borrow is held. The borrow ends when this
    // call returns, so a loop body may delete children of the object and the loop still visits the
    // ones it had at the start.
    return new_datatype_iterator(object->dtype, object->marks.owner_frozen);
  });
}

}  // namespace tessmar::py::datatype

namespace tessmar::py {

bool register_datatype_iterator(PyObject* module) {
  using datatype::PyDataTypeIterator;
  // Zero means that there is no class yet and the step below must build it; a positive answer
  // means that the existing class was added to this module, a negative one that this failed.
  if (int added = add_existing_class<PyDataTypeIterator>(module, "PyDataTypeIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyDataTypeIterator> cls(nb::handle(module), "PyDataTypeIterator",
                                       nb::type_slots(datatype::g_datatype_iterator_slots), nb::is_final(),
                                       "Iterator over a datatype's direct child fields.");
    // Stored so that `new_datatype_iterator` can create instances from C++ once registration has
    // run.
    datatype::g_datatype_iterator_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), datatype::g_datatype_iterator_methods) && set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py
