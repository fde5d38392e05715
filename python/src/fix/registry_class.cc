/*
 * Binds the core FIX registry to a Python class and answers lookups on it by tag, name or path.
 * Subscripting and the `get`, `get_field` and `field` methods share `match_key`, which turns the
 * key into a `FixKey`, finds the definition with `best_match` and passes it to
 * `registry_definition`; that answers a kept Python object or a fresh copy. The copy, hash, repr
 * and listing methods read through `read_registry` instead. Code that changes a registry calls
 * `refuses_shared` first, which may swap the registry pointer. `register_fix_registry` must run
 * before `new_registry` can succeed, because it sets the type pointer both rely on.
 */
#include "fix/registry_class.h"

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "expression/field_path.h"
#include "field/object.h"
#include "fix/iterators.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixRegistry;

// Null until `register_fix_registry` builds the class. No reference is taken here, so the pointer
// relies on the class object staying alive. `registry_object` and `new_registry` test it before
// use.
PyTypeObject* g_type = nullptr;

// Shared by both ways of creating an instance, `tp_new` and vectorcall. The empty parameter list
// makes any argument an error, and each instance starts with a fresh registry that it alone holds.
PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("FixRegistry", {}, 0);
  // Nothing is ever stored here: C++ has no zero-length arrays, so one slot stands in as the
  // output pointer for a call without parameters.
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return new_instance<PyFixRegistry>(type, std::make_shared<FixRegistry>(FixRegistry::fresh()));
}

// The tuple and dict form of a constructor call is converted and then sent through the same
// `construct` as the vectorcall form, so the two cannot drift apart.
PyObject* registry_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

PyObject* registry_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// A length slot reports failure as -1, so a registry whose shared borrow is refused must answer
// that and not a size.
Py_ssize_t registry_length(PyObject* self) {
  PyFixRegistry& object = registry_self(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return -1;
  return static_cast<Py_ssize_t>(object.registry->size());
}

// The best match of a key: a tag by tag, a name by name, then as a path of
// at least two steps.
const tessmar::Field* best_match(const FixRegistry& registry, const FixKey& key) {
  if (const auto* tag = std::get_if<std::int32_t>(&key)) {
    // The sign is tested before the cast, since -1 would otherwise become 4294967295 and be looked
    // up as a real tag. Zero and negative tags simply find nothing.
    return *tag > 0 ? registry.field_by_tag(static_cast<std::uint32_t>(*tag)) : nullptr;
  }
  return registry.field_by_name_or_path(std::get<std::string_view>(key));
}

// The absence a best match that found nothing raises: the place is the tag,
// the name, or the path when the name reads as a path of two steps or more.
PyObject* best_match_absent(const FixKey& key) {
  using tessmar::fix::catalog::absent_key_error;
  // Only the message depends on the kind of key: the integer 35 reports "tag 35", while a name
  // that parses as a single step reports "name ..." and one of two or more steps reports "path
  // ...".
  if (const auto* tag = std::get_if<std::int32_t>(&key)) {
    return missing_key_error(absent_key_error("fix field", "tag " + std::to_string(*tag)));
  }
  const std::string_view name = std::get<std::string_view>(key);
  const auto path = FieldPath::parse(name);
  if (path.ok() && path->segments.items().size() >= 2) {
    return missing_key_error(absent_key_error("fix field", "path " + path->to_text()));
  }
  return missing_key_error(absent_key_error("fix field", "name " + std::string(name)));
}

// One key looked up under a shared borrow: the copy found, else `absent()`.
// `argument(PyObject**)` parses the call's arguments first.
template <class Argument, class Absent>
PyObject* match_key(PyObject* self, Argument&& argument, Absent&& absent) {
  // `argument` returns false with an exception set when the call is malformed, and `absent`
  // decides what a miss means: a KeyError, None or the caller's default. Each access method
  // differs only in these two callbacks.
  return guard([&]() -> PyObject* {
    PyFixRegistry& object = registry_self(self);
#if !defined(Py_GIL_DISABLED)
    // A plain int tag is looked up with the interpreter lock held throughout
    // and no Python code run: no writer can start meanwhile, so no share of
    // the borrow is taken (the arguments are read without Python code too).
    if (object.borrow.held_by_writer()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return nullptr;
    }
    PyObject* key = nullptr;
    if (!argument(&key)) return nullptr;
    // A plain tag returns from inside this block, found or not, so the shared borrow below is
    // reached just by the other kinds of key.
    if (std::int32_t tag = 0; plain_tag(key, &tag)) {
      const FixKey plain(tag);
      if (const tessmar::Field* found = best_match(*object.registry, plain)) return registry_definition(object, found);
      return absent(plain);
    }
    // The share is taken before the key is converted and is held until the answer is made. `found`
    // points into the registry, so a writer running in between could leave it dangling.
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
#else
    // Without the interpreter lock another thread may write at any moment, so here even a plain
    // tag needs the share before anything is read.
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    PyObject* key = nullptr;
    if (!argument(&key)) return nullptr;
#endif
    // A string key is held as a `string_view`, so its text must outlive the lookup; the caller's
    // reference to the key object covers the whole call. An empty result means the conversion
    // failed with an exception set.
    const auto converted = extract_key(key);
    if (!converted) return nullptr;
    if (const tessmar::Field* found = best_match(*object.registry, *converted)) {
      return registry_definition(object, found);
    }
    return absent(*converted);
  });
}

PyObject* registry_subscript(PyObject* self, PyObject* key) {
  // The interpreter has already isolated the single key, so the argument callback just passes it
  // on and cannot fail.
  return match_key(
      self,
      [&](PyObject** out) {
        *out = key;
        return true;
      },
      best_match_absent);
}

PyObject* field_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("field", {"key"}, 1);
  return match_key(
      self, [&](PyObject** out) { return params.parse(args, nargs, kwnames, out); }, best_match_absent);
}

