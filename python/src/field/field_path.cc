/*
 * Exposes an immutable field path to Python as the class FieldPath. Calls to the class reach
 * field_path_construct through tp_new or vectorcall, which wraps a shared FieldPath in a
 * PyFieldPath; code that already has a path uses new_field_path. Methods and properties read the
 * held path through path_of, and join and parent build a fresh FieldPath instead of altering
 * self's. register_field_path must run before new_field_path, because it sets the type pointer
 * used there. Comparison, hash, str and pickling rest on FieldPath's own compare, stable_hash and
 * text.
 */
#include "field/field_path.h"

#include <nanobind/nanobind.h>

#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/instance.h"
#include "text/line.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace field {
namespace {

// Paths never change once built, so the object needs no borrow flag and
// every derived path may share its steps' owner.
struct PyFieldPath {
  explicit PyFieldPath(std::shared_ptr<const FieldPath> p) : path(std::move(p)) {}
  // Must not be null, because path_of dereferences it unchecked. field_path_construct stops on a
  // null path before it builds an instance, and callers of new_field_path have to pass a real one.
  std::shared_ptr<const FieldPath> path;
};

// Null until register_field_path sets it; it holds no reference of its own to the class.
PyTypeObject* g_field_path_type = nullptr;

// For the self of slots and methods, whose type Python has already checked; an arbitrary object
// goes through field_path_of instead. The reference is good while self lives.
const FieldPath& path_of(PyObject* self) { return *nb::inst_ptr<PyFieldPath>(nb::handle(self))->path; }

std::shared_ptr<const FieldPath> root_path() {
  static const auto root = std::make_shared<const FieldPath>();
  return root;
}

PyObject* field_path_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("FieldPath", {"value"}, 0);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // An omitted value means the root path. A null from extract_field_path ends the call with no
  // instance made.
  std::shared_ptr<const FieldPath> path = a.given(0) ? text::line::extract_field_path(a[0]) : root_path();
  if (!path) return nullptr;
  return new_instance<PyFieldPath>(type, std::move(path));
}

PyObject* field_path_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_from_tuple(field_path_construct, type, args, kwargs);
}

PyObject* field_path_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // nargsf can carry the vectorcall offset flag in its top bit, which PyVectorcall_NARGS strips
    // to leave the plain count.
    return field_path_construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// The text a name or text-key step reads as; nothing for every other step.
std::optional<std::string_view> step_name(const FieldSegment& segment) {
  // The results are views, not copies, so use them while the path that owns the segment is alive.
  if (segment.kind == FieldSegment::Kind::Field) return segment.name.view();
  if (segment.kind == FieldSegment::Kind::Key) return segment.literal.value.as_text();
  return std::nullopt;
}

PyObject* optional_str(std::optional<std::string_view> text) {
  if (!text) Py_RETURN_NONE;
  return to_str(*text);
}

// The class argument is ignored and new_field_path picks the type, so a call on a subclass still
// gives a plain FieldPath.
PyObject* root(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("root", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return new_field_path(root_path());
  });
}

// Gives a new path self's steps plus one. Only segments are set on it, so self's alias does not
// carry over.
PyObject* join(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("join", {"segment"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // A placeholder that both branches below replace.
    FieldSegment step = FieldSegment::index(0);
    if (PyUnicode_Check(a[0])) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(a[0], &size);
      if (data == nullptr) return nullptr;
      // Using the size keeps a name with an embedded null character whole. The text is passed as
      // one name and not split here, so "a.b" adds one segment, not two.
      step = FieldSegment::field(std::string(data, static_cast<std::size_t>(size)));
    } else {
      // Takes whatever implements __index__, not just int; a float has none and fails here.
      PyObject* index = PyNumber_Index(a[0]);
      int overflow = 0;
      const long long position = index != nullptr ? PyLong_AsLongLongAndOverflow(index, &overflow) : -1;
      Py_XDECREF(index);
      // -1 is both a valid position and the error return, so PyErr_Occurred tells them apart and
      // join(-1) passes. A number beyond 64 bits, such as 2**63, sets overflow without raising,
      // hence the separate test.
      if (index == nullptr || overflow != 0 || (position == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected a segment name or a position");
        return nullptr;
      }
      step = FieldSegment::index(position);
    }
    auto joined = std::make_shared<FieldPath>();
    joined->segments = FieldSegment::appended(path_of(self).segments, std::move(step));
    return new_field_path(std::move(joined));
  });
}

// The root gives None, while a path of one segment gives an empty path. As in join, self's alias
// is not copied.
PyObject* parent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("parent", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const FieldPath& path = path_of(self);
    if (path.segments.empty()) Py_RETURN_NONE;
    auto up = std::make_shared<FieldPath>();
    // The empty check above is what makes end() - 1 valid. The kept steps are copied into a new
    // array: a path of three keeps its first two.
    up->segments = SharedArray<FieldSegment>(std::vector<FieldSegment>(path.segments.begin(), path.segments.end() - 1));
    return new_field_path(std::move(up));
  });
}

PyObject* field_path_stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return PyLong_FromUnsignedLongLong(path_of(self).stable_hash());
  });
}

// Unpickling calls the constructor with this text, so whatever text() writes has to be readable by
// extract_field_path.
PyObject* field_path_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyObject* text = to_str(path_of(self).text());
    if (text == nullptr) return nullptr;
    PyObject* state = PyTuple_Pack(1, text);
    // PyTuple_Pack takes its own reference, so text is released whether or not the tuple was made.
    Py_DECREF(text);
    return reduce_with_constructor(self, state);
  });
}

