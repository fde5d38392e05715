// `ProtocolField`: a live view of one metadata namespace of a field, whose
// properties are addressed by their bare names, and the view attributes of
// `Field` that hand one out (`field.http`, `field.protocol("s3a")`, ...).
#include <nanobind/nanobind.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "field/children.h"
#include "field/metadata_iter.h"
#include "field/object.h"
#include "field/properties.h"
#include "field/views.h"
#include "fix/field_edit.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace field {

namespace {

// Sets the TypeError and returns false, so a check can return this call directly. For role on a
// view whose scheme is named http the text reads: role is a digest property, and this is a http
// view.
bool refuse_view(const MetadataNamespace& space, std::string message) {
  message += ", and this is a ";
  message += space.name();
  message += " view";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// On false the exception is already set, so callers return their own failure value and add
// nothing. The kind is used in the message alone; the test itself is on the scheme.
bool require(const MetadataNamespace& space, KnownScheme known, std::string_view property, std::string_view kind) {
  if (space.is(known)) return true;
  return refuse_view(space, std::string(property) + " is a " + std::string(kind) + " property");
}

}  // namespace

// This and the checks below stand outside the unnamed namespace, so other source files can link to
// them. They look at the namespace only, so no borrow of the field is needed to call them.
bool require_fix_view(const MetadataNamespace& space, std::string_view property) {
  return require(space, KnownScheme::Fix, property, "fix");
}

bool require_digest_view(const MetadataNamespace& space, std::string_view property) {
  return require(space, KnownScheme::Digest, property, "digest");
}

bool require_python_view(const MetadataNamespace& space, std::string_view property) {
  return require(space, KnownScheme::Python, property, "python");
}

bool require_partition_view(const MetadataNamespace& space, std::string_view property) {
  return require(space, KnownScheme::Partition, property, "partition");
}

// Two schemes pass here, which require cannot express, so the message is written out and names
// sources itself.
bool require_partition_or_digest_view(const MetadataNamespace& space) {
  if (space.is(KnownScheme::Partition) || space.is(KnownScheme::Digest)) return true;
  return refuse_view(space, "sources is a partition or digest property");
}

// Moves the cursor past the property it returns, so repeated calls walk the source once. With a, b
// and c in the source and b in the target, the calls give a, then c, then nullopt. The pair owns
// its strings and stays valid after the cursor has moved on.
std::optional<std::pair<std::string, std::string>> next_absent_property(NamespaceCursor& source,
                                                                        const ProtocolField& target) {
  while (std::optional<MetadataProperty> property = FieldMetadata::iter_prefix(source)) {
    // Presence decides, not the value: a name the target holds with an empty value is still
    // skipped.
    if (target.get(property->name)) continue;
    return std::pair{std::string(property->name), std::string(property->value)};
  }
  return std::nullopt;
}

namespace {

// Null until register_protocol_field stores the class; new_view raises RuntimeError while it is.
PyTypeObject* g_namespace_view_type = nullptr;

// Sets no exception on null. The comparison answers NotImplemented in that case, while merge_with
// raises its own error.
PyProtocolField* namespace_view_object(PyObject* object) {
  if (g_namespace_view_type == nullptr || !PyObject_TypeCheck(object, g_namespace_view_type) ||
      !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return &view_self(object);
}

PyObject* new_view(PyObject* field, MetadataNamespace space) {
  if (g_namespace_view_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the ProtocolField class is not registered");
    return nullptr;
  }
  // The view gets its own namespace value and a new reference to the field. Nothing is read from
  // the field here, so this works whatever borrows are active.
  return new_instance<PyProtocolField>(g_namespace_view_type, std::move(space), nb::borrow(field));
}

// `KeyError` carrying the full key of a property: prefix, colon, the name as given.
PyObject* missing_property(const MetadataNamespace& space, std::string_view name) {
  // For the prefix FIX and the name tag the error carries FIX:tag, the key as it would stand in
  // field.metadata, so the message also shows which namespace was searched.
  std::string key = space.metadata_name();
  key += ':';
  key += name;
  PyObject* text = to_str(key);
  // If the text itself cannot be made, that exception stays in place of the KeyError.
  if (text == nullptr) return nullptr;
  // key_error is called for the exception it sets; its result is dropped because text must still
  // be released before the null return.
  key_error(text);
  Py_DECREF(text);
  return nullptr;
}

// Runs `answer(const ProtocolField&)` over the view's field under a shared borrow.
template <class F>
PyObject* read_view(PyObject* self, F&& answer) {
  const PyProtocolField& view = view_self(self);
  // The ProtocolField is built on the borrowed field and lasts for this one call, so answer must
  // return a finished Python object and keep neither the view nor text taken from it.
  return read_field(view.field.ptr(), [&](const PyField& f) { return answer(ProtocolField(view.space, f.field)); });
}

// --- the view's mapping protocol

PyObject* namespace_view_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // Both parameters are positional-only.
    if (!positional_only("get", nargs, kwnames, 1, 2)) return nullptr;
    Args<2> a;
    // The check above has limited nargs to 1 or 2, so this cannot run past the two slots. With one
    // argument the second slot stays null, which the code below reads as no default given.
    for (Py_ssize_t i = 0; i < nargs; ++i) a.slot[i] = args[i];
    return read_view(self, [&](const ProtocolField& view) -> PyObject* {
      std::string_view name;
      if (!str_argument(a[0], "name", &name)) return nullptr;
      if (auto value = view.get(name)) return to_str(*value);
      // The default comes back as the same object, with a new reference and no check of its type,
      // so get("x", 0) gives 0 when x is absent.
      return Py_NewRef(a[1] != nullptr ? a[1] : Py_None);
    });
  });
}

