/*
 * Wraps an immutable PythonMetadata value as a Python class. Direct calls and `__new__` meet in
 * declaration_construct, while from_type reads the names off a class object; both finish in made,
 * which turns a rejected value into ValueError. Getters, hashing, comparison, copying and pickling
 * read the stored value through value_of and do not change it, so no borrow mark is needed.
 * register_python_metadata has to run first, because it sets the type pointer that
 * new_python_metadata and python_metadata_of depend on.
 */
#include "field/declaration.h"

#include <nanobind/nanobind.h>

#include "lib/binding.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace field {
namespace {

struct PyPythonMetadata {
  PythonMetadata value;
};

// Null until registration sets it. Creating an object from C++ before that raises RuntimeError,
// and recognising one answers null.
PyTypeObject* g_declaration_type = nullptr;

// Does no type check, so `self` must already be known to be a constructed instance. Python ensures
// the type for methods and slots; other objects go through python_metadata_of first.
const PythonMetadata& value_of(PyObject* self) { return nb::inst_ptr<PyPythonMetadata>(nb::handle(self))->value; }

// The shared end of both Python-side constructors. Taking `type` as a parameter lets the result
// have the class the call was made on, not necessarily the registered one.
PyObject* made(PyTypeObject* type, Result<PythonMetadata> value) {
  if (!value.ok()) return error_to_value_error(value.error());
  return new_instance<PyPythonMetadata>(type, PyPythonMetadata{std::move(*value)});
}

PyObject* declaration_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("PythonMetadata", {"module", "qualname", "kind"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The default for `kind` stands unless the third slot is filled; the two empty views are
    // overwritten before use, since a failed conversion returns early.
    std::string_view module, qualname, kind = "class";
    if (!host::text_argument(a[0], "module", &module) || !host::text_argument(a[1], "qualname", &qualname)) {
      return nullptr;
    }
    if (a[2] != nullptr && !host::text_argument(a[2], "kind", &kind)) return nullptr;
    return made(type, PythonMetadata::make(module, qualname, kind));
  });
}

// CPython may set a flag bit in `nargsf` beside the count, so the count is taken out with
// PyVectorcall_NARGS instead of a cast.
PyObject* vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return declaration_construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
}

// Serves callers that arrive with a tuple and a dict, such as an explicit `__new__`, and adapts
// them to the same construct function so both routes parse alike.
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_from_tuple(declaration_construct, type, args, kwargs);
}

// A text attribute of `value`, or none when it is missing or not a `str`; false
// when looking it up raised something other than `AttributeError`.
bool text_attribute(PyObject* value, const char* name, nb::object* out) {
  nb::object found = nb::steal(PyObject_GetAttrString(value, name));
  if (!found.is_valid()) {
    // Other exceptions, for instance one raised inside a property, stay pending and stop the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  // A value that is not a `str` leaves `out` empty just as a missing attribute does, so callers
  // need a single validity test for both cases.
  if (PyUnicode_Check(found.ptr())) *out = std::move(found);
  return true;
}

PyObject* from_type(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_type", {"value", "kind"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view kind = "class";
    if (a[1] != nullptr && !host::text_argument(a[1], "kind", &kind)) return nullptr;
    // These own the attribute strings until the end of the call. An attribute may be computed on
    // access, and the text views taken below must not outlive the string they were read from.
    nb::object module, qualname;
    if (!text_attribute(a[0], "__module__", &module)) return nullptr;
    if (!module.is_valid()) {
      PyErr_SetString(PyExc_TypeError, "expected a class with a string __module__");
      return nullptr;
    }
    if (!text_attribute(a[0], "__qualname__", &qualname)) return nullptr;
    // `__name__` is consulted when `__qualname__` is missing or not a string: an object with
    // `__qualname__` 3 and `__name__` "Row" yields "Row". If neither is a string, the TypeError
    // below follows.
    if (!qualname.is_valid() && !text_attribute(a[0], "__name__", &qualname)) return nullptr;
    if (!qualname.is_valid()) {
      PyErr_SetString(PyExc_TypeError, "expected a class with a string __name__ or __qualname__");
      return nullptr;
    }
    std::string_view module_text, qualname_text;
    if (!host::text(module.ptr(), &module_text) || !host::text(qualname.ptr(), &qualname_text)) return nullptr;
    // METH_CLASS passes the class the method was called on, so calling from_type on a subclass
    // asks for an instance of that subclass.
    return made(reinterpret_cast<PyTypeObject*>(cls), PythonMetadata::make(module_text, qualname_text, kind));
  });
}