// Differs from `field` only on a miss: the unused key is dropped and None is answered, so no
// exception is raised.
PyObject* get_field_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_field", {"key"}, 1);
  return match_key(
      self, [&](PyObject** out) { return params.parse(args, nargs, kwnames, out); },
      [](const FixKey&) { return Py_NewRef(Py_None); });
}

PyObject* get_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Read before the argument count is checked, hence the `nargs > 1` test. The pointer is borrowed
  // from the call's arguments, so a miss has to answer a new reference to it.
  PyObject* fallback = nargs > 1 ? args[1] : Py_None;
  return match_key(
      self,
      [&](PyObject** out) {
        // Must come before `args[0]` is read: a call with no arguments is refused here, for the
        // accepted count is one to two.
        if (!positional_only("get", nargs, kwnames, 1, 2)) return false;
        *out = args[0];
        return true;
      },
      [&](const FixKey&) { return Py_NewRef(fallback); });
}

PyObject* copy_of(PyObject* self) {
  return read_registry(self, [](const FixRegistry& registry) -> PyObject* {
    // The lock is released only inside this lambda and is held again when it returns, because
    // `wrap_registry` creates a Python object. The shared borrow taken by `read_registry` stays in
    // force meanwhile and keeps writers out while other threads run.
    auto copy = [&] {
      Release unlocked;
      return std::make_shared<FixRegistry>(registry);
    }();
    return wrap_registry(std::move(copy));
  });
}

// The slot answers 1, 0 or -1 for an error. A miss is a plain 0, so `0 in registry` is false and
// raises nothing.
int registry_contains(PyObject* self, PyObject* key) {
#if !defined(Py_GIL_DISABLED)
  // A plain int tag is tested without a share of the borrow, as `match_key` reads it.
  if (std::int32_t tag = 0; plain_tag(key, &tag)) {
    PyFixRegistry& object = registry_self(self);
    if (object.borrow.held_by_writer()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return -1;
    }
    return best_match(*object.registry, FixKey(tag)) != nullptr ? 1 : 0;
  }
#endif
  // `read_registry` answers a Python object, so the result travels as a bool object and is turned
  // back into an int below, where its reference is released.
  PyObject* answer = read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    const auto converted = extract_key(key);
    if (!converted) return nullptr;
    return PyBool_FromLong(best_match(registry, *converted) != nullptr);
  });
  if (answer == nullptr) return -1;
  const int found = answer == Py_True ? 1 : 0;
  Py_DECREF(answer);
  return found;
}