PyObject* namespace_view_subscript(PyObject* self, PyObject* key) {
  return read_view(self, [&](const ProtocolField& view) -> PyObject* {
    std::string_view name;
    if (!str_argument(key, "name", &name)) return nullptr;
    if (auto value = view.get(name)) return to_str(*value);
    // Unlike the metadata view, which raises with the key object it was given, this error shows
    // the full prefixed key.
    return missing_property(view.protocol(), name);
  });
}

int namespace_view_contains(PyObject* self, PyObject* key) {
  // A key that is not a str is simply absent, so the in operator gives False for it and raises
  // nothing.
  if (!PyUnicode_Check(key)) return 0;
  PyObject* found = read_view(self, [&](const ProtocolField& view) -> PyObject* {
    std::string_view name;
    if (!host::text(key, &name)) return nullptr;
    return PyBool_FromLong(view.get(name).has_value());
  });
  // Null means an exception is set, and -1 passes it on; otherwise the bool is turned into 0 or 1
  // and released.
  if (found == nullptr) return -1;
  const int answer = found == Py_True;
  Py_DECREF(found);
  return answer;
}

Py_ssize_t namespace_view_length(PyObject* self) {
  // Counts the properties of this namespace, not all the field's entries. The number passes
  // through a Python int because read_field returns objects.
  PyObject* size = read_view(self, [](const ProtocolField& view) { return PyLong_FromSize_t(view.size()); });
  if (size == nullptr) return -1;
  const Py_ssize_t n = PyLong_AsSsize_t(size);
  Py_DECREF(size);
  return n;
}

// The iterators walk the namespace in a copy of the field taken now.
PyObject* namespace_view_iterate(PyObject* self, IterMode mode) {
  const PyProtocolField& view = view_self(self);
  // Goes through read_field and not read_view because the iterator takes the whole field and picks
  // out the namespace itself. No borrow remains once the iterator exists, so the field can be
  // changed during the loop.
  return read_field(view.field.ptr(), [&](const PyField& f) { return new_property_iterator(f.field, view.space, mode); });
}

PyObject* namespace_view_iter(PyObject* self) { return namespace_view_iterate(self, IterMode::Keys); }

