// The metadata and property iterators of a field, and the metadata helpers
// the namespace views share. An iterator walks a snapshot of the map: every
// write to a field's metadata replaces the shared map, so the snapshot never
// changes under it and no access to the field is needed after creation.
#include "field/metadata_iter.h"

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <utility>

#include "lib/binding.h"
#include "lib/args.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::field {
namespace {

/// One step's entry: the key (or property name) and the value.
struct Step {
  // Both views point into the iterator's snapshot, so a step is valid only as long as that
  // snapshot lives.
  std::string_view key;
  std::string_view value;
};

// Each step searches the ordered map again from the cursor, so the iterator
// holds no position inside the map.
struct EveryEntry {
  // The Python class name, used for registration and in the error for a missing class.
  static constexpr const char* kClass = "PyFieldMetadataIterator";
  static std::optional<Step> after(const FieldMetadata& metadata, const std::optional<MetadataNamespace>&,
                                   const std::optional<std::string>& cursor) {
    // The cursor is the last key returned, and unset means start from the beginning. With keys a
    // and b, unset gives a, the cursor a gives b, and the cursor b gives nothing.
    auto item = metadata.entry_after(cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
    if (!item) return std::nullopt;
    return Step{item->key, item->value};
  }
};

// The same walk limited to one namespace, where the step's key and the cursor hold the property
// name as property_after reports it.
struct OneNamespace {
  static constexpr const char* kClass = "PyFieldPropertyIterator";
  static std::optional<Step> after(const FieldMetadata& metadata, const std::optional<MetadataNamespace>& space,
                                   const std::optional<std::string>& cursor) {
    auto property =
        metadata.property_after(*space, cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
    if (!property) return std::nullopt;
    return Step{property->name, property->value};
  }
};

// The state of one iterator. Walk does not appear in the fields; it makes the two iterators
// distinct C++ types, so each can be bound to its own Python class.
template <class Walk>
struct PyMetadataWalk {
  PyMetadataWalk(FieldMetadata m, std::optional<MetadataNamespace> s, std::size_t count, IterMode how)
      : snapshot(std::move(m)), space(std::move(s)), remaining(count), mode(how) {}
  FieldMetadata snapshot;
  std::optional<MetadataNamespace> space;
  // An owned copy of the last key or property name returned; empty until the first step succeeds.
  std::optional<std::string> cursor;
  // Serves __length_hint__ alone. The end of the walk is decided by the search and not by this
  // count.
  std::size_t remaining;
  IterMode mode;
  BorrowFlag borrow;
};

using PyFieldMetadataIterator = PyMetadataWalk<EveryEntry>;
using PyFieldPropertyIterator = PyMetadataWalk<OneNamespace>;

// Holds one class pointer per walk, null until register_walk fills it. It is returned by reference
// so that registration can assign to it.
template <class Walk>
PyTypeObject*& type_of() {
  static PyTypeObject* type = nullptr;
  return type;
}

// nanobind does no type check here, so self must be an instance of the class registered for this
// Walk.
template <class Walk>
PyMetadataWalk<Walk>& walk_of(PyObject* self) {
  return *nb::inst_ptr<PyMetadataWalk<Walk>>(nb::handle(self));
}

PyObject* step_result(const Step& step, IterMode mode) {
  switch (mode) {
    case IterMode::Keys: return to_str(step.key);
    case IterMode::Values: return to_str(step.value);
    // The remaining mode returns a key and value pair.
    default: {
      nb::object key = nb::steal(to_str(step.key));
      nb::object value = nb::steal(to_str(step.value));
      // Either conversion can fail, and PyTuple_Pack must not be given a null. It takes its own
      // references, so the two locals can release theirs.
      if (!key.is_valid() || !value.is_valid()) return nullptr;
      return PyTuple_Pack(2, key.ptr(), value.ptr());
    }
  }
}

// An iterator returns itself, with a new reference for the caller. A second loop over it therefore
// goes on from where the first one stopped.
template <class Walk>
PyObject* iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    SharedBorrow borrow(walk_of<Walk>(self).borrow);
    if (!borrow) return nullptr;
    return Py_NewRef(self);
  });
}