PyObject* registry_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    // The interpreter's bool comparison treats an object as equal to itself without calling the
    // slot, so `r != r` is false and takes no borrow.
    if (op == Py_NE) {
      // The negation of the interpreter's own equality of the two objects.
      const int equal = PyObject_RichCompareBool(self, other, Py_EQ);
      if (equal < 0) return nullptr;
      return PyBool_FromLong(!equal);
    }
    PyFixRegistry* right = registry_object(other);
    // Handing back NotImplemented lets the other operand try; for orderings such as `<` the
    // interpreter raises TypeError when neither side answers.
    if (right == nullptr || op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
    PyFixRegistry& left = registry_self(self);
    // Two instances may share one core registry. They are then equal by identity, with no need to
    // borrow or to compare contents.
    if (left.registry == right->registry) Py_RETURN_TRUE;
    // Both shares must be held through the comparison. If the second is refused, the first is
    // given back as `a` goes out of scope.
    SharedBorrow a(left.borrow);
    if (!a) return nullptr;
    SharedBorrow b(right->borrow);
    if (!b) return nullptr;
    return PyBool_FromLong(FixRegistry::eq(*left.registry, *right->registry));
  });
}

PyObject* registry_repr(PyObject* self) {
  return read_registry(self, [](const FixRegistry& registry) {
    return to_str("FixRegistry(" + std::to_string(registry.size()) + " fields)");
  });
}

PyObject* stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("stable_hash", {}, 0);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // The digest may use all 64 bits, so it is converted as unsigned; a signed conversion would
    // show values of 2^63 and above as negative.
    return PyLong_FromUnsignedLongLong(registry.stable_hash());
  });
}

PyObject* dialects(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("dialects", {}, 0);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const std::vector<std::string> names = registry.dialects();
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(names.size()));
    if (list == nullptr) return nullptr;
    // `PyList_New` leaves the entries null and `PyList_SET_ITEM` takes over each reference. On a
    // failure the list can still be released half filled, since null entries are skipped.
    for (std::size_t at = 0; at < names.size(); ++at) {
      PyObject* name = to_str(names[at]);
      if (name == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(at), name);
    }
    return list;
  });
}

// One identity-map source as a dict, keys in the order tag, map, key,
// follow, role (None when the record names none).
PyObject* idmap_source_dict(const tessmar::fix::IdMapSource& source) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Takes ownership of `value` even when it is null, so a failed conversion and a failed insertion
  // both come out as false and nothing leaks.
  const auto put = [&](const char* key, PyObject* value) {
    nb::object held = nb::steal(value);
    return held.is_valid() && PyDict_SetItemString(dict.ptr(), key, held.ptr()) == 0;
  };
  const tessmar::fix::idmap::IdMapKey& record = source.record;
  // The order of these calls fixes the key order of the dict. The chain stops at the first
  // failure, so no further Python object is made while an exception is pending.
  if (!put("tag", PyLong_FromUnsignedLong(source.tag)) ||
      !put("map", to_str(std::string(tessmar::fix::idmap::map_name(record.map)))) || !put("key", to_str(record.key)) ||
      !put("follow", PyBool_FromLong(record.follow ? 1 : 0)) ||
      !put("role", record.role ? to_str(*record.role) : Py_NewRef(Py_None))) {
    return nullptr;
  }
  return dict.release().ptr();
}

