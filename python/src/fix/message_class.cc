// The Python class `FixMsg`: one typed message behind a borrow flag, frozen
// once hashed. Values reach Python as new `Scalar` objects.
#include <nanobind/nanobind.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "expression/field_path.h"
#include "field/field_path.h"
#include "field/object.h"
#include "fix/build/typed_holders.h"
#include "fix/default_registry.h"
#include "fix/entry/entries.h"
#include "fix/field_edit.h"
#include "fix/holder_classes.h"
#include "fix/message_rows.h"
#include "fix/iterators.h"
#include "fix/message_wrap.h"
#include "fix/msgtype_class.h"
#include "fix/msg/content_row.h"
#include "fix/msg/message.h"
#include "fix/msgtype.h"
#include "fix/registry.h"
#include "fix/store.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "media/inference.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "value/canonical.h"
#include "valuestream/value_stream.h"

namespace nb = nanobind;

namespace tessmar::py::fix::message_class {
namespace {

using tessmar::fix::FixMsg;
using tessmar::py::fix::decimal_object;
using tessmar::py::fix::event_fact_defs;
using tessmar::py::fix::EventFactDef;
using tessmar::py::fix::new_capture;
using tessmar::py::fix::new_event;
using tessmar::py::fix::new_header;

struct PyFixMsg {
  explicit PyFixMsg(FixMsg&& held) : message(std::move(held)) {}
  // A message read from a stream goes back to the stream's workers to be
  // destroyed while they run.
  ~PyFixMsg() { tessmar::fix::msg::hand_to_workers(message); }
  PyFixMsg(const PyFixMsg&) = delete;
  PyFixMsg& operator=(const PyFixMsg&) = delete;
  FixMsg message;
  BorrowFlag borrow;
  bool frozen = false;
};

PyTypeObject* g_type = nullptr;

PyFixMsg& message_self(PyObject* self) { return *nb::inst_ptr<PyFixMsg>(nb::handle(self)); }

// The absent kind is `KeyError`, every other kind `ValueError`.
PyObject* message_error(const Error& error) {
  if (std::holds_alternative<err::Absent>(error.payload())) return missing_key_error(error);
  return error_to_value_error(error);
}

PyObject* optional_scalar(const std::optional<Scalar>& value) {
  if (!value) Py_RETURN_NONE;
  return scalar::scalar_object(*value);
}

std::optional<tessmar::fix::FixKey> core_key(PyObject* object) {
  const auto key = extract_key(object);
  if (!key) return std::nullopt;
  if (const auto* tag = std::get_if<std::int32_t>(&*key)) {
    return tessmar::fix::FixKey::tag(static_cast<std::uint32_t>(*tag));
  }
  return tessmar::fix::FixKey::of_name(std::get<std::string_view>(*key));
}

std::string lower(ScalarKind kind) {
  std::string name(Scalar::kind_name(kind));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// Whether a value states a fact: neither null nor an empty text, list or
// map (which clear the facts they are written to).
bool states_something(const Scalar& value) {
  if (value.is_null()) return false;
  if (const auto text = value.as_text()) return !text->empty();
  if (const ScalarList* items = value.items()) return !items->empty();
  if (const ScalarPairs* entries = value.entries()) return !entries->empty();
  return true;
}

bool refuses_frozen(const PyFixMsg& object) {
  if (!object.frozen) return false;
  PyErr_SetString(PyExc_TypeError, "a hashed FixMsg is frozen; copy it before mutation");
  return true;
}

// The message a root and a row value state, every typed-fact child lifted
// onto its holder and the identities settled.
PyObject* build_into(PyTypeObject* type, std::shared_ptr<const tessmar::fix::FixRegistry> registry, const Field& root,
                     const Scalar& value) {
  if (const Status checked = value::canonical::canonical_struct(root, value); !checked.ok()) {
    return message_error(checked.error());
  }
  auto row = value::canonical::canonical_row_values(root, value);
  if (!row.ok()) return message_error(row.error());
  tessmar::fix::build::TypedHolderOptions options;
  options.settle_identities = true;
  auto built = tessmar::fix::build::build_typed_holders(std::move(registry), root, row.value(), options);
  if (!built.ok()) return message_error(built.error());
  // Content in normal form: canonical values, duplicates merged, retired fields replaced.
  if (const Status normal = tessmar::fix::schema::content_row_for_msgtype(*built); !normal.ok()) {
    return message_error(normal.error());
  }
  return new_instance<PyFixMsg>(type, std::move(built).value());
}

PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("FixMsg", {"field", "value", "registry"}, 2);
  PyObject* slot[3] = {};
  if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
  // A registry given is taken (and checked) before the other arguments.
  std::shared_ptr<tessmar::fix::FixRegistry> registry;
  const bool given = slot[2] != nullptr && slot[2] != Py_None;
  if (given) {
    registry = registry_or_global(slot[2], "registry");
    if (!registry) return nullptr;
  }
  std::optional<Field> root = field::extract_field(slot[0]);
  if (!root) return nullptr;
  Scalar value;
  if (!value_from_python(slot[1], &value)) return nullptr;
  if (!given) {
    registry = registry_or_global(nullptr, "registry");
    if (!registry) return nullptr;
  }
  // A mapping of text keys states the root's children by name.
  if (const ScalarPairs* entries = value.entries()) {
    std::vector<std::pair<SmallString, Scalar>> named;
    named.reserve(entries->size());
    for (const auto& [key, item] : *entries) {
      const auto name = key.as_text();
      if (!name) break;
      named.emplace_back(SmallString(*name), item);
    }
    if (named.size() == entries->size()) {
      auto record = Scalar::struct_from_pairs(std::move(named));
      if (!record.ok()) return message_error(record.error());
      value = std::move(record).value();
    }
  }
  return build_into(type, std::move(registry), *root, value);
}

PyObject* message_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

PyObject* message_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// A path argument: a `FieldPath`, or a text that parses as one.
std::optional<FieldPath> path_argument(PyObject* object) {
  if (const auto held = field::field_path_of(object)) return *held;
  if (PyUnicode_Check(object)) {
    std::string_view text;
    if (!host::text(object, &text)) return std::nullopt;
    auto parsed = FieldPath::parse(text);
    if (!parsed.ok()) {
      error_to_value_error(parsed.error());
      return std::nullopt;
    }
    return std::move(parsed).value();
  }
  PyErr_SetString(PyExc_TypeError, "expected a FieldPath or a path string");
  return std::nullopt;
}

// One read of the message under a shared borrow: the value, None, or (when
// raising) the absent error of "fix value" at the place `read` names.
template <class Read>
PyObject* read_value(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, bool raising, Read&& read) {
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string place;
    bool failed = false;
    const std::optional<Scalar> value = read(object.message, slot[0], place, failed);
    if (failed) return nullptr;
    if (value) return scalar::scalar_object(*value);
    if (!raising) Py_RETURN_NONE;
    return missing_key_error(Error::absent("fix value", place));
  });
}