// Writes go through the field's own mutation guard.
int namespace_view_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  const PyProtocolField& view = view_self(self);
  PyObject* done = guard([&]() -> PyObject* {
    PyField& object = field_self(view.field.ptr());
    // Held from before the key is converted until the write is done. It is taken here and not
    // through field_for_mutation so that a wrong type is reported ahead of a field that refuses
    // changes.
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string_view name, text;
    if (!str_argument(key, "name", &name)) return nullptr;
    // A null value is Python's form of del view[name].
    if (value == nullptr) {
      if (refuses_change(object)) return nullptr;
      // Deleting a name that is not there raises KeyError with the prefixed key and changes
      // nothing.
      if (!object.field.remove_property(view.space, name)) return missing_property(view.space, name);
      Py_RETURN_NONE;
    }
    // The value is converted first; refuses_change is asked only if that worked, so a failure here
    // leaves a single exception set.
    if (!str_argument(value, "value", &text) || refuses_change(object)) return nullptr;
    // The core may still reject the property, and its error is raised as ValueError.
    auto stored = object.field.set_property(view.space, name, text);
    if (!stored.ok()) return error_to_value_error(stored.error());
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// ProtocolField("FIX", {"tag":"35"}): the prefix, then the text form.
PyObject* namespace_view_repr(PyObject* self) {
  return read_view(self, [](const ProtocolField& view) {
    return to_str("ProtocolField(\"" + view.protocol().metadata_name() + "\", " + view.fmt_display() + ")");
  });
}

PyObject* view_str(PyObject* self) {
  // str() gives the bare text form, which repr() wraps in the class name and the prefix.
  return read_view(self, [](const ProtocolField& view) { return to_str(view.fmt_display()); });
}

PyObject* namespace_view_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    PyProtocolField* b = namespace_view_object(other);
    // Ordering operators and operands of other types are left to Python, so a view never equals a
    // dict.
    if (b == nullptr || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const PyProtocolField& a = view_self(self);
    PyField& left = field_self(a.field.ptr());
    PyField& right = field_self(b->field.ptr());
    SharedBorrow lb(left.borrow);
    if (!lb) return nullptr;
    // Declared outside the if because both fields are read further down, and a borrow local to
    // that block would have ended by then. When both views share one field, the first borrow
    // covers both.
    std::optional<SharedBorrow> rb;
    if (&left != &right) {
      rb.emplace(right.borrow);
      if (!*rb) return nullptr;
    }
    // The comparison runs even for a single field, since the two views may address different
    // namespaces. Names and values alone count: a FIX view with a = 1 equals an HTTP view with a =
    // 1, and two empty views are equal.
    const bool equal = protocol_views_equal(ProtocolField(a.space, left.field), ProtocolField(b->space, right.field));
    return PyBool_FromLong(equal == (op == Py_EQ));
  });
}

PyObject* view_merge_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("merge_with", {"other"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The lookup reports no error of its own, so the block below raises one and adds a note that
    // other was the argument being handled.
    PyProtocolField* other = namespace_view_object(a[0]);
    if (other == nullptr) {
      host::not_an_instance(a[0], "ProtocolField");
      host::note_processing("other");
      return nullptr;
    }
    // A copy of the source first: the source may be this very field.
    std::optional<Field> source = field_from_python(other->field.ptr());
    if (!source) return nullptr;
    const PyProtocolField& view = view_self(self);
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      // The cursor walks the copy, which is declared outside this callback and so outlives it. The
      // borrow on the target therefore never has to be shared with a reader of the other view.
      NamespaceCursor cursor = source->properties_in(other->space);
      // The target reads the very field that is about to change, so the additions are collected
      // first and written after the loop. Had each been written at once, a later lookup would run
      // against a field already changed.
      const ProtocolField target(view.space, object.field);
      std::vector<std::pair<std::string, std::string>> added;
      while (auto property = next_absent_property(cursor, target)) {
        // The name is put under this view's prefix, not the source's. Merging an HTTP view with
        // tag = 1 and a = 2 into a FIX view that has tag = 35 adds FIX:a = 2 and leaves FIX:tag at
        // 35.
        added.emplace_back(metadata::property_key(view.space, property->first), std::move(property->second));
      }
      // Made once added is complete; added must not change or go away until update_metadata has
      // returned.
      std::vector<MetadataEntry> entries(added.begin(), added.end());
      // One call carries all the additions, and a rejection by the core is raised as ValueError.
      if (auto status = object.field.update_metadata(entries); !status.ok()) {
        return error_to_value_error(status.error());
      }
      Py_RETURN_NONE;
    });
  });
}

