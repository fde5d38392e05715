// `FieldMetadata`: a live mapping view of one field's metadata, reached as
// `field.metadata`, and the whole-metadata replacement `Field.set_metadata`.
#include <nanobind/nanobind.h>

#include <string>
#include <utility>
#include <vector>

#include "field/children.h"
#include "field/metadata_iter.h"
#include "field/object.h"
#include "field/properties.h"
#include "field/views.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace field {

// The entries a call stages: its one optional positional `values` first, then
// the keywords, a later key text replacing an earlier one.
bool stage_pairs(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 FieldMetadata::Map* out) {
  // nargs counts positional arguments and leaves keywords out, so update({"a": "1"}, b="2")
  // arrives with nargs 1 and passes, while two positionals raise TypeError before anything is
  // staged.
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most 1 positional argument (%zd given)", function, nargs);
    return false;
  }
  // None counts as no values: update(None, a="1") stages a alone. When false comes back, here or
  // from the loop below, the map may be partly filled, so a caller must drop it.
  if (nargs == 1 && args[0] != Py_None && !stage_metadata(args[0], out)) return false;
  // kwnames is null when the call has no keywords, and PyTuple_GET_SIZE must not be given null.
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  // Keyword values follow the positional ones in args. For update({"a": "1"}, b="2") nargs is 1,
  // kwnames is ("b",) and the value of b is args[1]. The map stores its own string copies, and its
  // assignment by key lets a keyword overwrite the same key from values.
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    std::string_view k, v;
    if (!host::text(PyTuple_GET_ITEM(kwnames, i), &k) || !host::text(args[nargs + i], &v)) return false;
    (*out)[std::string(k)] = std::string(v);
  }
  return true;
}

// Keep the map alive while the entries are in use; view_update and field_set_metadata both hold it
// until the core call has returned.
std::vector<MetadataEntry> entries_of(const FieldMetadata::Map& staged) {
  std::vector<MetadataEntry> entries;
  entries.reserve(staged.size());
  for (const auto& [key, value] : staged) entries.emplace_back(key, value);
  return entries;
}

namespace {

// The view holds the Python field object, never a copy: every call reads or
// writes through that object and its borrow.
struct PyMetadataView {
  explicit PyMetadataView(nb::object f) : field(std::move(f)) {}
  // A strong reference, so a view keeps its field alive and still reads and writes it after every
  // other reference to the field has gone.
  nb::object field;
};

// Null until register_field_metadata_view stores the class here. metadata_view_object and
// field_metadata test for that before they use it.
PyTypeObject* g_metadata_view_type = nullptr;

// Returns null without setting an exception, which leaves the caller to choose the answer. The
// type is checked first because the nanobind instance calls are valid only on its own instances,
// and inst_ready then turns away an instance whose C++ value was never constructed.
PyMetadataView* metadata_view_object(PyObject* object) {
  if (g_metadata_view_type == nullptr || !PyObject_TypeCheck(object, g_metadata_view_type) ||
      !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return nb::inst_ptr<PyMetadataView>(nb::handle(object));
}

// A borrowed pointer, valid as long as the view is. The view's type is not checked, so pass only
// the self of one of this class's own slots or methods.
PyObject* field_of(PyObject* view) { return nb::inst_ptr<PyMetadataView>(nb::handle(view))->field.ptr(); }

// --- reads

PyObject* metadata_view_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("get", {"key", "default"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return read_field(field_of(self), [&](const PyField& f) -> PyObject* {
      std::string_view key;
      if (!str_argument(a[0], "key", &key)) return nullptr;
      // The str is made inside the callback, while the field is still borrowed, so nothing that
      // may point into the metadata leaves it.
      if (auto value = f.field.metadata().get_by_key(key)) return to_str(*value);
      // An omitted default is a null slot and gives None. A given one is returned as it is, of
      // whatever type, with a new reference because the caller of get owns the result.
      return Py_NewRef(a[1] != nullptr ? a[1] : Py_None);
    });
  });
}

PyObject* metadata_view_subscript(PyObject* self, PyObject* key) {
  return read_field(field_of(self), [&](const PyField& f) -> PyObject* {
    std::string_view text;
    if (!str_argument(key, "key", &text)) return nullptr;
    if (auto value = f.field.metadata().get_by_key(text)) return to_str(*value);
    // The KeyError is built from the caller's own key object, not from a copy of its text.
    return key_error(key);
  });
}

int metadata_view_contains(PyObject* self, PyObject* key) {
  // A key that is not a str cannot be present, so 3 in view is False, while view[3] raises through
  // str_argument.
  if (!PyUnicode_Check(key)) return 0;
  PyObject* found = read_field(field_of(self), [&](const PyField& f) -> PyObject* {
    std::string_view text;
    if (!host::text(key, &text)) return nullptr;
    return PyBool_FromLong(f.field.metadata().get_by_key(text).has_value());
  });
  // The slot answers with an int but read_field passes on an object, so the result travels as a
  // Python bool. Null becomes -1, which tells Python that an exception is set.
  if (found == nullptr) return -1;
  const int answer = found == Py_True;
  Py_DECREF(found);
  return answer;
}

Py_ssize_t metadata_view_length(PyObject* self) {
  // The size travels out of read_field as a Python int, for the same reason as the bool in
  // metadata_view_contains.
  PyObject* size = read_field(field_of(self), [](const PyField& f) { return PyLong_FromSize_t(f.field.metadata().size()); });
  if (size == nullptr) return -1;
  const Py_ssize_t n = PyLong_AsSsize_t(size);
  Py_DECREF(size);
  return n;
}

int view_bool(PyObject* self) {
  const Py_ssize_t n = metadata_view_length(self);
  // A failed length stays -1; a plain test for non-zero would report it as true and lose the
  // exception.
  return n < 0 ? -1 : n > 0;
}

PyObject* metadata_view_repr(PyObject* self) {
  return read_field(field_of(self), [](const PyField& f) -> PyObject* {
    // No entries give FieldMetadata({}), and two give FieldMetadata({k1: v1, k2: v2}) with each
    // text as quoted_form writes it.
    std::string out = "FieldMetadata({";
    bool first = true;
    for (const auto& [key, value] : f.field.metadata().entries()) {
      if (!first) out += ", ";
      first = false;
      out += quoted_form(key);
      out += ": ";
      out += quoted_form(value);
    }
    out += "})";
    return to_str(out);
  });
}

PyObject* metadata_view_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    PyMetadataView* b = metadata_view_object(other);
    // NotImplemented lets Python try the other operand and then fall back to identity, so
    // comparing a view with a dict gives False for == and an ordering raises TypeError.
    if (b == nullptr || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    PyField& left = field_self(field_of(self));
    PyField& right = field_self(b->field.ptr());
    SharedBorrow lb(left.borrow);
    if (!lb) return nullptr;
    bool equal = true;
    // Two views of one field are equal without a look at the entries, so the second borrow is
    // taken only when the fields differ.
    if (&left != &right) {
      SharedBorrow rb(right.borrow);
      if (!rb) return nullptr;
      equal = left.field.metadata() == right.field.metadata();
    }
    // Turns equality into the answer for either operator: equal entries under != give true ==
    // false, which is False.
    return PyBool_FromLong(equal == (op == Py_EQ));
  });
}