std::optional<Scalar> read_tag(const FixMsg& message, PyObject* argument, std::string& place, bool& failed) {
  std::int32_t tag = 0;
  if (!extract_tag(argument, "tag", &tag)) {
    failed = true;
    return std::nullopt;
  }
  place = "tag " + std::to_string(tag);
  if (tag <= 0) return std::nullopt;
  return message.get_by_tag(static_cast<std::uint32_t>(tag));
}

// An identifier is a signed 32-bit `int` (as `fix.id` answers it), never a
// `bool`; its errors carry no argument name. Its 32 bits go to the lookup
// unchanged, as the registry's own lookup hands them.
std::optional<Scalar> read_id(const FixMsg& message, PyObject* argument, std::string& place, bool& failed) {
  std::int32_t id = 0;
  if (PyBool_Check(argument)) {
    PyErr_SetString(PyExc_TypeError, "a FIX identifier must be an integer, not bool");
    failed = true;
    return std::nullopt;
  }
  if (!host::integer(argument, &id)) {
    failed = true;
    return std::nullopt;
  }
  place = "identifier " + std::to_string(id);
  return message.get_by_id(static_cast<std::uint32_t>(id));
}

std::optional<Scalar> read_name(const FixMsg& message, PyObject* argument, std::string& place, bool& failed) {
  std::string_view name;
  if (!arg_str(argument, "name", &name)) {
    failed = true;
    return std::nullopt;
  }
  place = "name " + std::string(name);
  return message.get_by_name(name);
}

std::optional<Scalar> read_path(const FixMsg& message, PyObject* argument, std::string& place, bool& failed) {
  const std::optional<FieldPath> path = path_argument(argument);
  if (!path) {
    failed = true;
    return std::nullopt;
  }
  place = "path " + path->text();
  return message.get_by_path(*path);
}

#define TM_FIX_MSG_READ(name, argument, reader)                                                         \
  PyObject* get_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {   \
    static const Params params("get_" #name, {argument}, 1);                                          \
    return read_value(self, params, args, nargs, kwnames, false, reader);                             \
  }                                                                                                   \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {         \
    static const Params params(#name, {argument}, 1);                                                 \
    return read_value(self, params, args, nargs, kwnames, true, reader);                              \
  }
TM_FIX_MSG_READ(by_tag, "tag", read_tag)
TM_FIX_MSG_READ(by_id, "id", read_id)
TM_FIX_MSG_READ(by_name, "name", read_name)
TM_FIX_MSG_READ(by_path, "path", read_path)
#undef TM_FIX_MSG_READ

// What a key reaches: a tag by the tag resolution; a text by name, then, when
// it parses as a path of two segments or more, by that path. `place` names
// where the strict form reports the absence.
std::optional<Scalar> read_key(const FixMsg& message, const FixKey& key, std::string* place) {
  if (const auto* tag = std::get_if<std::int32_t>(&key)) {
    if (place != nullptr) *place = "tag " + std::to_string(*tag);
    if (*tag <= 0) return std::nullopt;
    return message.get_by_tag(static_cast<std::uint32_t>(*tag));
  }
  const std::string_view text = std::get<std::string_view>(key);
  if (auto found = message.get_by_name(text)) return found;
  auto path = FieldPath::parse(text);
  if (!path.ok() || path.value().segments.size() < 2) {
    if (place != nullptr) *place = "name " + std::string(text);
    return std::nullopt;
  }
  if (place != nullptr) *place = "path " + path.value().text();
  return message.get_by_path(path.value());
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    if (!positional_only("get", nargs, kwnames, 1, 2)) return nullptr;
    const auto key = extract_key(args[0]);
    if (!key) return nullptr;
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    if (const std::optional<Scalar> value = read_key(object.message, *key, nullptr)) {
      return scalar::scalar_object(*value);
    }
    return Py_NewRef(nargs > 1 ? args[1] : Py_None);
  });
}