// The FIX view's dictionary membership ("FIX:branches").
PyObject* view_add_branch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("add_branch", {"dialect"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    const PyProtocolField& view = view_self(self);
    // The argument is converted before the scheme is checked.
    std::string_view dialect;
    if (!str_argument(a[0], "dialect", &dialect)) return nullptr;
    // Checked before the mutation guard, so a view of another scheme raises the TypeError about
    // its scheme even when the field would refuse the change.
    if (!require_fix_view(view.space, "branches")) return nullptr;
    // dialect is a view of the argument's text; the caller holds the argument for the whole call,
    // so it is still valid inside the callback.
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      if (auto status = tessmar::fix::field::union_branch(object.field, dialect); !status.ok()) {
        return error_to_value_error(status.error());
      }
      Py_RETURN_NONE;
    });
  });
}

PyObject* view_has_branch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("has_branch", {"dialect"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    const PyProtocolField& view = view_self(self);
    // The argument is converted before the scheme is checked.
    std::string_view dialect;
    if (!str_argument(a[0], "dialect", &dialect)) return nullptr;
    if (!require_fix_view(view.space, "branches")) return nullptr;
    // A read under a shared borrow, so this also answers for a field that refuses changes.
    return read_field(view.field.ptr(), [&](const PyField& f) -> PyObject* {
      return PyBool_FromLong(tessmar::fix::cfb::has_branch(f.field, dialect));
    });
  });
}

// --- bulk writes: every pair read first, then the gate, then one validated change

// Whether a stored key lies in the view's namespace: its prefix, then a colon.
bool protocol_in_namespace(std::string_view key, std::string_view prefix) {
  // With the prefix FIX, FIX:tag matches, FIXED:tag fails because its fourth character is E and
  // not a colon, and FIX alone fails on length. The length test must come first, since it keeps
  // the index in the last test inside the key. Case matters.
  return key.size() > prefix.size() && key.starts_with(prefix) && key[prefix.size()] == ':';
}

// Turns bare names into full metadata keys, in the order of the map. The strings are new and owned
// by the result, which protocol_borrowed then turns into the entries the core takes.
std::vector<std::pair<std::string, std::string>> protocol_prefixed(const MetadataNamespace& space,
                                                          const FieldMetadata::Map& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs) out.emplace_back(metadata::property_key(space, name), value);
  return out;
}

// The argument must outlive the result's use; protocol_view_set and protocol_view_update keep it
// as a local until the core call is over.
std::vector<MetadataEntry> protocol_borrowed(const std::vector<std::pair<std::string, std::string>>& owned) {
  return std::vector<MetadataEntry>(owned.begin(), owned.end());
}

PyObject* protocol_view_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    FieldMetadata::Map pairs;
    // Staged before the field is taken for writing, so values may be a view of this same field,
    // and a bad argument is reported before the field is touched.
    if (!stage_pairs("set", args, nargs, kwnames, &pairs)) return nullptr;
    const PyProtocolField& view = view_self(self);
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      const std::string prefix = view.space.metadata_name();
      std::vector<std::pair<std::string, std::string>> owned;
      // replace_metadata drops whatever it is not given, so the entries outside this namespace
      // must be gathered first or they would be lost. With FIX:tag, HTTP:etag and description
      // stored, fix.set({"a": "1"}) passes HTTP:etag, description and FIX:a, and so FIX:tag goes.
      for (const auto& [key, value] : object.field.metadata_map()) {
        if (!protocol_in_namespace(key, prefix)) owned.emplace_back(key, value);
      }
      // Appended after the kept entries. The loop runs over a temporary vector, so its strings can
      // be moved out. With nothing staged this adds nothing, and set() just empties the namespace.
      for (auto& entry : protocol_prefixed(view.space, pairs)) owned.push_back(std::move(entry));
      // One call takes both the kept and the new entries, so there is no moment at which the old
      // properties are gone and the new ones not yet stored.
      if (auto status = object.field.replace_metadata(protocol_borrowed(owned)); !status.ok()) {
        return error_to_value_error(status.error());
      }
      Py_RETURN_NONE;
    });
  });
}

