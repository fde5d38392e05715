#include "scalar/binding.h"
#include "scalar/values.h"
#include "scalar/from_python.h"

#include <nanobind/nanobind.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib/binding.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "datatype/datatype_id.h"
#include "int256/int256.h"
#include "variant/variant.h"
#include "xxhash/scalar.h"
#include "xxhash/xxhash.h"
#include "lib/recursion.h"
#include "valuestream/value_stream.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace {

// The storage of one instance: the value, and its hash once asked for
// (values never change, so the walk runs at most once per instance).
struct PyScalar {
  PyScalar(Scalar held, Py_hash_t held_hash) noexcept : value(std::move(held)), hash(held_hash) {}
  explicit PyScalar(const Scalar& held) noexcept : value(held) {}
  Scalar value;
  Py_hash_t hash = -1;
};

PyTypeObject* g_scalar_type = nullptr;

// Every instance holds its value inside the object (nanobind's internal
// storage), at one distance from the object's start for the class and its
// subclasses alike: the hot slots add it instead of asking nanobind each time.
std::ptrdiff_t g_value_offset = -1;

PyScalar& self_of(PyObject* self) {
  if (g_value_offset >= 0) return *reinterpret_cast<PyScalar*>(reinterpret_cast<char*>(self) + g_value_offset);
  return *nb::inst_ptr<PyScalar>(self);
}

PyObject* new_scalar(PyTypeObject* type, Scalar value) {
  PyObject* object = new_instance<PyScalar>(type, PyScalar{std::move(value), -1});
  if (object != nullptr && g_value_offset < 0) {
    g_value_offset = reinterpret_cast<char*>(nb::inst_ptr<PyScalar>(object)) - reinterpret_cast<char*>(object);
  }
  return object;
}

// ---- methods ----------------------------------------------------------------

// A value read from value stream bytes held by any unsigned-byte buffer.
PyObject* from_stream(PyTypeObject* cls, PyObject* data) {
  Scalar value;
  if (!scalar::value_bytes_from_python(data, &value)) return nullptr;
  return new_scalar(cls, std::move(value));
}

// The value stream of a value as `bytes`; a value nested deeper than the
// reader accepts is refused here, so nothing is written that cannot be read.
PyObject* stream_of(const Scalar& value) {
  auto bytes = valuestream::encode_value_bytes(value);
  if (!bytes.ok()) return error_to_python(bytes.error());
  return to_bytes(*bytes);
}

PyObject* from_value_bytes(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_value_bytes", {"data"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return from_stream(reinterpret_cast<PyTypeObject*>(cls), a[0]);
  });
}

PyObject* into_value_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_value_bytes", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return stream_of(self_of(self).value);
  });
}

PyObject* from_pickle(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle", {"state"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    if (PyBytes_Check(a[0])) return from_stream(reinterpret_cast<PyTypeObject*>(cls), a[0]);
    Scalar value;
    if (!scalar::scalar_from_pickle_state(a[0], 0, &value)) return nullptr;
    return new_scalar(reinterpret_cast<PyTypeObject*>(cls), std::move(value));
  });
}

PyObject* from_pickle_states(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_from_pickle_states", {"states"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    nb::object iterator = nb::steal(PyObject_GetIter(a[0]));
    if (!iterator.is_valid()) return nullptr;
    std::vector<Scalar> values;
    if (!scalar::scalars_from_pickle_states(iterator.ptr(), &values)) return nullptr;
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyObject* item = new_scalar(reinterpret_cast<PyTypeObject*>(cls), std::move(values[i]));
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release().ptr();
  });
}