PyObject* message_subscript(PyObject* self, PyObject* key_object) {
  return guard([&]() -> PyObject* {
    const auto key = extract_key(key_object);
    if (!key) return nullptr;
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string place;
    if (const std::optional<Scalar> value = read_key(object.message, *key, &place)) {
      return scalar::scalar_object(*value);
    }
    return missing_key_error(Error::absent("fix value", place));
  });
}

PyObject* set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set", {"key", "value"}, 2);
  return guard([&]() -> PyObject* {
    PyObject* slot[2] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    PyFixMsg& object = message_self(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow || refuses_frozen(object)) return nullptr;
    const auto key = core_key(slot[0]);
    if (!key) return nullptr;
    Scalar value;
    if (!value_from_python(slot[1], &value)) return nullptr;
    const auto [typed, tag] = object.message.typed_slot_of_key(*key);
    if (!typed || !states_something(value)) {
      if (const Status written = object.message.set(*key, std::move(value)); !written.ok()) {
        return message_error(written.error());
      }
      Py_RETURN_NONE;
    }
    // A holder keeps what it can read and drops the rest; a value it would
    // drop is refused here rather than clearing the fact it was meant to state.
    FixMsg written = object.message.writable_copy();
    const ScalarKind kind = value.kind();
    if (const Status status = written.set(*key, std::move(value)); !status.ok()) return message_error(status.error());
    if (!written.read_typed_fact(tag)) {
      return message_error(Error(err::InvalidRecord{
          "$", "expected a value the typed fact of tag " + std::to_string(tag) + " holds, got " + lower(kind)}));
    }
    object.message = std::move(written);
    Py_RETURN_NONE;
  });
}

PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("remove", {"key"}, 1);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    PyFixMsg& object = message_self(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow || refuses_frozen(object)) return nullptr;
    const auto key = core_key(slot[0]);
    if (!key) return nullptr;
    auto removed = object.message.remove(*key);
    if (!removed.ok()) return message_error(removed.error());
    return optional_scalar(removed.value());
  });
}

// The first hash freezes the message for good; freezing and digesting in one
// exclusive borrow, no write can slip between them.
Py_hash_t message_hash(PyObject* self) {
  PyFixMsg& object = message_self(self);
  ExclusiveBorrow borrow(object.borrow);
  if (!borrow) return -1;
  object.frozen = true;
  return python_hash(object.message.stable_hash());
}

PyObject* copy_of(PyObject* self) {
  PyFixMsg& object = message_self(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return nullptr;
  return new_instance<PyFixMsg>(Py_TYPE(self), object.message.writable_copy());
}

// `==` compares two messages it can borrow; anything else (another class, a
// message a write holds) is not comparable. `!=` negates what the
// interpreter's `==` answers; there is no ordering.
PyObject* message_richcompare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) {
    PyObject* equal = PyObject_RichCompare(self, other, Py_EQ);
    if (equal == nullptr) return nullptr;
    const int truth = PyObject_IsTrue(equal);
    Py_DECREF(equal);
    if (truth < 0) return nullptr;
    return PyBool_FromLong(truth == 0);
  }
  if (op != Py_EQ || g_type == nullptr || !PyObject_TypeCheck(other, g_type)) Py_RETURN_NOTIMPLEMENTED;
  PyFixMsg& a = message_self(self);
  PyFixMsg& b = message_self(other);
  SharedBorrow first(a.borrow);
  if (!first) {
    PyErr_Clear();
    Py_RETURN_NOTIMPLEMENTED;
  }
  SharedBorrow second(b.borrow);
  if (!second) {
    PyErr_Clear();
    Py_RETURN_NOTIMPLEMENTED;
  }
  return PyBool_FromLong(a.message == b.message ? 1 : 0);
}

PyObject* stable_hash(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    return PyLong_FromUnsignedLongLong(object.message.stable_hash());
  });
}

std::size_t root_children(const FixMsg& message) {
  return message.root.kind() == DataTypeTag::Struct ? message.root.dtype().children().size() : 0;
}

PyObject* message_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    const std::string text = "FixMsg(" + std::string(object.message.root.name()) + ", " +
                             std::to_string(root_children(object.message)) + " values)";
    return to_str(text);
  });
}

Py_ssize_t message_length(PyObject* self) {
  PyFixMsg& object = message_self(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return -1;
  return static_cast<Py_ssize_t>(root_children(object.message));
}

// A getter under a shared borrow of the message.
template <class Answer>
PyObject* read_member(PyObject* self, Answer&& answer) {
  return guard([&]() -> PyObject* {
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    return answer(static_cast<const FixMsg&>(object.message));
  });
}

PyObject* get_field(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) { return field::new_field(message.root); });
}

PyObject* get_value(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) { return scalar::scalar_object(message.row); });
}

PyObject* get_text(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    if (!message.text) Py_RETURN_NONE;
    return to_str(message.text->view());
  });
}

PyObject* get_metadata(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    nb::object dict = nb::steal(PyDict_New());
    if (!dict.is_valid()) return nullptr;
    for (const auto& [key, value] : message.metadata) {
      nb::object k = nb::steal(to_str(key));
      nb::object v = nb::steal(to_str(value));
      if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) < 0) return nullptr;
    }
    return dict.release().ptr();
  });
}