// The iterators walk a copy of the field taken now: later writes are not seen.
PyObject* metadata_view_iterate(PyObject* self, IterMode mode) {
  // The borrow ends when this returns and the iterator has its own copy, so a loop body may write
  // to the field it is iterating over.
  return read_field(field_of(self), [&](const PyField& f) { return new_metadata_iterator(f.field, mode); });
}

PyObject* metadata_view_iter(PyObject* self) { return metadata_view_iterate(self, IterMode::Keys); }

// --- writes

int metadata_view_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  // Python uses this one slot for assignment and for del, where value is null. None stands for
  // success inside the guard and becomes 0 below.
  PyObject* done = guard([&]() -> PyObject* {
    PyField& object = field_self(field_of(self));
    // The borrow is taken by hand and refuses_change is asked later, so a key or value of the
    // wrong type is reported before the field's refusal to change.
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string_view k, v;
    if (!str_argument(key, "key", &k)) return nullptr;
    if (value == nullptr) {
      if (refuses_change(object)) return nullptr;
      if (!object.field.remove_metadata(k)) return key_error(key);
      Py_RETURN_NONE;
    }
    if (!str_argument(value, "value", &v) || refuses_change(object)) return nullptr;
    auto stored = object.field.set_metadata_value(k, v);
    if (!stored.ok()) return error_to_value_error(stored.error());
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// Staged before the borrow: a `values` object that reads this same field
// (its own view) is accepted.
PyObject* view_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    FieldMetadata::Map staged;
    if (!stage_pairs("update", args, nargs, kwnames, &staged)) return nullptr;
    // Bad arguments have been reported by now, before the field is asked whether it may change;
    // field_set_metadata does this the other way round.
    return field_for_mutation(field_of(self), [&](PyField& object) -> PyObject* {
      const std::vector<MetadataEntry> entries = entries_of(staged);
      if (auto status = object.field.update_metadata(entries); !status.ok()) {
        return error_to_value_error(status.error());
      }
      Py_RETURN_NONE;
    });
  });
}

PyObject* view_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("clear", {}, 0);
    // C++ has no arrays of length zero, so a method without parameters still passes one slot.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return field_for_mutation(field_of(self), [](PyField& object) -> PyObject* {
      object.field.clear_metadata();
      Py_RETURN_NONE;
    });
  });
}

// --- on Field