PyObject* get_segments(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const auto& segments = path_of(self).segments;
    // Owned by nb::object so that an early return releases the half-filled list; slots not yet set
    // are null, which list deallocation accepts.
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(segments.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      PyObject* item = nullptr;
      if (auto name = step_name(segments[i])) {
        item = to_str(*name);
      } else {
        // A slice, a predicate or a key without text has no single value to show.
        item = PyLong_FromLongLong(segments[i].kind == FieldSegment::Kind::Index ? segments[i].position : 0);
      }
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release().ptr();
  });
}

PyObject* field_path_get_name(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const FieldPath& path = path_of(self);
    // Neither the root nor a path of several steps has a single name. A lone index step passes
    // this test but still gives None through step_name.
    if (path.segments.size() != 1) Py_RETURN_NONE;
    return optional_str(step_name(path.segments.front()));
  });
}

PyObject* get_alias(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const FieldPath& path = path_of(self);
    if (!path.alias) Py_RETURN_NONE;
    return to_str(*path.alias);
  });
}

PyObject* get_column_name(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const FieldPath& path = path_of(self);
    // The alias wins over the last segment. Without one, a path of a then b gives "b", and a path
    // ending in an index gives None.
    if (path.alias) return to_str(*path.alias);
    if (path.segments.empty()) Py_RETURN_NONE;
    return optional_str(step_name(path.segments.back()));
  });
}

// The alias plays no part: a path without steps is the root even if it carries one.
PyObject* get_is_root(PyObject* self, void*) { return PyBool_FromLong(path_of(self).segments.empty()); }

// Also decides truth testing, since the type fills no bool slot: an empty path is false in an if.
Py_ssize_t field_path_length(PyObject* self) { return static_cast<Py_ssize_t>(path_of(self).segments.size()); }

PyObject* field_path_str(PyObject* self) {
  return guard([&] { return to_str(path_of(self).text()); });
}

PyObject* field_path_repr(PyObject* self) {
  return guard([&] { return to_str("FieldPath(" + quoted_form(path_of(self).text()) + ")"); });
}

PyObject* field_path_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    std::shared_ptr<const FieldPath> right = field_path_of(other);
    if (!right) Py_RETURN_NOTIMPLEMENTED;
    if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(order_holds(op, FieldPath::compare(path_of(self), *right)));
  });
}

// Uses the digest that stable_hash returns. Paths that compare equal must share it, or dict and
// set lookups would miss.
Py_hash_t field_path_hash(PyObject* self) { return python_hash(path_of(self).stable_hash()); }

PyMethodDef g_field_path_methods[] = {
    method_def("root", root,
               "root($cls)\n--\n\nThe empty path, which selects the value it is applied to.", METH_CLASS),
    method_def("join", join,
               "join($self, segment)\n--\n\nThis path with one more named or positional segment."),
    method_def("parent", parent, "parent($self)\n--\n\nThis path without its last segment."),
    method_def("stable_hash", field_path_stable_hash,
               "stable_hash($self)\n--\n\nThe XXH3-64 digest of this path, the same in every process."),
    method_def("__reduce__", field_path_reduce, "__reduce__($self)\n--\n\nThe class and this path's text."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_field_path_getsets[] = {
    {"segments", get_segments, nullptr, "The segments, each a name or a position.", nullptr},
    {"name", field_path_get_name, nullptr, "The single name this path addresses, when it addresses exactly one.",
     nullptr},
    {"alias", get_alias, nullptr, "What to call what this path reaches, written `... as name`.", nullptr},
    {"column_name", get_column_name, nullptr, "The name this path gives what it reaches.", nullptr},
    {"is_root", get_is_root, nullptr, "Whether this path selects the value it is applied to.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The tp_new and vectorcall slots both lead to field_path_construct, so they accept the same
// arguments. The path is already in place when tp_new returns, which leaves tp_init nothing to
// set.
PyType_Slot g_field_path_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(field_path_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_str, reinterpret_cast<void*>(field_path_str)},
    {Py_tp_repr, reinterpret_cast<void*>(field_path_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(field_path_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(field_path_hash)},
    {Py_sq_length, reinterpret_cast<void*>(field_path_length)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(field_path_vectorcall)},
    {0, nullptr},
};

}  // namespace

// Returns a copy of the shared pointer, so the path outlives the Python object if that is released
// first.
std::shared_ptr<const FieldPath> field_path_of(PyObject* object) {
  PyFieldPath* held = instance_of<PyFieldPath>(object);
  return held != nullptr ? held->path : nullptr;
}

PyObject* new_field_path(std::shared_ptr<const FieldPath> path) {
  if (g_field_path_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the FieldPath class is not registered");
    return nullptr;
  }
  return new_instance<PyFieldPath>(g_field_path_type, std::move(path));
}

}  // namespace field

bool register_field_path(PyObject* module) {
  // A nonzero result settles the call, positive as success and negative as failure; zero goes on
  // to create the class.
  if (int added = add_existing_class<field::PyFieldPath>(module, "FieldPath")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<field::PyFieldPath> cls(nb::handle(module), "FieldPath", nb::type_slots(field::g_field_path_slots),
                                       "FieldPath(value=None)\n--\n\n"
                                       "One resolved path into a nested schema or value.");
    field::g_field_path_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), field::g_field_path_methods) && add_getsets(cls.ptr(), field::g_field_path_getsets);
  });
}

}  // namespace tessmar::py