PyObject* get_anomalies(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    nb::object list = nb::steal(PyList_New(0));
    if (!list.is_valid()) return nullptr;
    for (const tessmar::fix::msg::Anomaly& anomaly : message.anomalies) {
      nb::object label = nb::steal(to_str(anomaly.label.view()));
      nb::object reason = nb::steal(to_str(anomaly.message.view()));
      if (!label.is_valid() || !reason.is_valid()) return nullptr;
      nb::object pair = nb::steal(PyTuple_Pack(2, label.ptr(), reason.ptr()));
      if (!pair.is_valid() || PyList_Append(list.ptr(), pair.ptr()) < 0) return nullptr;
    }
    return list.release().ptr();
  });
}

PyObject* get_msgcat(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    if (!message.event->marketoperationid) Py_RETURN_NONE;
    return PyLong_FromLong(*message.event->marketoperationid);
  });
}

// ---- the wire: frames, the digest and the row entries ----

PyObject* into_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_bytes", {"separator"}, 0);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::uint8_t separator = 1;
    if (slot[0] != nullptr && !arg_integer(slot[0], "separator", &separator)) return nullptr;
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    const std::string frame = object.message.into_bytes(static_cast<char>(separator));
    return PyBytes_FromStringAndSize(frame.data(), static_cast<Py_ssize_t>(frame.size()));
  });
}

PyObject* into_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_text", {"separator"}, 0);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    char32_t separator = 1;
    if (slot[0] != nullptr) {
      std::string_view text;
      if (!arg_str(slot[0], "separator", &text)) return nullptr;
      if (PyUnicode_GetLength(slot[0]) != 1) {
        PyErr_SetString(PyExc_ValueError, "argument 'separator': expected a string of length 1");
        return nullptr;
      }
      separator = static_cast<char32_t>(PyUnicode_ReadChar(slot[0], 0));
    }
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    auto text = object.message.into_text(separator);
    if (!text.ok()) return error_to_value_error(text.error());
    return to_str(text.value());
  });
}

PyObject* digest(PyObject* self, PyObject*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    const unsigned __int128 value = message.digest();
    char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * (15 - i))));
    return PyBytes_FromStringAndSize(bytes, 16);
  });
}

PyObject* entry_tuples(const std::vector<tessmar::fix::entry::WireEntry>& entries) {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    nb::object children = nb::steal(entry_tuples(entry.entries));
    nb::object name = nb::steal(to_str(entry.name));
    nb::object value = entry.value ? nb::steal(to_str(*entry.value)) : nb::none();
    nb::object tag = nb::steal(PyLong_FromUnsignedLong(entry.tag));
    if (!children.is_valid() || !name.is_valid() || !value.is_valid() || !tag.is_valid()) return nullptr;
    PyObject* tuple = PyTuple_Pack(4, tag.ptr(), name.ptr(), value.ptr(), children.ptr());
    if (tuple == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), tuple);
  }
  return list.release().ptr();
}

PyObject* entries(PyObject* self, PyObject*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    return entry_tuples(*message.row_wire_entries());
  });
}

// ---- event facts, holders and identities ----

// One event fact of the message, read as `OperationEventData` reads it.
PyObject* get_event_fact(PyObject* self, void* closure) {
  const auto* def = static_cast<const EventFactDef*>(closure);
  return read_member(self, [&](const FixMsg& message) { return def->read(*message.event); });
}

// One of the six lifted FX rates; None for all six when none was lifted.
PyObject* get_fx_rate(PyObject* self, void* closure) {
  const auto tag = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(closure));
  return read_member(self, [&](const FixMsg& message) -> PyObject* {
    if (!message.lifted->fx) Py_RETURN_NONE;
    return decimal_object(*message.lifted->fx->slot(tag));
  });
}

PyObject* get_carried(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) -> PyObject* {
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(message.carried.size())));
    if (!list.is_valid()) return nullptr;
    for (std::size_t i = 0; i < message.carried.size(); ++i) {
      nb::object name = nb::steal(to_str(message.carried[i].first.view()));
      nb::object value = nb::steal(scalar::scalar_object(message.carried[i].second));
      if (!name.is_valid() || !value.is_valid()) return nullptr;
      PyObject* pair = PyTuple_Pack(2, name.ptr(), value.ptr());
      if (pair == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release().ptr();
  });
}

PyObject* get_registry(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) {
    // The Python registry refuses every mutation while the message shares it.
    return new_registry(std::const_pointer_cast<tessmar::fix::FixRegistry>(message.registry));
  });
}

PyObject* header_method(PyObject* self, PyObject*) {
  return read_member(self, [](const FixMsg& message) { return new_header(*message.header); });
}

PyObject* capture_method(PyObject* self, PyObject*) {
  return read_member(self, [](const FixMsg& message) { return new_capture(*message.capture); });
}

PyObject* event_method(PyObject* self, PyObject*) {
  return read_member(self, [](const FixMsg& message) { return new_event(*message.event, message.metadata); });
}

// ---- pickling ----

// The typed-fact tags in the order a pickle carries them, before 65000 to 65099.
constexpr std::array<std::uint32_t, 35> kCarriedFactTags{8,   35,  49,  56,  34,  43,  52,  385, 6,   11,  14,  17,
                                                         31,  32,  37,  38,  41,  44,  53,  117, 131, 151, 188, 189,
                                                         190, 191, 194, 195, 198, 262, 1003, 93, 89,  10,  58};