PyObject* protocol_view_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    FieldMetadata::Map pairs;
    if (!stage_pairs("update", args, nargs, kwnames, &pairs)) return nullptr;
    const PyProtocolField& view = view_self(self);
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      // The names given are bare: update(tag="35") on a FIX view writes the key FIX:tag. Nothing
      // has to be gathered from the field, because update_metadata leaves the entries it is not
      // given.
      const std::vector<std::pair<std::string, std::string>> owned = protocol_prefixed(view.space, pairs);
      if (auto status = object.field.update_metadata(protocol_borrowed(owned)); !status.ok()) {
        return error_to_value_error(status.error());
      }
      Py_RETURN_NONE;
    });
  });
}

PyObject* protocol_view_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("clear", {}, 0);
    // An unused slot, since an array cannot have length zero.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const PyProtocolField& view = view_self(self);
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      // Limited to the view's namespace, whereas clear on field.metadata empties the whole field.
      object.field.clear_properties(view.space);
      Py_RETURN_NONE;
    });
  });
}

PyObject* protocol_view_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("key", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!str_argument(a[0], "name", &name)) return nullptr;
    // Pure text work: the field is neither borrowed nor searched, so the key is returned whether
    // or not such a property exists. On a FIX view the name tag gives FIX:tag.
    std::string key(view_self(self).space.metadata_name());
    key += ':';
    key += name;
    return to_str(key);
  });
}

PyObject* protocol_view_prefix(PyObject* self, void*) {
  // The same text as the namespace attribute; both read metadata_name(), while scheme reads
  // name().
  return guard([&] { return to_str(view_self(self).space.metadata_name()); });
}

// The field's own "description", read and written through the fix view.
PyObject* protocol_view_description(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_fix_view(view.space, "description")) return nullptr;
    // This reads the field's description, not a FIX:description property. It is None when there is
    // none.
    return read_field(view.field.ptr(), [](const PyField& f) { return text_or_none(f.field.description()); });
  });
}

int protocol_view_set_description(PyObject* self, PyObject* value, void*) {
  PyObject* done = guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    // The scheme comes first, so del on a view of another scheme raises TypeError, and on a fix
    // view the AttributeError below.
    if (!require_fix_view(view.space, "description")) return nullptr;
    // Python calls the setter with a null value for del, and str_argument must not see that.
    if (value == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "property has no deleter");
      return nullptr;
    }
    std::string_view text;
    if (!str_argument(value, "value", &text)) return nullptr;
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      // Written under the bare key description, with no prefix, so it also shows up as
      // field.metadata["description"] and is left alone by clear and set on this view.
      if (auto stored = object.field.set_metadata_value("description", text); !stored.ok()) {
        return error_to_value_error(stored.error());
      }
      Py_RETURN_NONE;
    });
  });
  // A setter reports through an int, so the None that stands for success is released and becomes
  // 0.
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyObject* view_scheme(PyObject* self, void*) {
  // The scheme's name, as used in the error messages of refuse_view; the prefix of the keys is
  // metadata_name() instead.
  return guard([&] { return to_str(view_self(self).space.name()); });
}

PyObject* view_namespace(PyObject* self, void*) {
  return guard([&] { return to_str(view_self(self).space.metadata_name()); });
}

// The view's own "comment" and "display", else the field's bare entries.
PyObject* view_comment(PyObject* self, void*) {
  return read_view(self, [](const ProtocolField& view) { return text_or_none(view.comment()); });
}

PyObject* view_display(PyObject* self, void*) {
  return read_view(self, [](const ProtocolField& view) { return text_or_none(view.display()); });
}

// The namespace-specific properties: each checks the view's scheme first.
enum class Guard { Python, Partition, Digest, PartitionOrDigest, Fix };

struct GuardedProperty {
  // Serves both as the Python attribute and as the property looked up in the namespace.
  const char* name;
  Guard guard;
};