PyObject* idmap_sources(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("idmap_sources", {}, 0);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const std::vector<tessmar::fix::IdMapSource>& sources = registry.idmap_sources();
    // Owned by `nb::object`, so the early return in the loop frees the list with whatever entries
    // it already holds.
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(sources.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t at = 0; at < sources.size(); ++at) {
      PyObject* item = idmap_source_dict(sources[at]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(at), item);
    }
    return list.release().ptr();
  });
}

PyMethodDef g_methods[] = {
    method_def("get", get_method,
               "get($self, key, default=None, /)\n--\n\n"
               "The definition a tag or a name reaches best (a name that reaches nothing is tried as a dotted "
               "path of two steps or more), as a new Field; `default` when nothing answers."),
    method_def("get_field", get_field_method,
               "get_field($self, key)\n--\n\nAs `get`, answering None when nothing answers."),
    method_def("field", field_method,
               "field($self, key)\n--\n\nAs `get`, raising KeyError when nothing answers."),
    method_def("__copy__", copy_method<copy_of>,
               "__copy__($self)\n--\n\nAn independent copy: nothing of this registry is shared with it."),
    method_def("__deepcopy__", deepcopy_method<copy_of>,
               "__deepcopy__($self, _memo)\n--\n\nAs `__copy__`."),
    method_def("idmap_sources", idmap_sources,
               "idmap_sources($self)\n--\n\n"
               "Every identity-map record the definitions state, in tag order: dicts of tag, map, key, follow and "
               "role."),
    method_def("dialects", dialects,
               "dialects($self)\n--\n\n"
               "The dictionary names every definition's FIX:branches lists, lower-cased, sorted and each once."),
    method_def("stable_hash", stable_hash,
               "stable_hash($self)\n--\n\n"
               "A deterministic 64-bit digest of the definitions and code sets, equal across copies and processes."),
    {nullptr, nullptr, 0, nullptr},
};

// These slots are not the whole set: registration merges in those that other families have
// enrolled through `Families`. The zero entry ends the table.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(registry_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(registry_vectorcall)},
    {Py_sq_length, reinterpret_cast<void*>(registry_length)},
    {Py_sq_contains, reinterpret_cast<void*>(registry_contains)},
    {Py_mp_subscript, reinterpret_cast<void*>(registry_subscript)},
    {Py_tp_iter, reinterpret_cast<void*>(new_field_iterator)},
    {Py_tp_richcompare, reinterpret_cast<void*>(registry_richcompare)},
    {Py_tp_repr, reinterpret_cast<void*>(registry_repr)},
    {0, nullptr},
};

}  // namespace

// Makes no check at all: `self` must be a constructed `FixRegistry`. Objects of unknown type go
// through `registry_object`.
PyFixRegistry& registry_self(PyObject* self) { return *nb::inst_ptr<PyFixRegistry>(nb::handle(self)); }

