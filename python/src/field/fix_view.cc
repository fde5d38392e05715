// The typed properties of a field's fix view: each reads its "FIX:" key with
// the FIX core's strict reader and writes it through the core's writer of
// that key, so a value stored here is one the dictionary accepts.
#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expression/term.h"
#include "field/object.h"
#include "field/properties.h"
#include "field/views.h"
#include "fix/direction.h"
#include "fix/directions.h"
#include "fix/document.h"
#include "fix/field_edit.h"
#include "fix/idmap.h"
#include "lib/errors.h"
#include "lib/host.h"

namespace tessmar::py::field {
namespace fix_view {
namespace {

// Built once on first use and shared by the direct metadata reads, the removals and the derivation
// write below.
const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

// A write of the fix view: what the converted value does to the field.
using FixWrite = std::function<Status(Field&)>;

// A scalar property: its Python name, the reader and the converter of an
// assigned value (null for a read-only one).
struct FixProperty {
  // The attribute name in Python, which can differ from the metadata key: field_ref is stored
  // under "field".
  const char* name;
  PyObject* (*read)(const Field&);
  // Sees the Python value but not the field. True means *write is filled; false means an exception
  // is set and there is nothing to apply.
  bool (*convert)(PyObject* value, FixWrite* write);
  const char* doc;
};

// Three outcomes: a failed read raises, an absent value gives None, and a present one gives an
// int. The double star first takes the value out of the Result, then out of the optional.
PyObject* int_or_none(const Result<std::optional<std::uint32_t>>& read) {
  if (!read.ok()) return error_to_value_error(read.error());
  if (!*read) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(**read);
}

// Hands on the text as it is stored, with no parsing in between, so any normal form has to come
// from the writer.
PyObject* stored_text(const Field& field, std::string_view name) {
  return text_or_none(field.metadata().get_property(fix_space(), name));
}

// A tag from Python: a bool is refused before the integer rule, which a
// bool would pass.
bool tag_value(PyObject* value, std::int32_t* out) {
  if (PyBool_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "a FIX tag must be an integer, not bool");
    return false;
  }
  return host::integer(value, out);
}

// The closure owns its copy of the key because it runs after the converter that made it has
// returned.
FixWrite remove(std::string name) {
  return [name = std::move(name)](Field& field) -> Status {
    field.remove_property(fix_space(), name);
    return ok_status();
  };
}

// A text property whose None removes its key and whose text goes through `write`.
template <Status (*Write)(Field&, std::string_view), const char* Key>
bool text_or_remove(PyObject* value, FixWrite* write) {
  if (value == Py_None) {
    *write = remove(Key);
    return true;
  }
  std::string_view text;
  // The view owns nothing, so the closure below copies the text; it runs later, when the view may
  // no longer be valid.
  if (!host::text_argument(value, "value", &text)) return false;
  *write = [text = std::string(text)](Field& field) { return Write(field, text); };
  return true;
}

// Binds the key so that set_catalog_name fits the two-argument shape text_or_remove expects:
// catalog_name<kGroup> calls it with "group".
template <const char* Key>
Status catalog_name(Field& field, std::string_view name) {
  return fix::field::set_catalog_name(field, Key, name);
}

// Named arrays because a string literal cannot be a template argument, while an array with static
// storage can.
constexpr char kGroup[] = "group";
constexpr char kComponent[] = "component";
constexpr char kField[] = "field";
constexpr char kCodeset[] = "codeset";
constexpr char kMsgtype[] = "msgtype";
constexpr char kMsgcat[] = "msgcat";

// Does not reuse int_or_none, which would show the unsigned value: a raw 4294967295 has to come
// out as -1. The qualified call matters too, since plain read_tag in this namespace is the getter
// of the tag property.
PyObject* read_id(const Field& field) {
  Result<std::optional<std::uint32_t>> id = fix::field::read_tag(field);
  if (!id.ok()) return error_to_value_error(id.error());
  if (!*id) Py_RETURN_NONE;
  // The identifier is a signed 32-bit value.
  return PyLong_FromLong(static_cast<std::int32_t>(**id));
}

// A stored value that the reader rejects raises here and in read_counter instead of passing for an
// absent one.
PyObject* read_tag(const Field& field) { return int_or_none(fix::field::stated_tag(field)); }
PyObject* read_counter(const Field& field) { return int_or_none(fix::field::stated_counter(field)); }
PyObject* read_group(const Field& field) { return stored_text(field, kGroup); }
PyObject* read_component(const Field& field) { return stored_text(field, kComponent); }
PyObject* read_field_ref(const Field& field) { return stored_text(field, kField); }
PyObject* read_codeset(const Field& field) { return stored_text(field, kCodeset); }
PyObject* read_msgtype(const Field& field) { return stored_text(field, kMsgtype); }
PyObject* read_msgcat(const Field& field) { return stored_text(field, kMsgcat); }

// Shows the parsed term's display form, not the stored characters, so a derivation stored in
// another spelling still reads in the canonical one.
PyObject* read_derivation(const Field& field) {
  Result<std::optional<Term>> term = fix::field::derivation(field);
  if (!term.ok()) return error_to_value_error(term.error());
  if (!*term) Py_RETURN_NONE;
  return to_str((*term)->display());
}

// Unlike the counter, there is no branch that turns None into a removal.
bool convert_tag(PyObject* value, FixWrite* write) {
  std::int32_t tag = 0;
  if (!tag_value(value, &tag)) return false;
  *write = [tag](Field& field) { return fix::field::set_tag(field, tag); };
  return true;
}

bool convert_counter(PyObject* value, FixWrite* write) {
  if (value == Py_None) {
    // A stored counter that is no tag is refused and stays.
    *write = [](Field& field) -> Status {
      TM_ASSIGN_OR_RETURN(std::optional<std::uint32_t> stored, fix::field::stated_counter(field));
      // Nothing is removed when no counter is stored, and the write still succeeds, so assigning
      // None twice is fine.
      if (stored) field.remove_property(fix_space(), "counter");
      return ok_status();
    };
    return true;
  }
  std::int32_t tag = 0;
  if (!tag_value(value, &tag)) return false;
  *write = [tag](Field& field) { return fix::field::set_counter(field, tag); };
  return true;
}

bool convert_derivation(PyObject* value, FixWrite* write) {
  if (value == Py_None) {
    // The removal stands even when the removed text does not parse.
    *write = [](Field& field) -> Status {
      // TM_TRY passes an error on, so the assignment can raise although the key is already gone.
      TM_TRY(fix::field::take_derivation(field));
      return ok_status();
    };
    return true;
  }
  std::string_view text;
  if (!host::text_argument(value, "value", &text)) return false;
  *write = [text = std::string(text)](Field& field) -> Status {
    // Parsing and the budget check come before set_property, so an expression that fails either
    // one leaves the earlier derivation in place.
    TM_ASSIGN_OR_RETURN(Term term, Term::parse(text));
    TM_TRY(term.check_budget());
    // Stores the display form instead of the given text, which is the same form read_derivation
    // returns.
    TM_TRY(field.set_property(fix_space(), "derivation", term.display()));
    return ok_status();
  };
  return true;
}

// --- list properties: the whole iterable converted first; empty removes the key

PyObject* text_list(const std::vector<std::string>& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_str(items[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// A stored comma list split at every comma, empty pieces kept; absent is empty.
PyObject* comma_list(const Field& field, std::string_view name) {
  std::vector<std::string> pieces;
  if (const std::optional<std::string_view> stored = field.metadata().get_property(fix_space(), name)) {
    std::string_view rest = *stored;
    for (;;) {
      const std::size_t comma = rest.find(',');
      // With "a,,b" the passes yield "a", "" and "b". On the last pass find returns npos, so
      // substr takes the whole remainder and the loop ends after storing it.
      pieces.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return text_list(pieces);
}

// Unlike comma_list, this goes through a parsing reader, so one bad entry raises for the whole
// property and no partial list is returned.
PyObject* read_tags(const Field& field) {
  Result<std::vector<std::int32_t>> tags = fix::document::read_tags(field);
  if (!tags.ok()) return error_to_value_error(tags.error());
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(tags->size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < tags->size(); ++i) {
    PyObject* item = PyLong_FromLong((*tags)[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// Names come from the core's plain_names, while the next three getters split the stored text at
// its commas without further checks.
PyObject* read_names(const Field& field) { return text_list(fix::field::plain_names(field)); }
PyObject* read_nulls(const Field& field) { return comma_list(field, "nulls"); }
PyObject* read_branches(const Field& field) { return comma_list(field, "branches"); }
PyObject* read_identifiers(const Field& field) { return comma_list(field, "identifiers"); }

bool convert_tags(PyObject* value, FixWrite* write) {
  // A string is itself iterable and would be taken character by character, so it is refused first
  // with a clearer message.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "tags must be an iterable of integers, not one string");
    return false;
  }
  // The iterable is drained before any write exists, so a generator that raises at its third item
  // leaves the field's tags as they were. None is not iterable and raises here.
  PyObject* iterator = PyObject_GetIter(value);
  if (iterator == nullptr) return false;
  std::vector<std::int32_t> tags;
  bool ok = true;
  while (PyObject* item = PyIter_Next(iterator)) {
    std::int32_t tag = 0;
    ok = tag_value(item, &tag);
    // Released before ok is tested, so the early exit and the normal path both drop the reference;
    // tag already holds the number by value.
    Py_DECREF(item);
    if (!ok) break;
    tags.push_back(tag);
  }
  Py_DECREF(iterator);
  // PyIter_Next returns null both at the end and on an error, so a pending exception is what tells
  // a failed iteration from a finished one.
  if (!ok || PyErr_Occurred()) return false;
  *write = [tags = std::move(tags)](Field& field) { return fix::field::set_tags(field, tags); };
  return true;
}

// Name is passed to extract_string_list and does not choose the metadata key; that is up to Write.
// The span Write receives covers the vector held in the closure, so Write must copy what it keeps.
template <Status (*Write)(Field&, std::span<const std::string>), const char* Name>
bool convert_texts(PyObject* value, FixWrite* write) {
  std::vector<std::string> items;
  if (!host::extract_string_list(value, &items, Name)) return false;
  *write = [items = std::move(items)](Field& field) { return Write(field, items); };
  return true;
}

// Adapts spellings to a setter that takes member positions. It runs as the write, not during
// conversion, because resolving needs the field itself. A spelling that does not resolve returns
// before set_identifiers, so the stored list stays.
Status write_identifiers(Field& field, std::span<const std::string> spellings) {
  TM_ASSIGN_OR_RETURN(std::vector<std::size_t> positions, fix::field::resolve_identifiers(field, spellings));
  return fix::field::set_identifiers(field, positions);
}

// --- identity-map records

PyObject* read_idmap(const Field& field) {
  Result<std::vector<fix::idmap::IdMapKey>> records = fix::idmap::field_idmap(field);
  if (!records.ok()) return error_to_value_error(records.error());
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const fix::idmap::IdMapKey& record : *records) {
    // The N format gives its reference away and O adds one. The fresh strings therefore go in as
    // N, the borrowed True or False as O, and None needs Py_NewRef because it shares the N slot
    // with a fresh role string. A null from to_str makes the whole build fail.
    PyObject* item = Py_BuildValue("{s:N,s:N,s:O,s:N}", "map", to_str(fix::idmap::map_name(record.map)), "key",
                                   to_str(record.key), "follow", record.follow ? Py_True : Py_False, "role",
                                   record.role ? to_str(*record.role) : Py_NewRef(Py_None));
    if (item == nullptr || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_Append took its own reference, unlike PyList_SET_ITEM in text_list, so this one has
    // to be dropped.
    Py_DECREF(item);
  }
  return list;
}

// One member of a record: a new reference, or null with `*missing` set when
// the record lacks it (KeyError cleared), or null with an error set.
PyObject* record_member(PyObject* record, const char* name, bool* missing) {
  *missing = false;
  PyObject* key = PyUnicode_FromString(name);
  if (key == nullptr) return nullptr;
  // Plain subscripting, so a record can be any object with __getitem__, not just a dict.
  PyObject* value = PyObject_GetItem(record, key);
  Py_DECREF(key);
  // Only a KeyError counts as absence. Another exception stays set, and the caller sees null with
  // *missing still false.
  if (value == nullptr && missing != nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
    PyErr_Clear();
    *missing = true;
  }
  return value;
}

// Fills out member by member, so after a false return it may be half set and must be discarded, as
// convert_idmap does.
bool convert_record(PyObject* record, fix::idmap::IdMapKey* out) {
  // "map" and "key" are required: the record's own KeyError stands.
  nanobind::object map = nanobind::steal(PyObject_GetItem(record, nanobind::str("map").ptr()));
  if (!map.is_valid()) return false;
  std::string_view text;
  if (!host::text_argument(map.ptr(), "map", &text)) return false;
  Result<fix::idmap::IdMapKind> kind = fix::idmap::parse_map_kind(text);
  if (!kind.ok()) {
    error_to_value_error(kind.error());
    return false;
  }
  out->map = *kind;
  nanobind::object key = nanobind::steal(PyObject_GetItem(record, nanobind::str("key").ptr()));
  if (!key.is_valid() || !host::text_argument(key.ptr(), "key", &text)) return false;
  // Copied at once because text is reused for the role further down.
  out->key = std::string(text);
  bool missing = false;
  nanobind::object follow = nanobind::steal(record_member(record, "follow", &missing));
  // A missing follow is fine and keeps the default of IdMapKey. A null that is not marked missing
  // is a real error, which the next check returns.
  if (!missing) {
    if (!follow.is_valid()) return false;
    // An explicit None also keeps the default, so "follow": None means the same as leaving the
    // member out.
    if (!follow.is_none() && !host::boolean_argument(follow.ptr(), "follow", &out->follow)) return false;
  }
  // record_member resets missing on entry, so the answer for follow cannot leak into this one.
  nanobind::object role = nanobind::steal(record_member(record, "role", &missing));
  if (!missing) {
    if (!role.is_valid()) return false;
    if (!role.is_none()) {
      if (!host::text_argument(role.ptr(), "role", &text)) return false;
      out->role = std::string(text);
    }
  }
  return true;
}

// Expects an iterable of records. A lone dict is iterated by its keys, so a str key would be
// subscripted with "map" and raise TypeError.
bool convert_idmap(PyObject* value, FixWrite* write) {
  PyObject* iterator = PyObject_GetIter(value);
  if (iterator == nullptr) return false;
  std::vector<fix::idmap::IdMapKey> records;
  bool ok = true;
  while (PyObject* item = PyIter_Next(iterator)) {
    // A fresh record for each item, so that an omitted follow or role falls back to its default
    // and not to the previous record's value.
    fix::idmap::IdMapKey record;
    ok = convert_record(item, &record);
    Py_DECREF(item);
    if (!ok) break;
    records.push_back(std::move(record));
  }
  Py_DECREF(iterator);
  // Covers both a refused record and an iterator that raised partway; in either case the records
  // gathered so far are dropped and nothing is written.
  if (!ok || PyErr_Occurred()) return false;
  *write = [records = std::move(records)](Field& field) { return fix::idmap::set_idmap(field, records); };
  return true;
}

// --- direction rules of a MsgDirection field

// The stored document read strictly: a record or pattern that does not read
// fails the whole answer, never a part of it.
PyObject* read_directions(const Field& field) {
  Result<std::vector<fix::direction::DirectionRecord>> records = fix::directions::read_directions(field);
  if (!records.ok()) return error_to_value_error(records.error());
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const fix::direction::DirectionRecord& record : *records) {
    // Built first, so that on failure item stays null with the error already set. Otherwise the N
    // format hands the list over to the dict, and no release is needed here.
    PyObject* patterns = text_list(record.patterns);
    PyObject* item = patterns == nullptr ? nullptr : Py_BuildValue("{s:N,s:N}", "code", to_str(record.code),
                                                                   "patterns", patterns);
    if (item == nullptr || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return list;
}

// One rule: its "code" (a str), then its "patterns" (an iterable of str);
// what the record's own subscripts raise stands.
bool convert_direction(PyObject* rule, fix::direction::DirectionRecord* out) {
  nanobind::object code = nanobind::steal(PyObject_GetItem(rule, nanobind::str("code").ptr()));
  if (!code.is_valid()) return false;
  std::string_view text;
  if (!host::text_argument(code.ptr(), "code", &text)) return false;
  // The string is copied before "patterns" is fetched, since that subscript can run arbitrary
  // Python code.
  out->code = std::string(text);
  nanobind::object patterns = nanobind::steal(PyObject_GetItem(rule, nanobind::str("patterns").ptr()));
  if (!patterns.is_valid()) return false;
  return host::extract_string_list(patterns.ptr(), &out->patterns, "patterns");
}

// Follows convert_idmap, with an added refusal of a bare string. All rules must convert before the
// write is made, so one bad rule leaves the stored directions alone.
bool convert_directions(PyObject* value, FixWrite* write) {
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "directions must be an iterable of rules, not one string");
    return false;
  }
  PyObject* iterator = PyObject_GetIter(value);
  if (iterator == nullptr) return false;
  std::vector<fix::direction::DirectionRecord> records;
  bool ok = true;
  while (PyObject* item = PyIter_Next(iterator)) {
    fix::direction::DirectionRecord record;
    ok = convert_direction(item, &record);
    Py_DECREF(item);
    if (!ok) break;
    records.push_back(std::move(record));
  }
  Py_DECREF(iterator);
  if (!ok || PyErr_Occurred()) return false;
  *write = [records = std::move(records)](Field& field) { return fix::directions::set_directions(field, records); };
  return true;
}

// These four label the argument for extract_string_list through convert_texts; the write functions
// beside them in the table receive no key.
constexpr char kNames[] = "names";
constexpr char kNulls[] = "nulls";
constexpr char kBranches[] = "branches";
constexpr char kIdentifiers[] = "identifiers";

// A row is all a new property needs, since add_fix_view_members turns each one into an attribute.
// The rows' addresses serve as the closures of those attributes, so the table must keep its static
// lifetime. In text_or_remove rows the first template argument writes the text and the second
// names the key that None removes.
const FixProperty kProperties[] = {
    {"id", read_id, nullptr,
     "The field's FIX identifier: its tag combined with its name, derived on every read; None without a tag."},
    {"tag", read_tag, convert_tag, "The FIX tag (\"FIX:tag\"), from 1 to 2147483647."},
    {"counter", read_counter, convert_counter,
     "The tag of the count field (\"FIX:counter\"); None removes it."},
    {"group", read_group, text_or_remove<catalog_name<kGroup>, kGroup>,
     "The group definition this field refers to (\"FIX:group\"), stored lower-case."},
    {"component", read_component, text_or_remove<catalog_name<kComponent>, kComponent>,
     "The component definition this field refers to (\"FIX:component\"), stored lower-case."},
    {"field_ref", read_field_ref, text_or_remove<catalog_name<kField>, kField>,
     "The scalar field definition this field refers to (\"FIX:field\"), stored lower-case."},
    {"codeset", read_codeset, text_or_remove<fix::field::set_codeset, kCodeset>,
     "The code set this field reads its values by (\"FIX:codeset\"); None or \"\" removes it."},
    {"msgtype", read_msgtype, text_or_remove<fix::msgtype::set_msgtype, kMsgtype>,
     "The wire message-type code of a message definition (\"FIX:msgtype\")."},
    {"msgcat", read_msgcat, text_or_remove<fix::field::set_msgcat, kMsgcat>,
     "The business category of a message definition (\"FIX:msgcat\"), one of the fixed codes."},
    {"derivation", read_derivation, convert_derivation,
     "The expression deriving this field where a message states none (\"FIX:derivation\"), canonical."},
    {"tags", read_tags, convert_tags, "The alternate tags (\"FIX:tags\"), highest priority first, each once."},
    {"names", read_names, convert_texts<fix::field::set_names, kNames>,
     "The alternate names (\"FIX:names\"), highest priority first, each once."},
    {"nulls", read_nulls, convert_texts<fix::field::set_nulls, kNulls>,
     "The spellings that mean nothing was sent (\"FIX:nulls\"), in the given order."},
    {"branches", read_branches, convert_texts<fix::field::set_branches, kBranches>,
     "The dictionaries that contributed this field (\"FIX:branches\"), lower-case and sorted."},
    {"identifiers", read_identifiers, convert_texts<write_identifiers, kIdentifiers>,
     "The identifying direct scalar members of a component (\"FIX:identifiers\"), in member order."},
    {"idmap", read_idmap, convert_idmap,
     "The identity-map records (\"FIX:idmap\"): dicts of map, key, follow and role, in the given order."},
    {"directions", read_directions, convert_directions,
     "The direction rules of a MsgDirection field (\"FIX:directions\"): dicts of a code and its byte patterns."},
};

// One getter serves the whole table: the closure points at the row for the attribute being read.
PyObject* get_property(PyObject* self, void* closure) {
  const FixProperty& property = *static_cast<const FixProperty*>(closure);
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    // The view carries its own metadata namespace, so it is checked on each access before the
    // field is read.
    if (!require_fix_view(view.space, property.name)) return nullptr;
    return read_field(view.field.ptr(), [&](const PyField& f) { return property.read(f.field); });
  });
}

// Shared setter for the rows that have a converter. guard deals in object pointers while a Python
// setter returns an int, so the body returns None for success and the end of the function maps
// null to -1 and the rest to 0.
int set_property(PyObject* self, PyObject* value, void* closure) {
  const FixProperty& property = *static_cast<const FixProperty*>(closure);
  PyObject* done = guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_fix_view(view.space, property.name)) return nullptr;
    // Python calls the setter with a null value for del. This has to come before convert, which
    // expects a real object.
    if (value == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "property has no deleter");
      return nullptr;
    }
    FixWrite write;
    // Conversion finishes before the field is opened for mutation, because iterating or
    // subscripting the value can run Python code, and that code may use this same field.
    if (!property.convert(value, &write)) return nullptr;
    return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
      // A value of the right Python type can still be refused here by the core, which is where the
      // strict rules of each key apply.
      if (Status status = write(object.field); !status.ok()) return error_to_value_error(status.error());
      Py_RETURN_NONE;
    });
  });
  if (done == nullptr) return -1;
  // Drops the None reference returned as the success mark.
  Py_DECREF(done);
  return 0;
}

}  // namespace
}  // namespace fix_view

bool add_fix_view_members(PyObject* type) {
  using namespace fix_view;
  // Static because the descriptors Python creates keep pointers into this table. It is built once,
  // on the first call, and must not grow afterwards, since a reallocation would move the entries.
  static std::vector<PyGetSetDef> getsets = [] {
    std::vector<PyGetSetDef> defs;
    for (const FixProperty& property : kProperties) {
      // A null setter makes the attribute read-only, which applies to id. The const_cast only fits
      // the row's address to the void* closure; both accessors cast it back to const.
      defs.push_back({property.name, get_property, property.convert != nullptr ? set_property : nullptr,
                      property.doc, const_cast<void*>(static_cast<const void*>(&property))});
    }
    // The all-null entry marks the end of the table, as no length is passed to add_getsets.
    defs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return defs;
  }();
  return add_getsets(type, getsets.data());
}

}  // namespace tessmar::py::field
