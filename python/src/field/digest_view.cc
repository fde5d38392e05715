// The digest view of a field: the holder declaration under "DIGEST:", read by
// the strict readers of its keys and written through the guarded edits that
// keep role, time, unit and algorithm consistent with each other and with the
// holder's storage. `sources` serves the partition view too.
#include <Python.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/time_unit.h"
#include "digest/digest_algorithm.h"
#include "expression/transform.h"
#include "field/object.h"
#include "field/properties.h"
#include "field/views.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "metadata/metadata.h"
#include "metadata/validation/value_rules.h"
#include "protocol/protocol_field.h"
#include "txhash/field.h"
#include "xxhash/field.h"

namespace tessmar::py::field {
namespace digest_view {
namespace {

// The namespace is built on the first call and shared by every later lookup and edit in this file.
const MetadataNamespace& digest_space() {
  static const MetadataNamespace space(KnownScheme::Digest);
  return space;
}

// Returns a view rather than a copy, or nullopt when the key is absent. A caller that edits the
// field afterwards must copy the text first, as `guarded_removal` does.
std::optional<std::string_view> digest_key(const Field& field, std::string_view name) {
  return field.metadata().get_property(digest_space(), name);
}

// The comparison is exact: a missing role and a differently cased one such as "Holder" both answer
// false.
bool holder(const Field& field) { return digest_key(field, "role") == std::optional<std::string_view>("holder"); }

PyObject* owned_text_or_none(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return to_str(*text);
}

// Returns a new reference, or null with the exception set. An empty vector gives an empty list,
// not None.
PyObject* text_list(const std::vector<std::string>& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_str(items[i]);
    if (item == nullptr) {
      // Releasing the list also releases the items already placed. If the third of five
      // conversions fails, two slots are filled and three are still null, which list deallocation
      // accepts.
      Py_DECREF(list);
      return nullptr;
    }
    // This macro steals the reference to `item`, so there is no matching decref. It is meant only
    // for filling the empty slots of a new list.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// --- methods without arguments: a reader or a guarded edit of the holder

struct DigestMethod {
  // One row of the method table. Exactly one of `read` and `edit` is set, and `call_method` uses
  // that to choose between shared reading and the mutation gate.
  const char* name;
  PyObject* (*read)(const Field&);  // a reader, or
  PyObject* (*edit)(Field&);        // an edit under the mutation gate
  const char* doc;
};

PyObject* is_holder(const Field& field) { return PyBool_FromLong(holder(field)); }
// Only the presence of "DIGEST:time" counts; its text is not checked. A field with a time but no
// holder role answers false.
PyObject* is_coupled(const Field& field) { return PyBool_FromLong(holder(field) && digest_key(field, "time")); }

PyObject* set_holder(Field& field) {
  if (auto stored = field.set_property(digest_space(), "role", "holder"); !stored.ok()) {
    return error_to_value_error(stored.error());
  }
  Py_RETURN_NONE;
}

// A guarded removal answering the text it removed.
template <Status (*Remove)(Field&), const char* Name>
PyObject* guarded_removal(Field& field) {
  // The text is copied before `Remove` runs, since the view from `digest_key` refers to metadata
  // that the removal changes. If the removal is refused, the copy is dropped and the error is
  // raised instead.
  std::optional<std::string> removed;
  if (auto text = digest_key(field, Name)) removed = std::string(*text);
  if (Status status = Remove(field); !status.ok()) return error_to_value_error(status.error());
  return owned_text_or_none(removed);
}

// For keys that no other key depends on. `remove_property` hands back the removed text itself, so
// no copy is needed beforehand, and an absent key simply answers None.
template <const char* Name>
PyObject* plain_removal(Field& field) {
  return owned_text_or_none(field.remove_property(digest_space(), Name));
}

// These are named arrays because a string literal cannot be a template argument, while the address
// of a constant with static storage can.
constexpr char kRole[] = "role";
constexpr char kAlgorithm[] = "algorithm";
constexpr char kSources[] = "sources";
constexpr char kTime[] = "time";
constexpr char kUnit[] = "unit";

const DigestMethod kMethods[] = {
    {"is_holder", is_holder, nullptr, "is_holder($self)\n--\n\nWhether \"DIGEST:role\" is \"holder\"."},
    {"is_coupled", is_coupled, nullptr,
     "is_coupled($self)\n--\n\nWhether the field is a holder that couples an instant (\"DIGEST:time\")."},
    {"set_holder", nullptr, set_holder, "set_holder($self)\n--\n\nDeclares the field a digest holder."},
    {"remove_role", nullptr, guarded_removal<txhash::field::remove_role, kRole>,
     "remove_role($self)\n--\n\n"
     "Removes the holder role, once no algorithm, sources, time or unit is declared;\n"
     "answers the removed text or None."},
    {"remove_algorithm", nullptr, plain_removal<kAlgorithm>,
     "remove_algorithm($self)\n--\n\nRemoves \"DIGEST:algorithm\"; answers the removed text or None."},
    {"remove_sources", nullptr, plain_removal<kSources>,
     "remove_sources($self)\n--\n\nRemoves \"DIGEST:sources\"; answers the removed JSON text or None."},
    {"remove_time", nullptr, guarded_removal<txhash::field::remove_time, kTime>,
     "remove_time($self)\n--\n\n"
     "Removes the coupled instant, once no unit or algorithm is declared; answers the\n"
     "removed path or None."},
    {"remove_unit", nullptr, plain_removal<kUnit>,
     "remove_unit($self)\n--\n\nRemoves \"DIGEST:unit\" (microseconds again); answers the removed text or None."},
};

// A C method entry carries no user data, so each table row gets its own instantiation, with the
// row index compiled in.
template <std::size_t I>
PyObject* call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DigestMethod& method = kMethods[I];
  return guard([&]() -> PyObject* {
    // Each instantiation has its own static, so the parameter description is built once per method
    // and carries that method's name.
    static const Params params(method.name, {}, 0);
    // No parameters are declared, but C++ has no zero-length arrays, so one unused slot is passed.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const PyProtocolField& view = view_self(self);
    // The type behind `self` also serves other protocols, so the scheme is checked before the
    // field is touched.
    if (!require_digest_view(view.space, method.name)) return nullptr;
    if (method.read != nullptr) {
      return read_field(view.field.ptr(), [&](const PyField& f) { return method.read(f.field); });
    }
    return field_for_mutation(view.field.ptr(), [&](PyField& object) { return method.edit(object.field); });
  });
}

template <std::size_t... I>
std::vector<PyMethodDef> method_defs(std::index_sequence<I...>) {
  // The pack expands to one entry per index in table order, so entry 0 is `is_holder`, bound to
  // `call_method<0>`.
  std::vector<PyMethodDef> defs = {method_def(kMethods[I].name, call_method<I>, kMethods[I].doc)...};
  defs.push_back({nullptr, nullptr, 0, nullptr});
  return defs;
}

// --- properties

int no_deleter() {
  // Python calls a setter with a null value for `del view.name`, so each setter tests for null
  // first and comes here.
  PyErr_SetString(PyExc_AttributeError, "property has no deleter");
  return -1;
}

// Runs an edit under the gate; 0, or -1 with the exception set.
template <class F>
int edit_field(const PyProtocolField& view, F&& edit) {
  // The gate speaks in Python objects while the edits speak in `Status`. This adapter turns a
  // failed status into a ValueError and success into None, which is then released.
  PyObject* done = field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
    if (Status status = edit(object.field); !status.ok()) return error_to_value_error(status.error());
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// Shared path of the digest-only getters: check the scheme, then run `answer` on the field inside
// `read_field`. `member` names the property for the scheme check.
template <class F>
PyObject* read_digest(PyObject* self, const char* member, F&& answer) {
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_digest_view(view.space, member)) return nullptr;
    return read_field(view.field.ptr(), [&](const PyField& f) -> PyObject* { return answer(f.field); });
  });
}

PyObject* get_algorithm(PyObject* self, void*) {
  return read_digest(self, "algorithm", [](const Field& field) -> PyObject* {
    const std::optional<std::string_view> text = digest_key(field, "algorithm");
    if (!text) Py_RETURN_NONE;
    // The stored text is parsed again on each read, so the answer is the canonical name even if
    // the metadata holds another accepted spelling. Unparsable text raises a ValueError that names
    // the key, rather than reading as None.
    Result<DigestAlgorithm> algorithm = digest_algorithm::parse(*text);
    if (!algorithm.ok()) {
      return error_to_value_error(metadata::invalid_value_error("DIGEST:algorithm", algorithm.error().display()));
    }
    return to_str(digest_algorithm::name(*algorithm));
  });
}

// The assigned text of `algorithm`, `time` and `unit` is converted before the
// view is looked at.
int set_algorithm(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) return no_deleter();
  PyObject* done = guard([&]() -> PyObject* {
    std::string_view text;
    if (!host::text_argument(value, "value", &text)) return nullptr;
    const PyProtocolField& view = view_self(self);
    if (!require_digest_view(view.space, "algorithm")) return nullptr;
    // Parsing comes before the gate, so an unknown name fails without opening the field for
    // mutation.
    Result<DigestAlgorithm> algorithm = digest_algorithm::parse(text);
    if (!algorithm.ok()) return error_to_value_error(algorithm.error());
    if (edit_field(view, [&](Field& field) { return xxhash::field::set_algorithm(field, *algorithm); }) != 0) {
      return nullptr;
    }
    Py_RETURN_NONE;
  });
  // Setters report through an int, but `guard` returns an object, so null becomes -1 and the None
  // reference is released before returning 0.
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyObject* get_time(PyObject* self, void*) {
  // The path is returned as stored, without being parsed or resolved.
  return read_digest(self, "time", [](const Field& field) { return text_or_none(digest_key(field, "time")); });
}

int set_time(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) return no_deleter();
  PyObject* done = guard([&]() -> PyObject* {
    std::string_view text;
    if (!host::text_argument(value, "value", &text)) return nullptr;
    const PyProtocolField& view = view_self(self);
    if (!require_digest_view(view.space, "time")) return nullptr;
    // The rules for a time path are left to `txhash::field::set_time`; a status it refuses with
    // reaches the caller as a ValueError.
    if (edit_field(view, [&](Field& field) { return txhash::field::set_time(field, text); }) != 0) return nullptr;
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyObject* get_unit(PyObject* self, void*) {
  return read_digest(self, "unit", [](const Field& field) -> PyObject* {
    const std::optional<std::string_view> text = digest_key(field, "unit");
    // A missing unit answers None, not the microseconds that apply when none is declared, so
    // callers can tell an explicit unit from the default.
    if (!text) Py_RETURN_NONE;
    Result<TimeUnit> unit = txhash::field::unit_of(*text);
    if (!unit.ok()) return error_to_value_error(unit.error());
    return to_str(time_unit_text(*unit));
  });
}

int set_unit(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) return no_deleter();
  PyObject* done = guard([&]() -> PyObject* {
    std::string_view text;
    if (!host::text_argument(value, "value", &text)) return nullptr;
    const PyProtocolField& view = view_self(self);
    if (!require_digest_view(view.space, "unit")) return nullptr;
    Result<TimeUnit> unit = TemporalUnit::parse(text);
    if (!unit.ok()) return error_to_value_error(unit.error());
    if (edit_field(view, [&](Field& field) { return txhash::field::set_unit(field, *unit); }) != 0) return nullptr;
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// `sources` on the digest and the partition view, each under its own key.
PyObject* get_sources(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_partition_or_digest_view(view.space)) return nullptr;
    return read_field(view.field.ptr(), [&](const PyField& f) -> PyObject* {
      Result<std::optional<std::vector<std::string>>> paths =
          tessmar::expression::transform::transform_sources(ProtocolField(view.space, f.field));
      // There are three outcomes: unreadable sources raise, an absent key answers None, and a
      // present list becomes a Python list, even when it is empty.
      if (!paths.ok()) return error_to_value_error(paths.error());
      if (!*paths) Py_RETURN_NONE;
      return text_list(**paths);
    });
  });
}

int set_sources(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) return no_deleter();
  PyObject* done = guard([&]() -> PyObject* {
    // Here the view is checked before the value is converted, the reverse of the other setters, so
    // a wrong view is reported even when the value is bad too.
    const PyProtocolField& view = view_self(self);
    if (!require_partition_or_digest_view(view.space)) return nullptr;
    std::vector<std::string> paths;
    if (!host::extract_string_list(value, &paths, "sources")) return nullptr;
    // The full key depends on the view, "DIGEST:sources" or "PARTITION:sources", and is used to
    // name the property in errors.
    const std::string key = metadata::property_key(view.space, "sources");
    const bool digest = view.space.is(KnownScheme::Digest);
    const int written = edit_field(view, [&](Field& field) -> Status {
      // The role is tested inside the gate, so it is judged on the same state the write will
      // change. A partition view has no such condition.
      if (digest && !holder(field)) return metadata::invalid_value_error(key, "requires DIGEST:role=holder");
      // A path list that cannot be encoded returns here, before `set_property`, so the old sources
      // stay in place. Moving `paths` relies on the edit running at most once.
      TM_ASSIGN_OR_RETURN(std::string encoded, metadata::encode_field_paths(key, std::move(paths)));
      TM_TRY(field.set_property(view.space, "sources", encoded));
      return ok_status();
    });
    if (written != 0) return nullptr;
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyGetSetDef g_getsets[] = {
    {"algorithm", get_algorithm, set_algorithm,
     "The holder's digest algorithm (\"DIGEST:algorithm\"), canonical; it must fit the holder's storage.",
     nullptr},
    {"sources", get_sources, set_sources,
     "The source paths (\"DIGEST:sources\", or \"PARTITION:sources\" on a partition view), or None.", nullptr},
    {"time", get_time, set_time,
     "The path of the instant a coupled holder stores in front of its digest (\"DIGEST:time\").", nullptr},
    {"unit", get_unit, set_unit, "The clock resolution of the coupled instant: s, ms, us or ns (\"DIGEST:unit\").",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace
}  // namespace digest_view

bool add_digest_view_members(PyObject* type) {
  // The vector is static because Python's method descriptors keep pointers to these entries, which
  // must stay valid for as long as the type is in use.
  static std::vector<PyMethodDef> methods =
      digest_view::method_defs(std::make_index_sequence<std::size(digest_view::kMethods)>());
  return add_methods(type, methods.data()) && add_getsets(type, digest_view::g_getsets);
}

}  // namespace tessmar::py::field