PyFixRegistry* registry_object(PyObject* object) {
  // The order matters: the type check would dereference a null `g_type`, and the readiness check
  // is meaningful only for an instance of the class. An instance whose storage is not yet
  // constructed counts as no registry.
  if (g_type == nullptr || !PyObject_TypeCheck(object, g_type) || !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return &registry_self(object);
}

PyObject* new_registry(std::shared_ptr<FixRegistry> registry) {
  if (g_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the FixRegistry class is not registered");
    return nullptr;
  }
  return new_instance<PyFixRegistry>(g_type, std::move(registry));
}

// Call it under the exclusive borrow and take references into `*object.registry` only afterwards,
// because the pointer may be replaced. With two strong holders it raises and returns true; with
// one strong holder and a leftover weak one it swaps in a copy and returns false.
bool refuses_shared(PyFixRegistry& object) {
  if (tessmar::fix::sole_holder(object.registry)) return false;
  if (object.registry.use_count() == 1) {
    // Only a plan cache's weak hold is left, from a message built and since
    // dropped. The value it remembers is never changed: the change goes to a
    // copy under a handle of its own, and the old value ends here, which
    // expires the cached plans.
    object.registry = std::make_shared<FixRegistry>(*object.registry);
    return false;
  }
  const std::string message(tessmar::fix::kSharedRegistryMessage);
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return true;
}

PyObject* definition_or_none(const tessmar::Field* definition) {
  if (definition == nullptr) Py_RETURN_NONE;
  return field::new_field(*definition);
}

PyObject* AnswerCache::answer(const FixRegistry& registry, std::size_t slot) {
  const tessmar::Field& definition = registry.fields[slot];
#if defined(Py_GIL_DISABLED)
  // Another thread may take a kept object between the count test and the
  // answer: every call answers a copy of its own.
  return field::new_field(definition);
#else
  // A changed generation drops every kept object at once, so none made from an earlier state of
  // the registry is answered.
  if (generation_ != registry.generation()) {
    clear();
    generation_ = registry.generation();
  }
  // `slot` must be below the number of fields: the list grows to that size, which makes the index
  // on the next line valid.
  if (objects_.size() <= slot) objects_.resize(registry.fields.size(), nullptr);
  PyObject*& kept = objects_[slot];
  // Held by nothing but this cache and unchanged since it was made, the object
  // is what a new copy would be: no caller can tell the two apart.
  if (kept != nullptr && Py_REFCNT(kept) == 1 && field::same_as_new_copy(kept, definition)) return Py_NewRef(kept);
  // The new object starts with one reference, the caller's, and keeping it below makes two. Once
  // the caller lets go the count is back to 1, which is the state the reuse test above looks for.
  PyObject* made = field::new_field(definition);
  if (made == nullptr) return nullptr;
  PyObject* replaced = kept;
  kept = Py_NewRef(made);
  // Released last, when the slot already holds its new object, so code run by the release never
  // meets a dangling entry.
  Py_XDECREF(replaced);
  return made;
#endif
}

void AnswerCache::clear() {
  // The objects are moved out before any is released, because a release can run other code; that
  // code then finds an empty cache. The interpreter lock must be held here, also when the
  // destructor calls.
  std::vector<PyObject*> released = std::move(objects_);
  objects_.clear();
  for (PyObject* object : released) Py_XDECREF(object);
}

// Finds the slot from the address: a definition three elements past the start of `fields` gives
// slot 3. One stored elsewhere, or any pointer when `fields` is empty, falls outside the range and
// is answered as a plain copy.
PyObject* registry_definition(PyFixRegistry& object, const tessmar::Field* definition) {
  if (definition == nullptr) Py_RETURN_NONE;
  const std::vector<tessmar::Field>& fields = object.registry->fields;
  // Compared as integers, since ordering pointers into unrelated arrays is unspecified in C++.
  const auto at = reinterpret_cast<std::uintptr_t>(definition);
  const auto first = reinterpret_cast<std::uintptr_t>(fields.data());
  if (at >= first && at < first + fields.size() * sizeof(tessmar::Field)) {
    return object.answers.answer(*object.registry, (at - first) / sizeof(tessmar::Field));
  }
  return field::new_field(*definition);
}

}  // namespace tessmar::py::fix

namespace tessmar::py {

bool register_fix_registry(PyObject* module) {
  // Zero means the class does not exist yet and must be built; a positive value means it was added
  // to the module, a negative one that adding it failed.
  if (int added = add_existing_class<fix::PyFixRegistry>(module, "FixRegistry")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<fix::PyFixRegistry> cls(nb::handle(module), "FixRegistry",
                                       nb::type_slots(Families<fix::PyFixRegistry>::all_slots(fix::g_slots)),
                                       nb::is_final(),
                                       "FixRegistry()\n--\n\n"
                                       "The FIX dictionary: fields, components, groups, messages and code sets.");
    fix::g_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Each step runs only if the one before succeeded. Instances compare by content and can
    // change, so hashing is switched off; the last step adds the method tables that other families
    // enrolled.
    return add_methods(cls.ptr(), fix::g_methods) && set_unhashable(cls.ptr()) &&
           Families<fix::PyFixRegistry>::add_members(cls.ptr());
  });
}

}  // namespace tessmar::py
