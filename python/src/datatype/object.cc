/*
 * Builds the Python class `DataType`, creates its instances and decides whether one may be changed
 * in place. A call from Python arrives through the vectorcall or `tp_new`, is converted to a core
 * data type and ends in `new_datatype`, as do the constructors that go through `validated`.
 * Creation depends on a class pointer that `register_datatype` fills, so registration has to come
 * first. The slots joined here are combined with those of the enrolled member families when the
 * class is made.
 */
#include "datatype/object.h"

#include <nanobind/nanobind.h>

#include <iterator>
#include <vector>

#include "datatype/convert.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {
namespace {

PyTypeObject* g_datatype_type = nullptr;

// The type argument goes unused: the class is final, so the registered type that `new_datatype`
// uses is the one being constructed.
PyObject* construct(PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("DataType", {"value"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  DataType dtype;
  if (!datatype_from_python(a[0], "value", &dtype)) return nullptr;
  return new_datatype(std::move(dtype));
}

PyObject* datatype_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_from_tuple(construct, type, args, kwargs);
}

PyObject* datatype_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // `nargsf` may carry a flag in its top bit besides the count. `PyVectorcall_NARGS` strips it,
    // so one argument with the flag set still counts as 1.
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// The mapping slots hand the key over as an object, so positions and path texts reach the same
// functions. The assignment slot serves `del` as well.
PyType_Slot g_datatype_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(datatype_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_mp_length, reinterpret_cast<void*>(datatype_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(datatype_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(datatype_assign_subscript)},
    {Py_sq_contains, reinterpret_cast<void*>(datatype_contains)},
    {Py_tp_iter, reinterpret_cast<void*>(datatype_iter)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(datatype_vectorcall)},
    {0, nullptr},
};

constexpr const char* kDoc =
    "DataType(value)\n--\n\n"
    "A cheaply cloned Tessmar logical datatype.\n\n"
    "Hashing an instance freezes it: from then on it refuses every in-place\n"
    "change (setting, replacing or removing a child). Copy it to change it.";

}  // namespace

PyTypeObject* datatype_type() { return g_datatype_type; }

PyObject* new_datatype(DataType dtype, Marks marks) {
  if (g_datatype_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the DataType class is not registered");
    return nullptr;
  }
  return new_instance<PyDataType>(g_datatype_type, std::move(dtype), marks);
}

PyObject* validated(Result<DataType> built) {
  // A failed build holds no data type, so this test has to come before `built` is dereferenced.
  if (!built.ok()) return error_to_value_error(built.error());
  if (const Status valid = built->validate(); !valid.ok()) return error_to_value_error(valid.error());
  return new_datatype(std::move(*built));
}

// An exact type comparison is enough because the class is final and has no subclasses.
bool is_datatype(PyObject* object) { return g_datatype_type != nullptr && Py_IS_TYPE(object, g_datatype_type); }

PyDataType* datatype_object(PyObject* object) {
  // An instance can exist before its C++ storage is constructed; it is treated like a foreign
  // object so that nothing reads that storage.
  if (!is_datatype(object) || !nb::inst_ready(nb::handle(object))) return nullptr;
  return nb::inst_ptr<PyDataType>(nb::handle(object));
}

bool check_mutable(const PyDataType& object) {
  const char* refusal = nullptr;
  // The first mark that is set picks the message: an object with both `snapshot` and
  // `owner_frozen` set gets the snapshot text.
  if (object.marks.snapshot) {
    refusal = "a DataType read off a Field is a snapshot; mutate the Field instead";
  } else if (object.marks.owner_frozen) {
    refusal = "this datatype belongs to a frozen field and is read-only";
  } else if (object.marks.hashed) {
    refusal = "a hashed DataType is frozen; copy it before mutation";
  } else {
    return true;
  }
  PyErr_SetString(PyExc_TypeError, refusal);
  return false;
}

}  // namespace tessmar::py::datatype

namespace tessmar::py {

bool register_datatype(PyObject* module) {
  if (int added = add_existing_class<datatype::PyDataType>(module, "DataType")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<datatype::PyDataType> cls(
        nb::handle(module), "DataType",
        nb::type_slots(Families<datatype::PyDataType>::all_slots(datatype::g_datatype_slots)), nb::is_final(),
        datatype::kDoc);
    // Set before the members are added, so code run by `add_members` can already use
    // `datatype_type`.
    datatype::g_datatype_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return Families<datatype::PyDataType>::add_members(cls.ptr());
  });
}

}  // namespace tessmar::py