PyObject* reduce_of(PyObject* self) {
  // The value stream; `_from_pickle` reads `bytes` as one. The stream holds
  // 63 levels of containers: a deeper value travels as its tagged state,
  // which `_from_pickle` reads to the 128 levels every value may have.
  const Scalar& value = self_of(self).value;
  nb::object state = nb::steal(value.depth() > valuestream::kMaxValueDepth ? scalar::pickle_state(value)
                                                                           : stream_of(value));
  if (!state.is_valid()) return nullptr;
  if (Py_TYPE(self) != g_scalar_type) return reduce_with_from_pickle(self, PyTuple_Pack(1, state.ptr()));
  // One bound reader for every instance: pickle writes it once and refers
  // back to it, where a fresh bound method per value would be written anew.
  static PyObject* reader = nullptr;
  if (reader == nullptr) {
    reader = PyObject_GetAttrString(reinterpret_cast<PyObject*>(g_scalar_type), "_from_pickle");
    if (reader == nullptr) return nullptr;
  }
  nb::object args = nb::steal(PyTuple_Pack(1, state.ptr()));
  if (!args.is_valid()) return nullptr;
  // Pickle keeps every argument tuple alive until the dump ends; one around
  // an untracked state needs no place among the collector's objects.
  if (!PyObject_GC_IsTracked(state.ptr())) PyObject_GC_UnTrack(args.ptr());
  return PyTuple_Pack(2, reader, args.ptr());
}

PyObject* reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return reduce_of(self);
  });
}

// Pickle and copy ask for this first: answering it spares the lookups through
// `object.__reduce_ex__`. Every protocol gets the same form; a subclass keeps
// the `__reduce__` it may define.
PyObject* reduce_ex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce_ex__", {"protocol"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    if (Py_TYPE(self) != g_scalar_type) {
      nb::object name = nb::steal(PyUnicode_FromString("__reduce__"));
      return name.is_valid() ? PyObject_CallMethodNoArgs(self, name.ptr()) : nullptr;
    }
    return reduce_of(self);
  });
}

PyObject* pickle_state_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_pickle_state", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return scalar::pickle_state(self_of(self).value);
  });
}

PyObject* as_py_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("as_py", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return scalar::scalar_to_python(self_of(self).value);
  });
}

PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove", {"key"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view key;
    if (!PyUnicode_Check(a[0])) {
      PyErr_SetString(PyExc_TypeError, "remove() key must be str");
      return nullptr;
    }
    if (!host::text(a[0], &key)) return nullptr;
    const Scalar& value = self_of(self).value;
    auto removed = value.fields() != nullptr ? Scalar::struct_remove(value, key) : Scalar::map_remove(value, key);
    if (!removed.ok()) return error_to_python(removed.error());
    return new_scalar(Py_TYPE(self), std::move(*removed));
  });
}

PyObject* get_kind(PyObject* self, void*) {
  return guard([&] { return to_str(self_of(self).value.type_name()); });
}

// ---- slots ----------------------------------------------------------------

PyObject* scalar_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    nb::object state = nb::steal(scalar::pickle_state(self_of(self).value));
    if (!state.is_valid()) return nullptr;
    return PyUnicode_FromFormat("Scalar._from_pickle(%R)", state.ptr());
  });
}

Py_hash_t scalar_hash(PyObject* self) {
  PyScalar& s = self_of(self);
  if (s.hash == -1) {
    // The canonical hashing bytes: equal values of any width hash alike. Only
    // a broken invariant or a failed allocation can throw here.
    try {
      s.hash = python_hash(xxhash::scalar::stable_hash(s.value));
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return -1;
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return -1;
    }
  }
  return s.hash;
}

#if defined(__GNUC__)
[[gnu::flatten]]  // the order's inline cases (integers, texts) inside the slot a sort calls
#endif
PyObject* scalar_richcompare(PyObject* self, PyObject* other, int op) {
  // Two instances of the class itself (a sort's every step) skip the subclass checks.
  const Scalar* a = nullptr;
  const Scalar* b = nullptr;
  if (Py_IS_TYPE(self, g_scalar_type) && Py_IS_TYPE(other, g_scalar_type)) {
    a = &self_of(self).value;
    b = &self_of(other).value;
  } else {
    a = scalar::scalar_of(self);
    b = scalar::scalar_of(other);
    if (a == nullptr || b == nullptr) Py_RETURN_NOTIMPLEMENTED;
  }
  const auto order = Scalar::compare(*a, *b);
  const int c = order < 0 ? -1 : order > 0 ? 1 : 0;
  Py_RETURN_RICHCOMPARE(c, 0, op);
}

// Values come only from the readers: an instance made by `__new__` alone would
// hold no value, yet compare equal to null while hashing apart from it.
PyObject* scalar_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "%s: no constructor defined; use Scalar._from_pickle", type->tp_name);
  return nullptr;
}