// The column a typed fact travels under: the registry's definition of the
// tag, else the group it counts, else a field named by the tag.
Result<Field> fact_column(const tessmar::fix::FixRegistry& registry, std::uint32_t tag, const Scalar& value) {
  if (const Field* definition = registry.field_by_tag(tag)) return *definition;
  if (const Field* group = registry.field_by_counter(tag)) return *group;
  TM_ASSIGN_OR_RETURN(DataType dtype, tessmar::media::inference::infer_datatype(value, 0));
  Field column(SmallString(std::to_string(tag)), std::move(dtype), true);
  TM_TRY(tessmar::fix::field::set_tag(column, tag));
  return column;
}

Result<std::tuple<std::string, std::string, std::string>> pickle_parts(const FixMsg& message) {
  std::vector<Field> children;
  ScalarList values;
  if (message.root.kind() == DataTypeTag::Struct) {
    const auto held = message.root.dtype().children();
    children.assign(held.begin(), held.end());
  }
  if (const ScalarList* row = message.row_values()) values.assign(row->begin(), row->end());
  const auto carry = [&](std::uint32_t tag) -> Status {
    std::optional<Scalar> value = message.get_by_tag(tag);
    if (!value) return Status();
    TM_ASSIGN_OR_RETURN(Field column, fact_column(message.dictionary(), tag, *value));
    children.push_back(std::move(column));
    values.push_back(std::move(*value));
    return Status();
  };
  for (const std::uint32_t tag : kCarriedFactTags) TM_TRY(carry(tag));
  for (std::uint32_t tag = 65000; tag <= 65099; ++tag) {
    if (tessmar::fix::field::has_fixed_slot(tag)) TM_TRY(carry(tag));
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::struct_of_valid_children(std::move(children)));
  TM_ASSIGN_OR_RETURN(Field carried_root, message.root.with_dtype(std::move(dtype)));
  TM_ASSIGN_OR_RETURN(std::string root_json, carried_root.into_json(std::nullopt));
  TM_ASSIGN_OR_RETURN(std::string row_bytes, tessmar::valuestream::encode_value_bytes(Scalar::serie(std::move(values))));
  TM_ASSIGN_OR_RETURN(std::string registry_json, tessmar::fix::store::into_json(message.dictionary()));
  return std::tuple{std::move(root_json), std::move(row_bytes), std::move(registry_json)};
}

// What a rebuild from the root and row cannot give back: a CFI code and the
// identifiers the message was completed with (by other messages of its
// instrument) and its carried capture cells, as the value bytes of
// [code or null, [[source, identifier], ...], [[column, cell], ...]]; none
// when the message holds none of them.
Result<std::optional<std::string>> completed_part(const FixMsg& message) {
  const bool code = message.carried_facts && message.event->cficode.has_value();
  // A SendingTime(52) the frame did not state (the default a build gave it)
  // goes in the row, which would state it: its reading is carried here as
  // not stated.
  const bool unstated_clock = !message.header->stated_sendingtime;
  if (!code && message.derived_securityids.empty() && message.carried.empty() && !unstated_clock) {
    return std::nullopt;
  }
  ScalarList ids;
  for (const tessmar::SecurityId& id : message.derived_securityids) {
    ids.push_back(Scalar::serie({Scalar::utf8(id.source().name()), Scalar::utf8(id.value())}));
  }
  ScalarList cells;
  cells.reserve(message.carried.size());
  for (const auto& [name, cell] : message.carried) cells.push_back(Scalar::serie({Scalar::utf8(name.view()), cell}));
  ScalarList parts;
  parts.push_back(code ? Scalar::utf8(message.event->cficode->view()) : Scalar());
  parts.push_back(Scalar::serie(std::move(ids)));
  parts.push_back(Scalar::serie(std::move(cells)));
  if (unstated_clock) parts.push_back(Scalar::i64(message.header->sendingtime));
  TM_ASSIGN_OR_RETURN(std::string bytes, tessmar::valuestream::encode_value_bytes(Scalar::serie(std::move(parts))));
  return std::optional<std::string>(std::move(bytes));
}

Error completed_error(std::string reason) { return Error(err::InvalidRecord{"completed", std::move(reason)}); }

// The items of a serie, each a serie of `width` values; null when the value
// is no such list.
const ScalarList* rows_of(const Scalar& value, std::size_t width) {
  const ScalarList* rows = value.is_null() ? nullptr : value.items();
  if (rows == nullptr) return nullptr;
  for (const Scalar& row : *rows) {
    const ScalarList* held = row.is_null() ? nullptr : row.items();
    if (held == nullptr || held->size() != width) return nullptr;
  }
  return rows;
}