PyObject* get_module(PyObject* self, void*) { return guard([&] { return to_str(value_of(self).module()); }); }
PyObject* get_qualname(PyObject* self, void*) { return guard([&] { return to_str(value_of(self).qualname()); }); }
PyObject* get_kind(PyObject* self, void*) { return guard([&] { return to_str(value_of(self).kind_name()); }); }
PyObject* get_class_name(PyObject* self, void*) { return guard([&] { return to_str(value_of(self).class_name()); }); }
PyObject* get_import_path(PyObject* self, void*) {
  return guard([&] { return to_str(value_of(self).import_path()); });
}
PyObject* get_is_importable(PyObject* self, void*) { return PyBool_FromLong(value_of(self).is_importable()); }
PyObject* get_is_keyword_constructed(PyObject* self, void*) {
  return PyBool_FromLong(value_of(self).is_keyword_constructed());
}

PyObject* get_properties(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    // A fresh dict is built per access, so changes a caller makes to it do not reach the
    // declaration.
    nb::object out = nb::steal(PyDict_New());
    if (!out.is_valid()) return nullptr;
    for (const auto& [key, value] : value_of(self).properties()) {
      nb::object text = nb::steal(to_str(value));
      if (!text.is_valid()) return nullptr;
      // The C API wants a null-terminated key, so the key is copied into a std::string for the
      // call. The dict takes its own reference to the value, and `text` releases ours.
      if (PyDict_SetItemString(out.ptr(), std::string(key).c_str(), text.ptr()) != 0) return nullptr;
    }
    return out.release().ptr();
  });
}

PyObject* declaration_stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Converted as unsigned, so a hash with the top bit set becomes a large positive int, not a
    // negative one.
    return PyLong_FromUnsignedLongLong(value_of(self).stable_hash());
  });
}

PyObject* declaration_copy_of(PyObject* self) {
  // Uses the instance's own type so that a copy keeps its class, and copies the value so the two
  // objects share nothing through this wrapper.
  return new_instance<PyPythonMetadata>(Py_TYPE(self), PyPythonMetadata{value_of(self)});
}

PyObject* declaration_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    const PythonMetadata& v = value_of(self);
    // Module, qualname and kind must stay in the constructor's positional order, because they
    // become its arguments when the object is rebuilt.
    nb::object parts[3] = {nb::steal(to_str(v.module())), nb::steal(to_str(v.qualname())),
                           nb::steal(to_str(v.kind_name()))};
    // Checked before packing because PyTuple_Pack takes a reference to its items and cannot accept
    // null. A failed conversion has left its exception pending.
    for (const nb::object& part : parts) {
      if (!part.is_valid()) return nullptr;
    }
    // The tuple holds its own references; ours go with `parts`.
    return reduce_with_constructor(self, PyTuple_Pack(3, parts[0].ptr(), parts[1].ptr(), parts[2].ptr()));
  });
}

PyObject* tp_str(PyObject* self) { return guard([&] { return to_str(value_of(self).import_path()); }); }

// Spells the three parts in constructor order and includes the kind even when it is the default.
PyObject* tp_repr(PyObject* self) {
  return guard([&] {
    const PythonMetadata& v = value_of(self);
    return to_str("PythonMetadata(" + quoted_form(v.module()) + ", " + quoted_form(v.qualname()) + ", " +
                  quoted_form(v.kind_name()) + ")");
  });
}

// Derived from the same stable hash Python code can read, so equal declarations hash alike as dict
// keys require. CPython reserves -1 from this slot for a raised error.
Py_hash_t tp_hash(PyObject* self) { return python_hash(value_of(self).stable_hash()); }

PyObject* tp_richcompare(PyObject* self, PyObject* other, int op) {
  const PythonMetadata* right = python_metadata_of(other);
  // NotImplemented lets Python try the other operand; for `==` with an unrelated object it then
  // falls back to identity and gives False.
  if (right == nullptr) Py_RETURN_NOTIMPLEMENTED;
  // The macro has a case for each of the six operators, so PythonMetadata must support them all in
  // C++.
  Py_RETURN_RICHCOMPARE(value_of(self), *right, op);
}