// The getset entries point at these elements as their closures, so the array must have static
// storage. A new row is enough to add a read-only property, because add_view_members walks the
// array.
constexpr std::array<GuardedProperty, 1> kGuarded = {{
    {"role", Guard::Digest},
}};

// On false the TypeError has been set by the check that failed.
bool passes(const MetadataNamespace& space, const GuardedProperty& property) {
  switch (property.guard) {
    case Guard::Python: return require_python_view(space, property.name);
    case Guard::Partition: return require_partition_view(space, property.name);
    case Guard::Digest: return require_digest_view(space, property.name);
    case Guard::PartitionOrDigest: return require_partition_or_digest_view(space);
    case Guard::Fix: return require_fix_view(space, property.name);
  }
  return false;
}

PyObject* get_guarded(PyObject* self, void* closure) {
  // One getter serves every row; the closure, set in add_view_members, tells it which property was
  // asked for.
  const GuardedProperty& property = *static_cast<const GuardedProperty*>(closure);
  return guard([&]() -> PyObject* {
    // Runs before the field is borrowed, and separates the two ways to find nothing: a view of the
    // wrong scheme raises TypeError, while a view of the right one without the property gives
    // None.
    if (!passes(view_self(self).space, property)) return nullptr;
    return read_view(self, [&](const ProtocolField& view) { return text_or_none(view.get(property.name)); });
  });
}

// Must stay in place for as long as the class exists, since Python keeps pointers to these
// entries. The same view_iterator template as in the metadata view builds keys, values and items,
// here over namespace_view_iterate.
PyMethodDef g_namespace_view_methods[] = {
    method_def("get", namespace_view_get,
               "get($self, name, default=None, /)\n--\n\nThe value of a property, or the default."),
    method_def("keys", view_iterator<IterMode::Keys, namespace_view_iterate>,
               "keys($self)\n--\n\nAn iterator of the property names."),
    method_def("values", view_iterator<IterMode::Values, namespace_view_iterate>,
               "values($self)\n--\n\nAn iterator of the values."),
    method_def("items", view_iterator<IterMode::Pairs, namespace_view_iterate>,
               "items($self)\n--\n\nAn iterator of (name, value) pairs, in key order."),
    method_def("key", protocol_view_key,
               "key($self, name)\n--\n\nThe metadata key of a property: the prefix, a colon and the name as given."),
    method_def("set", protocol_view_set,
               "set($self, values=None, /, **kwargs)\n--\n\n"
               "Replaces this protocol's properties with exactly these, in one change:\n"
               "every entry is validated first, and a refusal leaves the field as it was.\n"
               "Other protocols' keys and the field's straight keys stay."),
    method_def("update", protocol_view_update,
               "update($self, values=None, /, **kwargs)\n--\n\n"
               "Writes the given properties in one change, keywords winning over values;\n"
               "properties not named keep their values."),
    method_def("clear", protocol_view_clear, "clear($self)\n--\n\nRemoves every property of this protocol."),
    method_def("merge_with", view_merge_with,
               "merge_with($self, other)\n--\n\n"
               "Adds the other view's properties to this view's namespace. A name this\n"
               "view already carries keeps its value, so the merge only ever adds."),
    method_def("add_branch", view_add_branch,
               "add_branch($self, dialect)\n--\n\n"
               "Adds a dictionary to the FIX definition's \"FIX:branches\": the names\n"
               "lowercased, each once under loose comparison, sorted by their bytes.\n"
               "A dialect already listed changes nothing; an empty dialect or one\n"
               "holding a comma raises ValueError. FIX views only."),
    method_def("has_branch", view_has_branch,
               "has_branch($self, dialect)\n--\n\n"
               "Whether \"FIX:branches\" lists the dictionary, compared loosely\n"
               "(ASCII case, spaces, hyphens and underscores ignored). FIX views only."),
    {nullptr, nullptr, 0, nullptr},
};

