/*
 * Carries values across the Python boundary in both directions: arguments become FIX keys, tags,
 * code records, shared registries and raw bytes, and native codes, maps, identifiers and quote
 * lanes become dicts and lists. Failure travels by return value (null, false or an empty optional)
 * with a Python exception left set, except in the plain tag probe and the optional record lookups,
 * which stay silent. Containers under construction sit in `nb::object` guards and are released
 * only on success, so an early return also drops a half-filled dict or list.
 */
#include "fix/conversions.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "fix/default_registry.h"
#include "fix/holder_classes.h"
#include "fix/registry.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "scalar/binding.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixCode;

// Absence becomes a new reference to `None`, which leaves null free to mean that the conversion
// itself failed.
PyObject* conv_text_or_none(const std::optional<std::string>& text) {
  if (!text) return Py_NewRef(Py_None);
  return to_str(*text);
}

PyObject* conv_small_text_or_none(const std::optional<SmallString>& text) {
  if (!text) return Py_NewRef(Py_None);
  return to_str(text->view());
}

// A required text of a code record: the lookup's own exception when it fails.
bool conv_required_text(PyObject* record, const char* key, std::string* out) {
  // The temporary key string lives to the end of this statement, long enough for the lookup;
  // `steal` then owns the new reference it returned.
  nb::object value = nb::steal(PyObject_GetItem(record, nb::str(key).ptr()));
  if (!value.is_valid()) return false;
  std::string_view text;
  if (!host::text_argument(value.ptr(), key, &text)) return false;
  *out = std::string(text);
  return true;
}

// An optional value of a code record: a lookup that raises anything, or
// `None`, gives none (null, nothing raised).
nb::object conv_optional_value(PyObject* record, const char* key) {
  nb::object value = nb::steal(PyObject_GetItem(record, nb::str(key).ptr()));
  if (!value.is_valid()) {
    // Without the clear, the failed lookup would still be pending when `codeset_from_python` tests
    // `PyErr_Occurred`, and an omitted optional key would fail the whole set.
    PyErr_Clear();
    return {};
  }
  if (value.is_none()) return {};
  return value;
}

// True covers two outcomes: the text was read, or there was none and `out` keeps what it held.
// False is left for a value that is present but not accepted as text.
bool conv_optional_text(PyObject* record, const char* key, std::optional<std::string>* out) {
  nb::object value = conv_optional_value(record, key);
  if (!value.is_valid()) return true;
  std::string_view text;
  if (!host::text_argument(value.ptr(), key, &text)) return false;
  *out = std::string(text);
  return true;
}

// Stops at the first member that fails, so `out` may be partly filled on false; the caller passes
// a local record and discards it.
bool conv_code_from_record(PyObject* record, FixCode* out) {
  if (!conv_required_text(record, "name", &out->name) || !conv_required_text(record, "value", &out->value) ||
      !conv_optional_text(record, "description", &out->doc) || !conv_optional_text(record, "group", &out->group)) {
    return false;
  }
  nb::object aliases = conv_optional_value(record, "aliases");
  return !aliases.is_valid() || host::extract_string_list(aliases.ptr(), &out->aliases, "aliases");
}

}  // namespace

// The exact type check also turns away `bool` and other subclasses of `int`, so callers that want
// to accept or refuse those by name must do it after this probe.
bool plain_tag(PyObject* object, std::int32_t* out) {
  if (!PyLong_CheckExact(object)) return false;
  int overflow = 0;
  // A value too large for `long` returns -1 with `overflow` nonzero and raises nothing, so without
  // that flag 2**70 would pass as tag -1. The range test handles the rest: where `long` has 64
  // bits, 2147483648 converts without overflow but is one past the largest tag.
  const long value = PyLong_AsLongAndOverflow(object, &overflow);
  if (overflow != 0 || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  *out = static_cast<std::int32_t>(value);
  return true;
}

// The order of tests matters: `bool` is a subclass of `int` and must be refused before the general
// integer branch. A name key is a view and not a copy, so `object` has to stay alive while the key
// is in use.
std::optional<FixKey> extract_key(PyObject* object) {
  if (std::int32_t tag = 0; plain_tag(object, &tag)) return FixKey(tag);
  if (PyBool_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "a FIX tag must be an integer, not bool");
    return std::nullopt;
  }
  // Only subclasses of `int` and values beyond 32 bits get this far. The probe above refused them
  // silently; this conversion either reads them or leaves an exception.
  if (PyLong_Check(object)) {
    std::int32_t tag = 0;
    if (!host::integer(object, &tag, host::Overflow::Interpreter)) return std::nullopt;
    return FixKey(tag);
  }
  if (PyUnicode_Check(object)) {
    std::string_view name;
    if (host::text(object, &name)) return FixKey(name);
    // The pending error is dropped before more Python calls are made, and control falls through to
    // the `TypeError` below.
    PyErr_Clear();
  }
  nb::object type_name = nb::steal(PyType_GetName(Py_TYPE(object)));
  if (!type_name.is_valid()) return std::nullopt;
  PyErr_Format(PyExc_TypeError, "a FIX key must be an int tag or a str name, got %U", type_name.ptr());
  return std::nullopt;
}