// Puts back what `completed_part` wrote, as the completion first gave it:
// the code and the identifiers as facts no content states, the cells as the
// message's carried cells; the identities are then settled again.
Status apply_completed(FixMsg& message, std::string_view bytes) {
  TM_ASSIGN_OR_RETURN(Scalar value, tessmar::valuestream::decode_value_bytes(bytes));
  const ScalarList* parts = value.is_null() ? nullptr : value.items();
  if (parts == nullptr || (parts->size() != 3 && parts->size() != 4)) {
    return completed_error("expected a code, identifiers and cells");
  }
  if (parts->size() == 4) {
    const std::optional<std::int64_t> clock = (*parts)[3].as_i64();
    if (!clock) return completed_error("expected the unstated SendingTime as a count of nanoseconds");
    message.header->sendingtime = *clock;
    message.header->stated_sendingtime = false;
  }
  const ScalarList* ids = rows_of((*parts)[1], 2);
  const ScalarList* cells = rows_of((*parts)[2], 2);
  if (ids == nullptr || cells == nullptr) return completed_error("expected lists of pairs");
  bool stored = false;
  if (!(*parts)[0].is_null()) {
    const auto code = (*parts)[0].as_text();
    if (!code) return completed_error("expected the CFI code as text");
    if (!message.event->cficode || message.event->cficode->view() != *code) {
      message.carried_facts = true;
      message.event->set_cficode(SmallString(*code));
      stored = true;
    }
  }
  for (const Scalar& pair : *ids) {
    const auto source_name = (*pair.items())[0].as_text();
    const auto id_text = (*pair.items())[1].as_text();
    if (!source_name || !id_text) return completed_error("expected identifiers as texts");
    TM_ASSIGN_OR_RETURN(tessmar::SecurityIdSource source, tessmar::SecurityIdSource::parse(*source_name));
    TM_ASSIGN_OR_RETURN(tessmar::SecurityId id, tessmar::SecurityId::make(source, *id_text));
    stored = message.add_derived_security_id(id) || stored;
  }
  message.carried.clear();
  for (const Scalar& pair : *cells) {
    const auto name = (*pair.items())[0].as_text();
    if (!name) return completed_error("expected carried cells named by texts");
    message.carried.emplace_back(SmallString(*name), (*pair.items())[1]);
  }
  if (stored) message.derive_identities();
  return Status();
}

PyObject* reduce(PyObject* self, PyObject*) {
  return read_member(self, [&](const FixMsg& message) -> PyObject* {
    auto parts = pickle_parts(message);
    if (!parts.ok()) return error_to_value_error(parts.error());
    auto completed = completed_part(message);
    if (!completed.ok()) return error_to_value_error(completed.error());
    auto& [root_json, row_bytes, registry_json] = parts.value();
    nb::object field_text = nb::steal(to_str(root_json));
    nb::object row = nb::steal(to_bytes(row_bytes));
    nb::object registry_text = nb::steal(to_str(registry_json));
    if (!field_text.is_valid() || !row.is_valid() || !registry_text.is_valid()) return nullptr;
    if (!*completed) {
      return reduce_with_from_pickle(self, PyTuple_Pack(3, field_text.ptr(), row.ptr(), registry_text.ptr()));
    }
    nb::object extra = nb::steal(to_bytes(**completed));
    if (!extra.is_valid()) return nullptr;
    return reduce_with_from_pickle(self,
                                   PyTuple_Pack(4, field_text.ptr(), row.ptr(), registry_text.ptr(), extra.ptr()));
  });
}