// There is no truth slot, so bool() falls back to the length, and a view of an empty namespace is
// false.
PyType_Slot g_namespace_view_slots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(namespace_view_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(namespace_view_ass_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(namespace_view_length)},
    {Py_sq_contains, reinterpret_cast<void*>(namespace_view_contains)},
    {Py_tp_repr, reinterpret_cast<void*>(namespace_view_repr)},
    {Py_tp_str, reinterpret_cast<void*>(view_str)},
    {Py_tp_richcompare, reinterpret_cast<void*>(namespace_view_richcompare)},
    {Py_tp_iter, reinterpret_cast<void*>(namespace_view_iter)},
    {0, nullptr},
};

// --- the view attributes of Field

struct ViewAttribute {
  // The attribute on Field, which need not match the scheme: the Field scheme is reached as
  // field_properties.
  const char* name;
  KnownScheme scheme;
  const char* doc;
};

// field_view receives a pointer to one of these elements, so the array needs static storage. Keep
// the count equal to the number of rows: a larger one compiles and leaves rows with a null name at
// the end.
constexpr std::array<ViewAttribute, 23> kViewAttributes = {{
    {"http", KnownScheme::Http, "Returns the live HTTP and HTTPS property view."},
    {"file", KnownScheme::File, "Returns the live file protocol property view."},
    {"urn", KnownScheme::Urn, "Returns the live uniform resource name property view."},
    {"postgres", KnownScheme::Postgres, "Returns the live short-spelling `PostgreSQL` property view."},
    {"postgresql", KnownScheme::Postgresql, "Returns the live long-spelling `PostgreSQL` property view."},
    {"mysql", KnownScheme::Mysql, "Returns the live `MySQL` property view."},
    {"arrow", KnownScheme::Arrow, "Returns the live Arrow property view."},
    {"sql", KnownScheme::Sql, "Returns the live generic SQL property view."},
    {"glue", KnownScheme::Glue, "Returns the live AWS Glue property view."},
    {"iceberg", KnownScheme::Iceberg, "Returns the live Apache Iceberg property view."},
    {"fix", KnownScheme::Fix, "Returns the live Financial Information eXchange property view."},
    {"field_properties", KnownScheme::Field,
     "Returns the live Tessmar field property view.\n\n"
     "It is named for the namespace it exposes rather than plain `field`, which\n"
     "on a schema node reaches a nested child."},
    {"digest", KnownScheme::Digest, "Returns the live row-digest property view."},
    {"identity", KnownScheme::Identity, "Returns the live generic field-identity property view."},
    {"partition", KnownScheme::Partition, "Returns the live generic partition-field property view."},
    {"transform", KnownScheme::Transform, "Returns the live generic transform-field property view."},
    {"s3", KnownScheme::S3, "Returns the live Amazon S3 property view."},
    {"gs", KnownScheme::Gs, "Returns the live Google Cloud Storage property view."},
    {"az", KnownScheme::Az, "Returns the live Azure Blob Storage property view."},
    {"spark", KnownScheme::Spark, "Returns the live Apache Spark property view."},
    {"polars", KnownScheme::Polars, "Returns the live Polars property view."},
    {"pandas", KnownScheme::Pandas, "Returns the live pandas property view."},
    {"python", KnownScheme::Python,
     "Returns the live Python runtime property view.\n\n"
     "This is where the declaring class a schema was built from is read and\n"
     "written (`field.python.class_metadata`, and the three parts behind it)."},
}};

// No borrow and no read: a frozen field hands out views too, and their writes meet its guard.
PyObject* field_view(PyObject* self, void* closure) {
  const ViewAttribute& attribute = *static_cast<const ViewAttribute*>(closure);
  // The namespace is made from the scheme on each access, so two reads of field.fix give two view
  // objects that compare equal.
  return guard([&] { return new_view(self, MetadataNamespace(attribute.scheme)); });
}

PyObject* field_protocol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("protocol", {"scheme"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view scheme;
    if (!str_argument(a[0], "scheme", &scheme)) return nullptr;
    // An empty result comes with the exception already set, so it is passed on as null.
    std::optional<MetadataNamespace> space = namespace_of_scheme(scheme);
    if (!space) return nullptr;
    // From here on the view is the same kind as one from an attribute such as field.http; only the
    // way the scheme was chosen differs.
    return new_view(self, std::move(*space));
  });
}