// Plain integers take the quick path; the `bool` test has to precede `arg_integer`, since a `bool`
// also counts as an integer in Python.
bool extract_tag(PyObject* object, const char* name, std::int32_t* out) {
  if (plain_tag(object, out)) return true;
  if (PyBool_Check(object)) return argument_error(name, "a FIX tag must be an integer, not bool");
  return arg_integer(object, name, out);
}

std::shared_ptr<tessmar::fix::FixRegistry> registry_or_global(PyObject* registry, const char* argument) {
  if (registry == nullptr || registry == Py_None) return default_registry();
  PyFixRegistry* object = registry_object(registry);
  if (object == nullptr) {
    argument_error(argument, std::string("expected a FixRegistry, got ") + Py_TYPE(registry)->tp_name);
    return nullptr;
  }
  // The share is taken under a shared borrow: never in the middle of a change.
  SharedBorrow borrow(object->borrow);
  // The returned pointer is copied before `borrow` is destroyed, so the copy falls inside the
  // borrow. Only the ownership is shared; the registry is the same one the Python object uses.
  if (!borrow) return nullptr;
  return object->registry;
}

// Callers can return the result directly, since it is null on each path. An I/O failure counts as
// absence only when its kind is `NotFound`; other I/O kinds become `ValueError`.
PyObject* missing_key_error(const Error& error) {
  const auto& payload = error.payload();
  const bool absent = std::holds_alternative<err::Absent>(payload) ||
                      (std::holds_alternative<err::Io>(payload) &&
                       std::get<err::Io>(payload).error.kind == IoKind::NotFound);
  if (!absent) return error_to_value_error(error);
  nb::object text = nb::steal(to_str(exception_text(error)));
  if (!text.is_valid()) return nullptr;
  return key_error(text.ptr());
}

PyObject* code_to_python(const FixCode& code) {
  nb::object dict = nb::steal(PyDict_New());
  nb::object aliases = nb::steal(PyList_New(0));
  if (!dict.is_valid() || !aliases.is_valid()) return nullptr;
  for (const std::string& alias : code.aliases) {
    nb::object item = nb::steal(to_str(alias));
    if (!item.is_valid() || PyList_Append(aliases.ptr(), item.ptr()) < 0) return nullptr;
  }
  // Each entry owns one reference or is null after a failed conversion, and `aliases` gives its
  // own up to the table. The order here becomes the order of the dict's keys.
  const std::pair<const char*, PyObject*> members[] = {
      {"value", to_str(code.value)},
      {"name", to_str(code.name)},
      {"description", conv_text_or_none(code.doc)},
      {"aliases", aliases.release().ptr()},
      {"group", conv_text_or_none(code.group)},
  };
  bool ok = true;
  // The loop must not break early: after a failure `ok` stops further insertions, but the
  // remaining references still have to be dropped. The dict takes its own reference, so the
  // decrement is due on success too.
  for (const auto& [key, value] : members) {
    ok = ok && value != nullptr && PyDict_SetItemString(dict.ptr(), key, value) == 0;
    Py_XDECREF(value);
  }
  return ok ? dict.release().ptr() : nullptr;
}

PyObject* codeset_to_python(std::string_view document) {
  namespace codes = tessmar::fix::codes;
  nb::object list = nb::steal(PyList_New(0));
  if (!list.is_valid()) return nullptr;
  tessmar::fix::document::ReaderState state{document};
  while (true) {
    Result<std::optional<codes::CodeEntry>> entry = codes::next_array_entry(state);
    if (!entry.ok()) return error_to_value_error(entry.error());
    // An `ok` result holding an empty optional marks the end of the array, so an array without
    // entries gives an empty list.
    if (!*entry) return list.release().ptr();
    nb::object item = nb::steal(code_to_python(codes::code_from_entry(**entry)));
    if (!item.is_valid() || PyList_Append(list.ptr(), item.ptr()) < 0) return nullptr;
  }
}