PyObject* from_pickle(PyObject* /*type*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("_from_pickle", {"field", "value", "registry", "completed"}, 3);
  return guard([&]() -> PyObject* {
    PyObject* slot[4] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::string_view field_json;
    std::string_view registry_json;
    if (!arg_str(slot[0], "field", &field_json)) return nullptr;
    // Exactly bytes (or a subclass): a bytearray could change under the read.
    std::string_view row_bytes;
    if (!arg_bytes(slot[1], "value", &row_bytes)) return nullptr;
    if (!arg_str(slot[2], "registry", &registry_json)) return nullptr;
    std::optional<std::string_view> completed;
    if (slot[3] != nullptr && slot[3] != Py_None) {
      std::string_view bytes;
      if (!arg_bytes(slot[3], "completed", &bytes)) return nullptr;
      completed = bytes;
    }
    auto root = Field::from_json_text(field_json);
    if (!root.ok()) return error_to_value_error(root.error());
    auto row = tessmar::valuestream::decode_value_bytes(row_bytes);
    if (!row.ok()) return error_to_value_error(row.error());
    auto registry = tessmar::fix::store::from_json(registry_json);
    if (!registry.ok()) return error_to_value_error(registry.error());
    auto owned = std::make_shared<const tessmar::fix::FixRegistry>(std::move(registry).value());
    if (g_type == nullptr) return nullptr;
    PyObject* built = build_into(g_type, std::move(owned), root.value(), row.value());
    if (built == nullptr || !completed) return built;
    nb::object message = nb::steal(built);
    if (const Status applied = apply_completed(message_self(built).message, *completed);
        !applied.ok()) {
      return error_to_value_error(applied.error());
    }
    return message.release().ptr();
  });
}

// ---- message definitions ----

PyObject* identifier_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("_identifier_values", {"definition"}, 1);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::optional<Field> definition = field::field_from_python(slot[0]);
    if (!definition) return nullptr;
    auto record = tessmar::fix::msgtype::build_definition(tessmar::fix::DefinitionRecord::Kind::Message,
                                                          std::move(*definition));
    if (!record.ok()) return error_to_value_error(record.error());
    return read_member(self, [&](const FixMsg& message) -> PyObject* {
      std::vector<std::pair<Field, Scalar>> found;
      if (record->message) found = record->message->identifier_values(message);
      nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(found.size())));
      if (!list.is_valid()) return nullptr;
      for (std::size_t i = 0; i < found.size(); ++i) {
        nb::object member = nb::steal(field::new_field(std::move(found[i].first), true));
        if (!member.is_valid()) return nullptr;
        nb::object value = nb::steal(scalar::scalar_object(std::move(found[i].second)));
        if (!value.is_valid()) return nullptr;
        PyObject* pair = PyTuple_Pack(2, member.ptr(), value.ptr());
        if (pair == nullptr) return nullptr;
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), pair);
      }
      return list.release().ptr();
    });
  });
}

// The properties the message answers from its own members; the event facts
// and the FX rates come from their tables.
const PyGetSetDef g_own_getsets[] = {
    {"registry", get_registry, nullptr, "The registry the message resolves against, shared, not copied.", nullptr},
    {"field", get_field, nullptr,
     "A writable copy of the root Struct field: the content row's schema, one child per value beyond the typed "
     "facts.",
     nullptr},
    {"value", get_value, nullptr, "A copy of the content row: a serie holding one value per child of the root.",
     nullptr},
    {"msgcat", get_msgcat, nullptr, "The stable integer business category; always equal to marketoperationid.",
     nullptr},
    {"text", get_text, nullptr, "The free text Text(58), or None.", nullptr},
    {"metadata", get_metadata, nullptr,
     "What a bridge stated under its own namespaces, each under its folded key, keys ascending.", nullptr},
    {"carried", get_carried, nullptr, "The capture's own cells as (column name, value) pairs, in stored order.",
     nullptr},
    {"anomalies", get_anomalies, nullptr,
     "What the message states that its reading did not accept, as (field, reason) pairs in arrival order.",
     nullptr},
};

PyMethodDef g_methods[] = {
    method_def("get_by_tag", get_by_tag,
               "get_by_tag($self, tag)\n--\n\n"
               "The value the message states under a FIX tag, or None."),
    method_def("get_by_name", get_by_name,
               "get_by_name($self, name)\n--\n\n"
               "The value a name reaches: a typed fact of the definition it names, else a row child; or None."),
    method_def("get_by_path", get_by_path,
               "get_by_path($self, path)\n--\n\n"
               "The value a FieldPath or path text such as Parties[-1].PartyID reaches, or None."),
    method_def("get_by_id", get_by_id,
               "get_by_id($self, id)\n--\n\n"
               "The value of the field of an exact identifier, or None."),
    method_def("by_tag", by_tag, "by_tag($self, tag)\n--\n\nAs `get_by_tag`, raising KeyError when absent."),
    method_def("by_name", by_name, "by_name($self, name)\n--\n\nAs `get_by_name`, raising KeyError when absent."),
    method_def("by_path", by_path, "by_path($self, path)\n--\n\nAs `get_by_path`, raising KeyError when absent."),
    method_def("by_id", by_id, "by_id($self, id)\n--\n\nAs `get_by_id`, raising KeyError when absent."),
    method_def("get", get,
               "get($self, key, default=None, /)\n--\n\n"
               "The value under an int tag, or a str name or path; the default when absent."),
    method_def("set", set,
               "set($self, key, value)\n--\n\n"
               "Writes a value under a tag or a name; a refused write leaves the message as it was."),
    method_def("remove", remove,
               "remove($self, key)\n--\n\n"
               "Takes the value out of a tag or a name and answers it, or None."),
    method_def("into_bytes", into_bytes,
               "into_bytes($self, separator=1)\n--\n\n"
               "The message as a FIX frame: the header, the lifted fields, the content, then the trailer."),
    method_def("into_text", into_text,
               "into_text($self, separator='\\x01')\n--\n\n"
               "The frame as text; ValueError when a value holds a control character."),
    {"digest", reinterpret_cast<PyCFunction>(digest), METH_NOARGS,
     "digest($self)\n--\n\nThe 16-byte XXH3-128 digest of what the frame says, header and trailer left out."},
    {"entries", reinterpret_cast<PyCFunction>(entries), METH_NOARGS,
     "entries($self)\n--\n\nThe content row's entries as (tag, name, value, entries) tuples."},
    {"header", reinterpret_cast<PyCFunction>(header_method), METH_NOARGS,
     "header($self)\n--\n\nA held-still copy of the standard header and trailer."},
    {"capture", reinterpret_cast<PyCFunction>(capture_method), METH_NOARGS,
     "capture($self)\n--\n\nA held-still copy of the capture facts."},
    {"event", reinterpret_cast<PyCFunction>(event_method), METH_NOARGS,
     "event($self)\n--\n\nA held-still copy of the event facts."},
    {"stable_hash", reinterpret_cast<PyCFunction>(stable_hash), METH_NOARGS,
     "stable_hash($self)\n--\n\nThe message's 64-bit digest, the same in every process; never freezes."},
    {"__reduce__", reinterpret_cast<PyCFunction>(reduce), METH_NOARGS,
     "__reduce__($self)\n--\n\n(FixMsg._from_pickle, (root JSON, row value bytes, registry JSON[, completed "
     "bytes])). The root carries the typed facts as columns behind the content, and every pickle carries the whole "
     "registry; a completed CFI code, derived identifiers and carried cells follow as value bytes."},
    method_def("_from_pickle", from_pickle,
               "_from_pickle(field, value, registry, completed=None)\n--\n\n"
               "The message a pickle carries: the root's JSON, the row's value bytes (bytes, not bytearray) and "
               "the registry's JSON, read into a registry of its own; `completed` puts back what the content does "
               "not state.",
               METH_STATIC),
    method_def("_identifier_values", identifier_values,
               "_identifier_values($self, definition)\n--\n\n"
               "The (identifier field, value) pairs a message definition finds stated at the message's own level."),
    method_def("__copy__", copy_method<copy_of>, "__copy__($self)\n--\n\nA copy that takes writes."),
    method_def("__deepcopy__", deepcopy_method<copy_of>,
               "__deepcopy__($self, _memo)\n--\n\nA copy that takes writes."),
    {nullptr, nullptr, 0, nullptr},
};

// The fifty read-only properties in the order the class declares them.
constexpr std::array<std::string_view, 50> kPropertyOrder{
    "registry",      "field",         "value",       "msgcat",         "text",
    "metadata",      "curruuid",      "crossuuid",   "crosscode",      "currhashcode",
    "crosshashcode", "currunix",      "state",       "seqnum",         "prevuuid",
    "srcuuids",      "carried",       "price",       "currency",       "quantity",
    "unit",          "side",          "securityids", "cficode",        "miccode",
    "lastpx",        "anomalies",     "lastqty",     "lastspotrate",   "lastforwardpoints",
    "bidspotrate",   "bidforwardpoints", "offerspotrate", "offerforwardpoints", "avgpx",
    "cumqty",        "leavesqty",     "prevpx",      "prevqty",        "spotrate",
    "forwardpoints", "ticker",        "marketoperationid", "tif",      "tradable",
    "accountids",    "userids",       "altids",      "bid",            "ask"};

// The message's own properties, the event facts it answers and the six FX
// rates, laid out in declaration order; empty when a name has no reader.
std::vector<PyGetSetDef>& fact_getsets() {
  static std::vector<PyGetSetDef> defs = [] {
    std::vector<PyGetSetDef> known(std::begin(g_own_getsets), std::end(g_own_getsets));
    for (const EventFactDef& def : event_fact_defs()) {
      if (def.on_message) {
        known.push_back({def.name, get_event_fact, nullptr, def.doc, const_cast<EventFactDef*>(&def)});
      }
    }
    static constexpr std::pair<const char*, std::uintptr_t> kRates[] = {
        {"lastspotrate", 194}, {"lastforwardpoints", 195}, {"bidspotrate", 188},
        {"bidforwardpoints", 189}, {"offerspotrate", 190}, {"offerforwardpoints", 191}};
    for (const auto& [name, tag] : kRates) {
      known.push_back({name, get_fx_rate, nullptr, "A lifted FX rate; None when the message lifted none.",
                       reinterpret_cast<void*>(tag)});
    }
    std::vector<PyGetSetDef> out;
    for (const std::string_view name : kPropertyOrder) {
      const auto found = std::find_if(known.begin(), known.end(), [&](const PyGetSetDef& d) { return d.name == name; });
      if (found == known.end()) return std::vector<PyGetSetDef>{};
      out.push_back(*found);
    }
    out.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return out;
  }();
  return defs;
}

// `iter(message)`: a walk over copies of the root and the content row.
PyObject* message_iter(PyObject* self) {
  return read_member(self, [](const FixMsg& message) { return new_message_iterator(message.root, message.row); });
}

PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(message_new)},
    {Py_tp_iter, reinterpret_cast<void*>(message_iter)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(message_vectorcall)},
    {Py_tp_hash, reinterpret_cast<void*>(message_hash)},
    {Py_tp_repr, reinterpret_cast<void*>(message_repr)},
    {Py_mp_length, reinterpret_cast<void*>(message_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(message_subscript)},
    {Py_tp_richcompare, reinterpret_cast<void*>(message_richcompare)},
    {0, nullptr},
};

}  // namespace

}  // namespace tessmar::py::fix::message_class

namespace tessmar::py::fix {

PyObject* wrap_fix_message(tessmar::fix::FixMsg&& message) {
  namespace mc = message_class;
  if (mc::g_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "FixMsg is not registered");
    return nullptr;
  }
  return new_instance<mc::PyFixMsg>(mc::g_type, std::move(message));
}

std::optional<tessmar::fix::FixMsg> extract_message_copy(PyObject* object) {
  namespace mc = message_class;
  if (mc::g_type == nullptr || !PyObject_TypeCheck(object, mc::g_type)) {
    host::cannot_convert(object, "FixMsg");
    return std::nullopt;
  }
  mc::PyFixMsg& held = mc::message_self(object);
  SharedBorrow borrow(held.borrow);
  if (!borrow) return std::nullopt;
  return held.message.writable_copy();
}

}  // namespace tessmar::py::fix

namespace tessmar::py {

bool register_fix_message(PyObject* module) {
  namespace mc = fix::message_class;
  if (int added = add_existing_class<mc::PyFixMsg>(module, "FixMsg")) return added > 0;
  if (!fix::register_field_iterator(module)) return false;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<mc::PyFixMsg> cls(nb::handle(module), "FixMsg", nb::type_slots(mc::g_slots), nb::is_final(),
                                  "FixMsg(field, value, registry=None)\n--\n\n"
                                  "One typed FIX message built from a root field and a value.");
    mc::g_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const fix::FixMsgAccess access{
        [](PyObject* self, fix::FixMsgAccess::Body body, void* context) -> PyObject* {
          mc::PyFixMsg& object = mc::message_self(self);
          SharedBorrow borrow(object.borrow);
          return borrow ? body(object.message, context) : nullptr;
        },
        [](PyTypeObject* type, tessmar::fix::FixMsg message) -> PyObject* {
          return new_instance<mc::PyFixMsg>(type, std::move(message));
        }};
    if (!fix::register_fix_message_rows(cls.ptr(), access)) return false;
    std::vector<PyGetSetDef>& properties = mc::fact_getsets();
    if (properties.empty()) {
      PyErr_SetString(PyExc_RuntimeError, "FixMsg: a property has no reader");
      return false;
    }
    return add_methods(cls.ptr(), mc::g_methods) && add_getsets(cls.ptr(), properties.data()) && fix::register_message_iterator(module) &&
           fix::register_fix_codec(module) && fix::register_msgtype_class(module) && fix::register_fix_holders(module);
  });
}

}  // namespace tessmar::py