PyMethodDef g_namespace_field_methods[] = {
    method_def("protocol", field_protocol,
               "protocol($self, scheme)\n--\n\n"
               "Returns one protocol's properties as a live view of this field.\n\n"
               "The scheme accepts every spelling `get_property` accepts, so `HTTPS`\n"
               "selects the one canonical `HTTP:` namespace."),
    {nullptr, nullptr, 0, nullptr},
};

bool add_field_members(PyObject* type) {
  // Python keeps pointers to the getset entries and does not copy them, so the vector is static.
  // It is built on the first call and never grows afterwards, which keeps data() valid.
  static std::vector<PyGetSetDef> getsets = [] {
    std::vector<PyGetSetDef> defs;
    for (const ViewAttribute& attribute : kViewAttributes) {
      // The loop takes the attribute by reference so that its address is that of the array
      // element, not of a loop copy that dies at once. The closure is a plain void pointer, hence
      // the cast; field_view casts it back to const and never writes through it.
      defs.push_back({attribute.name, field_view, nullptr, attribute.doc,
                      const_cast<void*>(static_cast<const void*>(&attribute))});
    }
    // The null entry ends the table, and add_getsets gets no length that could replace it.
    defs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return defs;
  }();
  // A failure in the first step skips the second and leaves its exception in place.
  return add_methods(type, g_namespace_field_methods) && add_getsets(type, getsets.data());
}

// Hands the function over while the module's static objects are built, before any class is
// registered. The type it is called with must be the Field class, as the getters take self for a
// field.
const MemberFamily g_namespace_view_family(add_field_members);

bool add_view_members(PyObject* type) {
  static std::vector<PyGetSetDef> getsets = [] {
    std::vector<PyGetSetDef> defs = {
        {"scheme", view_scheme, nullptr, "The scheme's canonical name.", nullptr},
        {"namespace", view_namespace, nullptr, "The metadata namespace the view addresses.", nullptr},
        {"prefix", protocol_view_prefix, nullptr, "The key prefix of the view's properties, without the colon.", nullptr},
        {"description", protocol_view_description, protocol_view_set_description,
         "The field's description, read and written through the fix view.", nullptr},
        {"comment", view_comment, nullptr, "The namespace's comment, else the field's.", nullptr},
        {"display", view_display, nullptr, "The namespace's display name, else the field's.", nullptr},
    };
    // Appended before the closing null entry. They have no setter, so an assignment raises
    // AttributeError; a value is written through item syntax, as in view["role"] = "holder".
    for (const GuardedProperty& property : kGuarded) {
      defs.push_back({property.name, get_guarded, nullptr, nullptr,
                      const_cast<void*>(static_cast<const void*>(&property))});
    }
    defs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return defs;
  }();
  // Each step runs only if the one before it succeeded. The scheme-specific helpers add their
  // members to the one shared class, so those attributes exist on every view whatever its scheme,
  // as role does here with its check at run time. Views compare by contents that can change, so
  // they are made unhashable.
  return add_methods(type, g_namespace_view_methods) && add_getsets(type, getsets.data()) &&
         add_fix_view_members(type) && add_digest_view_members(type) &&
         add_partition_view_members(type) && add_python_view_members(type) && set_unhashable(type);
}

}  // namespace
}  // namespace field

bool register_protocol_field(PyObject* module) {
  // A non-zero result ends the step, with success for a positive one. The class and the pointer
  // from the earlier registration then stay in use.
  if (int added = add_existing_class<field::PyProtocolField>(module, "ProtocolField")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<field::PyProtocolField> cls(nb::handle(module), "ProtocolField",
                                           nb::type_slots(field::g_namespace_view_slots), nb::is_final(),
                                           "A live view of one metadata namespace of a field, whose properties\n"
                                           "are addressed by their bare names.");
    // Set before the members are added, so new_view and namespace_view_object find the class as
    // soon as a view can be asked for.
    field::g_namespace_view_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return field::add_view_members(cls.ptr());
  });
}

}  // namespace tessmar::py