PyObject* codes_to_python(const std::vector<FixCode>& codes) {
  nb::object list = nb::steal(PyList_New(0));
  if (!list.is_valid()) return nullptr;
  for (const FixCode& code : codes) {
    nb::object item = nb::steal(code_to_python(code));
    if (!item.is_valid() || PyList_Append(list.ptr(), item.ptr()) < 0) return nullptr;
  }
  return list.release().ptr();
}

// Records gather in a local vector that is moved to `out` only at the end. If an iterator yields
// two records and then raises, both are discarded and `out` is untouched.
bool codeset_from_python(PyObject* iterable, std::vector<FixCode>* out) {
  nb::object iterator = nb::steal(PyObject_GetIter(iterable));
  if (!iterator.is_valid()) return false;
  std::vector<FixCode> codes;
  while (true) {
    nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
    if (!item.is_valid()) break;
    FixCode code;
    if (!conv_code_from_record(item.ptr(), &code)) return false;
    codes.push_back(std::move(code));
  }
  // `PyIter_Next` returns null both at the end and on an error; only the pending exception tells
  // them apart.
  if (PyErr_Occurred()) return false;
  *out = std::move(codes);
  return true;
}

PyObject* identity_map_to_python(const tessmar::idmap::IdMap& map) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Each entry packs key and value into one string that `split_entry` takes apart. Nothing is
  // sorted here: the dict's order is the iteration order of `map`.
  for (const SmallString& entry : map) {
    const auto [key, value] = tessmar::idmap::split_entry(entry);
    nb::object k = nb::steal(to_str(key));
    nb::object v = nb::steal(to_str(value));
    if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) < 0) return nullptr;
  }
  return dict.release().ptr();
}

PyObject* security_ids_to_python(const SecurityIds& ids) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(ids.size());
  for (const SecurityId& id : ids) pairs.emplace_back(id.source_key(), id.value());
  // The sort must be stable for the last of equal sources to win. Given b=1, a=2, b=3 it yields
  // a=2, b=1, b=3, and the dict ends as a=2, b=3.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Equal sources sit side by side: setting each in turn keeps the last.
  for (const auto& [source, value] : pairs) {
    nb::object k = nb::steal(to_str(source));
    nb::object v = nb::steal(to_str(value));
    if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) < 0) return nullptr;
  }
  return dict.release().ptr();
}

PyObject* lane_to_python(const tessmar::fix::Box<tessmar::fix::QuoteLane>& lane) {
  if (!lane) Py_RETURN_NONE;
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // Takes over `value` whether or not the insertion works, and treats null as a failed conversion,
  // so a call can be passed straight in.
  const auto put = [&](const char* key, PyObject* value) {
    nb::object held_value = nb::steal(value);
    return held_value.is_valid() && PyDict_SetItemString(dict.ptr(), key, held_value.ptr()) == 0;
  };
  const auto currency = [&]() -> PyObject* {
    if (!lane->currency) Py_RETURN_NONE;
    return scalar::scalar_object(Scalar::text_of(ScalarKind::Ccy, lane->currency->view()));
  };
  // The chain stops at the first failure, so later values are never created and need no cleanup.
  if (!put("price", decimal_object(lane->price)) || !put("spotrate", decimal_object(lane->spotrate)) ||
      !put("forwardpoints", decimal_object(lane->forwardpoints)) || !put("currency", currency()) ||
      !put("quantity", decimal_object(lane->quantity)) || !put("unit", conv_small_text_or_none(lane->unit))) {
    return nullptr;
  }
  return dict.release().ptr();
}

// Lengths are passed explicitly, so zero bytes inside a line survive. The result is an independent
// copy that no longer depends on the Python object.
std::optional<std::string> extract_captured_line(PyObject* object) {
  if (PyBytes_Check(object)) {
    return std::string(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  }
  if (PyByteArray_Check(object)) {
    return std::string(PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object)));
  }
  if (Py_TYPE(object) == &PyMemoryView_Type) {
    nb::object bytes = nb::steal(PyObject_CallMethod(object, "tobytes", nullptr));
    if (!bytes.is_valid()) return std::nullopt;
    // The `PyBytes_AS_STRING` and `PyBytes_GET_SIZE` macros used below do not report a wrong type,
    // so the result is checked first.
    if (!PyBytes_Check(bytes.ptr())) {
      host::cannot_convert(bytes.ptr(), "bytes");
      return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  }
  PyErr_SetString(PyExc_TypeError, "a captured line must be bytes, bytearray, or memoryview");
  return std::nullopt;
}

PyObject* wrap_registry(std::shared_ptr<tessmar::fix::FixRegistry> registry) {
  return new_registry(std::move(registry));
}

}  // namespace tessmar::py::fix