PyObject* field_metadata(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    if (g_metadata_view_type == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "the FieldMetadata class is not registered");
      return nullptr;
    }
    // Each access makes a new view, so field.metadata is field.metadata is False although the two
    // compare equal. nb::borrow takes the reference that the view will own.
    return new_instance<PyMetadataView>(g_metadata_view_type, nb::borrow(self));
  });
}

// The guard comes first and the staging runs under the writer's access, so the
// replacement is whole or nothing; a `values` reading this field meets the borrow.
PyObject* field_set_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return field_for_mutation(self, [&](PyField& object) -> PyObject* {
      FieldMetadata::Map staged;
      if (!stage_pairs("set_metadata", args, nargs, kwnames, &staged)) return nullptr;
      const std::vector<MetadataEntry> entries = entries_of(staged);
      // Entries not staged are dropped: with a and b stored, set_metadata({"c": "3"}) leaves c
      // alone, and set_metadata() asks for no entries at all.
      if (auto status = object.field.replace_metadata(entries); !status.ok()) {
        return error_to_value_error(status.error());
      }
      Py_RETURN_NONE;
    });
  });
}

// Python keeps pointers into this table, so it needs static storage, and the null entry marks its
// end. The three iterator methods differ only in the IterMode they pass to metadata_view_iterate.
PyMethodDef g_metadata_view_methods[] = {
    method_def("get", metadata_view_get,
               "get($self, key, default=None, /)\n--\n\nThe value under a key, or the default."),
    method_def("update", view_update,
               "update($self, values=None, /, **kwargs)\n--\n\n"
               "Writes the given entries, keywords winning over values; entries not named stay."),
    method_def("clear", view_clear, "clear($self)\n--\n\nRemoves every entry."),
    method_def("keys", view_iterator<IterMode::Keys, metadata_view_iterate>,
               "keys($self)\n--\n\nAn iterator of the keys, in key order."),
    method_def("values", view_iterator<IterMode::Values, metadata_view_iterate>,
               "values($self)\n--\n\nAn iterator of the values, in key order."),
    method_def("items", view_iterator<IterMode::Pairs, metadata_view_iterate>,
               "items($self)\n--\n\nAn iterator of (key, value) pairs, in key order."),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_metadata_view_slots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(metadata_view_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(metadata_view_ass_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(metadata_view_length)},
    {Py_sq_contains, reinterpret_cast<void*>(metadata_view_contains)},
    {Py_nb_bool, reinterpret_cast<void*>(view_bool)},
    {Py_tp_repr, reinterpret_cast<void*>(metadata_view_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(metadata_view_richcompare)},
    {Py_tp_iter, reinterpret_cast<void*>(metadata_view_iter)},
    {0, nullptr},
};

PyMethodDef g_metadata_field_methods[] = {
    method_def("set_metadata", field_set_metadata,
               "set_metadata($self, values=None, /, **kwargs)\n--\n\n"
               "Replace every metadata entry with exactly these, atomically.\n\n"
               "The live `metadata` view changes entry by entry; this method validates the\n"
               "whole replacement first, so a rejected entry leaves the field with the\n"
               "entries it already had rather than a half-applied set."),
    {nullptr, nullptr, 0, nullptr},
};

// There is no setter, so assigning to field.metadata raises AttributeError; the whole set is
// replaced through set_metadata.
PyGetSetDef g_metadata_field_getsets[] = {
    {"metadata", field_metadata, nullptr,
     "A live mapping view of this field's metadata.\n\n"
     "It carries the mapping protocol: `get`, `keys`, `values`, `items`, `update`\n"
     "and `clear`, item access, `in`, `len` and iteration over the keys.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type handed in must be the class of the field objects, since field_metadata and
// field_set_metadata take self to be a field.
const MemberFamily g_metadata_view_family([](PyObject* type) {
  return add_methods(type, g_metadata_field_methods) && add_getsets(type, g_metadata_field_getsets);
});

}  // namespace
}  // namespace field

bool register_field_metadata_view(PyObject* module) {
  // Zero means that the class does not exist yet and is created below. Any other result ends the
  // step here, and a negative one reports failure.
  if (int added = add_existing_class<field::PyMetadataView>(module, "FieldMetadata")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<field::PyMetadataView> cls(
        nb::handle(module), "FieldMetadata", nb::type_slots(field::g_metadata_view_slots), nb::is_final(),
        "A field's metadata, addressed by its keys.\n\n"
        "Item syntax on this view always means a metadata key, while item syntax on\n"
        "a `Field` means a nested child; the view is reached as `field.metadata`.\n"
        "It is a live view, not a snapshot: it holds the Python `Field` object and\n"
        "reaches the core through it on every call, so writes are visible in both\n"
        "directions, and mutation routes through the field's own cache-aware\n"
        "metadata methods.");
    // Stored before the methods are added, so the pointer is set by the time Python code can reach
    // a view.
    field::g_metadata_view_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), field::g_metadata_view_methods) && set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py