template <class Walk>
PyObject* next(PyObject* self) {
  return guard([&]() -> PyObject* {
    auto& it = walk_of<Walk>(self);
    // Exclusive because a step moves the cursor and the count.
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    const std::optional<Step> step = Walk::after(it.snapshot, it.space, it.cursor);
    // The cursor is left at the last key, so each later call searches again, finds nothing and
    // ends in the same way.
    if (!step) {
      it.remaining = 0;
      return nullptr;  // the end, without an exception
    }
    // The result is built before the cursor moves. If building it fails, the next call returns the
    // same entry instead of skipping it.
    PyObject* result = step_result(*step, it.mode);
    if (result == nullptr) return nullptr;
    it.cursor = std::string(step->key);
    // The count is unsigned, so going below zero would wrap to a huge hint.
    if (it.remaining > 0) --it.remaining;
    return result;
  });
}

template <class Walk>
PyObject* length_hint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__length_hint__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    auto& it = walk_of<Walk>(self);
    SharedBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    // Starts at the number of entries and drops by one per step: 3 entries with 1 returned give 2.
    return PyLong_FromSize_t(it.remaining);
  });
}

// One static table per walk, because the type keeps pointing to it after registration.
template <class Walk>
PyMethodDef* methods() {
  static PyMethodDef defs[] = {
      method_def("__length_hint__", length_hint<Walk>,
                 "__length_hint__($self)\n--\n\nThe number of entries not yet returned."),
      {nullptr, nullptr, 0, nullptr},
  };
  return defs;
}

// The slot list ends with a zero entry. Both functions are template instances, so each class gets
// its own pair.
template <class Walk>
PyType_Slot* slots() {
  static PyType_Slot defs[] = {
      {Py_tp_iter, reinterpret_cast<void*>(iter<Walk>)},
      {Py_tp_iternext, reinterpret_cast<void*>(next<Walk>)},
      {0, nullptr},
  };
  return defs;
}

// Creates the iterator object for both public functions. A class that was not registered gives
// RuntimeError instead of a null type being used.
template <class Walk>
PyObject* new_walk(FieldMetadata metadata, std::optional<MetadataNamespace> space, std::size_t count,
                   IterMode mode) {
  PyTypeObject* type = type_of<Walk>();
  if (type == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "the %s class is not registered", Walk::kClass);
    return nullptr;
  }
  return new_instance<PyMetadataWalk<Walk>>(type, std::move(metadata), std::move(space), count, mode);
}

template <class Walk>
bool register_walk(PyObject* module, const char* doc) {
  using Object = PyMetadataWalk<Walk>;
  // The result has three meanings: zero means the class does not exist yet and is created below, a
  // positive value means it was added, and a negative one is a failure.
  if (int added = add_existing_class<Object>(module, Walk::kClass)) return added > 0;
  nb::class_<Object> cls(nb::handle(module), Walk::kClass, nb::type_slots(slots<Walk>()), nb::is_final(), doc);
  // Recorded here so that new_walk can create instances; until this line runs it raises its error.
  type_of<Walk>() = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // The class is made unhashable last, and only if its methods were added.
  return add_methods(cls.ptr(), methods<Walk>()) && set_unhashable(cls.ptr());
}

}  // namespace

PyObject* new_metadata_iterator(const Field& snapshot, IterMode mode) {
  // The shared map alone is the snapshot: every write replaces a shared map.
  return new_walk<EveryEntry>(snapshot.metadata(), std::nullopt, snapshot.metadata().size(), mode);
}

// Walks one namespace of the field, with the count taken from a view of that namespace alone so
// the length hint leaves out other entries.
PyObject* new_property_iterator(const Field& snapshot, MetadataNamespace space, IterMode mode) {
  // Counted before the namespace is moved into the iterator on the next line.
  const std::size_t count = ProtocolField(space, snapshot).size();
  return new_walk<OneNamespace>(snapshot.metadata(), std::move(space), count, mode);
}

// A missing role is an empty optional, which never equals one holding a value, so the answer is
// then false.
bool has_holder_role(const ProtocolField& view) { return view.get("role") == std::optional<std::string_view>("holder"); }

bool protocol_views_equal(const ProtocolField& left, const ProtocolField& right) {
  return ProtocolField::equals(left, right);
}

}  // namespace tessmar::py::field

namespace tessmar::py {

// Registers both iterator classes; the second is tried only if the first succeeded. This has to
// run before either iterator is created.
bool register_metadata_iterators(PyObject* module) {
  return run_register_step(module, [](PyObject* module) {
    return field::register_walk<field::EveryEntry>(module, "Iterator over a field's metadata entries, in key order.") &&
           field::register_walk<field::OneNamespace>(module,
                                                     "Iterator over one namespace's properties of a field, in key order.");
  });
}

}  // namespace tessmar::py