PyMethodDef g_declaration_methods[] = {
    method_def("from_type", from_type,
               "from_type($cls, value, kind='class')\n--\n\n"
               "Read the declaration a class object states about itself.\n\n"
               "Only the kind has to be stated: `__module__` and `__qualname__` are\n"
               "what Python records, and the kind is the one fact the class object\n"
               "does not carry.",
               METH_CLASS),
    method_def("stable_hash", declaration_stable_hash,
               "stable_hash($self)\n--\n\nA deterministic cross-language hash of the whole declaration."),
    method_def("__copy__", copy_method<declaration_copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<declaration_copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    method_def("__reduce__", declaration_reduce, "__reduce__($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The setter entries are null, so assigning to these attributes raises AttributeError. Hashing
// relies on that, since a declaration used as a dict key must not change.
PyGetSetDef g_declaration_getsets[] = {
    {"module", get_module, nullptr, "The dotted module path the class is declared in.", nullptr},
    {"qualname", get_qualname, nullptr, "The qualified name the class has inside its module.", nullptr},
    {"kind", get_kind, nullptr, "Which Python form the declaration takes.", nullptr},
    {"class_name", get_class_name, nullptr,
     "The bare class name, the last segment of the qualified name.\n\n"
     "Derived rather than stored: Python's `__name__` is always the last\n"
     "segment of `__qualname__`.",
     nullptr},
    {"import_path", get_import_path, nullptr, "The dotted path an importing reader would spell.", nullptr},
    {"is_importable", get_is_importable, nullptr,
     "Whether `import_path` actually resolves to this class.\n\n"
     "A class declared inside a function body carries \"<locals>\" in its\n"
     "qualified name, and no import reaches it.",
     nullptr},
    {"is_keyword_constructed", get_is_keyword_constructed, nullptr,
     "Whether this form is constructed by keyword rather than by position.", nullptr},
    {"properties", get_properties, nullptr,
     "The three metadata entries this declaration stores.\n\n"
     "Merging them into a metadata mapping lets one `Field` construction\n"
     "carry the declaration.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The value is complete once tp_new returns, yet an ordinary type call goes on to tp_init, so that
// slot is filled explicitly.
PyType_Slot g_declaration_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tp_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(vectorcall)},
    {Py_tp_str, reinterpret_cast<void*>(tp_str)},
    {Py_tp_repr, reinterpret_cast<void*>(tp_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(tp_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(tp_richcompare)},
    {0, nullptr},
};

}  // namespace

PyObject* new_python_metadata(PythonMetadata value) {
  if (g_declaration_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the PythonMetadata class is not registered");
    return nullptr;
  }
  return new_instance<PyPythonMetadata>(g_declaration_type, PyPythonMetadata{std::move(value)});
}

const PythonMetadata* python_metadata_of(PyObject* object) {
  // The exact type test comes first, because the readiness query makes sense for nanobind
  // instances alone. It also excludes subclass instances, and readiness excludes an object
  // allocated but not yet constructed. The pointer returned below refers into the object, so the
  // caller must keep that object alive.
  if (g_declaration_type == nullptr || !Py_IS_TYPE(object, g_declaration_type) || !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return &value_of(object);
}

}  // namespace field

bool register_python_metadata(PyObject* module) {
  // Zero means there was no existing class to add and registration goes on; a positive result is
  // success and a negative one failure.
  if (int added = add_existing_class<field::PyPythonMetadata>(module, "PythonMetadata")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<field::PyPythonMetadata> cls(nb::handle(module), "PythonMetadata",
                                            "PythonMetadata(module, qualname, kind='class')\n--\n\n"
                                            "The Python class a field's values stand for: where it is declared\n"
                                            "and which form it takes.",
                                            nb::type_slots(field::g_declaration_slots));
    // A raw pointer that holds no reference of its own; the class object is kept alive elsewhere,
    // beginning with the module it is defined in.
    field::g_declaration_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), field::g_declaration_methods) && add_getsets(cls.ptr(), field::g_declaration_getsets);
  });
}

}  // namespace tessmar::py