// ---- tables -------------------------------------------------------------

PyMethodDef g_scalar_methods[] = {
    method_def("_from_pickle", from_pickle,
               "_from_pickle($cls, state)\n--\n\n"
               "Rebuild a value from its pickle state: a tagged tuple such as ('i32', 5),\n"
               "or bytes holding its binary value stream.",
               METH_CLASS),
    method_def("_from_pickle_states", from_pickle_states,
               "_from_pickle_states($cls, states)\n--\n\n"
               "Rebuild a list of values from an iterable of pickle states, stopping at the first failure.",
               METH_CLASS),
    method_def("from_value_bytes", from_value_bytes,
               "from_value_bytes($cls, data)\n--\n\nRead a value from its binary value stream.", METH_CLASS),
    method_def("into_value_bytes", into_value_bytes,
               "into_value_bytes($self)\n--\n\nThe binary value stream of this value."),
    method_def("_pickle_state", pickle_state_method,
               "_pickle_state($self)\n--\n\nThe tagged tuple that spells this value."),
    method_def("as_py", as_py_method,
               "as_py($self)\n--\n\n"
               "The value as a plain Python object: None, bool, int, float, decimal.Decimal,\n"
               "str, bytes, list or dict (a variant is decoded first)."),
    method_def("remove", remove,
               "remove($self, key)\n--\n\n"
               "A copy of a map without the entries under a text key, or of a record\n"
               "without the field of that name."),
    method_def("__reduce__", reduce, "__reduce__($self)\n--\n\n"),
    method_def("__reduce_ex__", reduce_ex, "__reduce_ex__($self, protocol)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_scalar_getsets[] = {
    {"kind", get_kind, nullptr, "The name of the value's kind (\"i64\", \"string\", \"map\", ...).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_scalar_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(scalar_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(scalar_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(scalar_richcompare)},
    {Py_tp_new, reinterpret_cast<void*>(scalar_new)},
    {0, nullptr},
};

}  // namespace

namespace scalar {

const Scalar* scalar_of(PyObject* object) {
  if (g_scalar_type == nullptr || !PyObject_TypeCheck(object, g_scalar_type)) return nullptr;
  return &self_of(object).value;
}

PyObject* scalar_object(PyTypeObject* type, Scalar value) { return new_scalar(type, std::move(value)); }

PyTypeObject* scalar_class() { return g_scalar_type; }

PyObject* scalar_object_of(const Scalar& value) {
  if (g_scalar_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the Scalar class is not registered");
    return nullptr;
  }
  // The value is copied once, straight into the new instance.
  PyObject* object = new_instance<PyScalar>(g_scalar_type, value);
  if (object != nullptr && g_value_offset < 0) {
    g_value_offset = reinterpret_cast<char*>(nb::inst_ptr<PyScalar>(object)) - reinterpret_cast<char*>(object);
  }
  return object;
}

bool refill_scalar(PyObject* object, const Scalar& value) {
  // An instance of the class itself is whole once anyone could hold it.
  if (g_scalar_type == nullptr || !Py_IS_TYPE(object, g_scalar_type) || Py_REFCNT(object) != 1) return false;
  PyScalar& held = self_of(object);
  // Copied in place: one release and one copy, no temporary.
  held.value.~Scalar();
  new (&held.value) Scalar(value);
  held.hash = -1;
  return true;
}

PyObject* scalar_object(Scalar value) {
  if (g_scalar_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the Scalar class is not registered");
    return nullptr;
  }
  return new_scalar(g_scalar_type, std::move(value));
}

}  // namespace scalar

bool register_scalar(PyObject* module) {
  if (int added = add_existing_class<PyScalar>(module, "Scalar")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyScalar> cls(nb::handle(module), "Scalar",
                             nb::type_slots(Families<scalar::ScalarClass>::all_slots(g_scalar_slots)), nb::pooled(),
                             "One immutable value of any of the 82 scalar kinds, in one total order.");
    g_scalar_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_scalar_methods) && add_getsets(cls.ptr(), g_scalar_getsets) &&
           Families<scalar::ScalarClass>::add_members(cls.ptr());
  });
}

}  // namespace tessmar::py
