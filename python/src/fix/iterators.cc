#include "fix/iterators.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <memory>

#include "field/object.h"
#include "fix/registry.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/instance.h"
#include "scalar/binding.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixRegistry;

struct PyFieldIterator {
  explicit PyFieldIterator(std::shared_ptr<const FixRegistry> held) : registry(std::move(held)) {}
  // The share keeps the registry from changing while the walk lives.
  std::shared_ptr<const FixRegistry> registry;
  bool started = false;
  bool finished = false;
  std::uint32_t cursor = 0;
  std::size_t answered = 0;
  BorrowFlag borrow;
};

// The copies a walk reads: later writes to the message never reach them.
struct PyMsgIterator {
  PyMsgIterator(Field held_root, Scalar held_row) : root(std::move(held_root)), row(std::move(held_row)) {}
  Field root;
  Scalar row;
  std::size_t answered = 0;
  BorrowFlag borrow;

  std::size_t children() const {
    return root.kind() == DataTypeTag::Struct ? root.dtype().children().size() : 0;
  }
};

PyTypeObject* g_field_iterator_type = nullptr;
PyTypeObject* g_msg_iterator_type = nullptr;

template <class T>
T& iterator_self(PyObject* self) {
  return *nb::inst_ptr<T>(nb::handle(self));
}

PyObject* iterator_self_ref(PyObject* self) { return Py_NewRef(self); }

PyObject* field_iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyFieldIterator& it = iterator_self<PyFieldIterator>(self);
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    if (it.finished) return nullptr;
    const tessmar::Field* found = it.registry->field_iterator_next(it.started, it.cursor);
    if (found == nullptr) {
      it.finished = true;
      return nullptr;
    }
    // A definition whose tag does not read ends the walk after it.
    if (const auto tagged = tessmar::fix::field_tag(*found); tagged.ok()) {
      it.cursor = tagged->second;
      it.started = true;
    } else {
      it.finished = true;
    }
    ++it.answered;
    return field::new_field(*found);
  });
}

PyObject* field_iterator_hint(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    PyFieldIterator& it = iterator_self<PyFieldIterator>(self);
    SharedBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    const std::size_t held = it.registry->field_order.size();
    return PyLong_FromSize_t(it.finished || it.answered >= held ? 0 : held - it.answered);
  });
}

PyObject* msg_iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyMsgIterator& it = iterator_self<PyMsgIterator>(self);
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    const ScalarList* values = it.row.items();
    const std::size_t count = std::min(it.children(), values == nullptr ? 0 : values->size());
    if (it.answered >= count) return nullptr;
    nb::object key = nb::steal(to_str(it.root.dtype().children()[it.answered].name()));
    nb::object scalar = nb::steal(scalar::scalar_object((*values)[it.answered]));
    if (!key.is_valid() || !scalar.is_valid()) return nullptr;
    ++it.answered;
    return PyTuple_Pack(2, key.ptr(), scalar.ptr());
  });
}

PyObject* msg_iterator_hint(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    PyMsgIterator& it = iterator_self<PyMsgIterator>(self);
    SharedBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    const std::size_t children = it.children();
    return PyLong_FromSize_t(it.answered >= children ? 0 : children - it.answered);
  });
}

PyMethodDef g_field_iterator_methods[] = {
    {"__length_hint__", field_iterator_hint, METH_NOARGS, "The number of definitions left to walk."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef g_msg_iterator_methods[] = {
    {"__length_hint__", msg_iterator_hint, METH_NOARGS, "The number of pairs left."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_field_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(iterator_self_ref)},
    {Py_tp_iternext, reinterpret_cast<void*>(field_iterator_next)},
    {0, nullptr},
};
PyType_Slot g_msg_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(iterator_self_ref)},
    {Py_tp_iternext, reinterpret_cast<void*>(msg_iterator_next)},
    {0, nullptr},
};

}  // namespace

PyObject* new_field_iterator(PyObject* registry) {
  return guard([&]() -> PyObject* {
    PyFixRegistry& object = registry_self(registry);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    return new_instance<PyFieldIterator>(g_field_iterator_type,
                                         std::shared_ptr<const FixRegistry>(object.registry));
  });
}

PyObject* new_message_iterator(Field root, Scalar row) {
  return new_instance<PyMsgIterator>(g_msg_iterator_type, std::move(root), std::move(row));
}

bool register_field_iterator(PyObject* module) {
  if (int added = add_existing_class<PyFieldIterator>(module, "FixFieldIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyFieldIterator> fields(nb::handle(module), "FixFieldIterator", nb::type_slots(g_field_iterator_slots),
                                       nb::is_final(),
                                       "The scalar definitions of a registry in ascending identifier order.");
    g_field_iterator_type = reinterpret_cast<PyTypeObject*>(fields.ptr());
    return add_methods(fields.ptr(), g_field_iterator_methods) && set_unhashable(fields.ptr());
  });
}

bool register_message_iterator(PyObject* module) {
  if (int added = add_existing_class<PyMsgIterator>(module, "FixMsgIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyMsgIterator> pairs(nb::handle(module), "FixMsgIterator", nb::type_slots(g_msg_iterator_slots),
                                    nb::is_final(), "The (name, value) pairs of a message's root, in declared order.");
    g_msg_iterator_type = reinterpret_cast<PyTypeObject*>(pairs.ptr());
    return add_methods(pairs.ptr(), g_msg_iterator_methods) && set_unhashable(pairs.ptr());
  });
}

}  // namespace tessmar::py::fix
