// The Python class `FixMsg`: one typed message behind a borrow flag, frozen
// once hashed. Values reach Python as new `Scalar` objects.
#include <nanobind/nanobind.h>

#include <memory>
#include <string>

#include "expression/field_path.h"
#include "field/field_path.h"
#include "field/object.h"
#include "fix/build/typed_holders.h"
#include "fix/default_registry.h"
#include "fix/entry/entries.h"
#include "fix/message_rows.h"
#include "fix/msg/message.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "value/canonical.h"

namespace nb = nanobind;

namespace tessmar::py::fix::message_class {
namespace {

using tessmar::fix::FixMsg;

struct PyFixMsg {
  explicit PyFixMsg(FixMsg held) : message(std::move(held)) {}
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

bool refuses_frozen(const PyFixMsg& object) {
  if (!object.frozen) return false;
  PyErr_SetString(PyExc_TypeError, "a hashed FixMsg is frozen; copy it before mutation");
  return true;
}

PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("FixMsg", {"field", "value", "registry"}, 2);
  PyObject* slot[3] = {};
  if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
  std::optional<Field> root = field::field_from_python(slot[0]);
  if (!root) return nullptr;
  Scalar value;
  if (!value_from_python(slot[1], &value)) return nullptr;
  std::shared_ptr<tessmar::fix::FixRegistry> registry = registry_or_global(slot[2], "registry");
  if (!registry) return nullptr;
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
  if (const Status checked = value::canonical::canonical_struct(*root, value); !checked.ok()) {
    return message_error(checked.error());
  }
  auto row = value::canonical::canonical_row_values(*root, value);
  if (!row.ok()) return message_error(row.error());
  tessmar::fix::build::TypedHolderOptions options;
  options.settle_identities = true;
  auto built = tessmar::fix::build::build_typed_holders(std::move(registry), *root, row.value(), options);
  if (!built.ok()) return message_error(built.error());
  return new_instance<PyFixMsg>(type, std::move(built).value());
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

std::optional<Scalar> read_id(const FixMsg& message, PyObject* argument, std::string& place, bool& failed) {
  std::uint32_t id = 0;
  if (!arg_integer(argument, "id", &id)) {
    failed = true;
    return std::nullopt;
  }
  place = "identifier " + std::to_string(id);
  return message.get_by_id(id);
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
  place = path->text();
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

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get", {"key", "default"}, 1);
  return guard([&]() -> PyObject* {
    PyObject* slot[2] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    const auto key = extract_key(slot[0]);
    if (!key) return nullptr;
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::optional<Scalar> value;
    if (const auto* tag = std::get_if<std::int32_t>(&*key)) {
      if (*tag > 0) value = object.message.get_by_tag(static_cast<std::uint32_t>(*tag));
    } else {
      value = object.message.get_by_name_or_path(std::get<std::string_view>(*key));
    }
    if (value) return scalar::scalar_object(*value);
    PyObject* fallback = slot[1] != nullptr ? slot[1] : Py_None;
    Py_INCREF(fallback);
    return fallback;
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
    if (const Status written = object.message.set(*key, std::move(value)); !written.ok()) {
      return message_error(written.error());
    }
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

Py_hash_t message_hash(PyObject* self) {
  PyFixMsg& object = message_self(self);
  // The first hash freezes the message for good.
  object.frozen = true;
  std::uint64_t hash = object.message.event->currhashcode;
  hash = hash * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>()(object.message.root.name());
  hash = hash * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(object.message.row.payload_len());
  const auto answer = static_cast<Py_hash_t>(hash);
  return answer == -1 ? -2 : answer;
}

PyObject* copy_of(PyObject* self) {
  PyFixMsg& object = message_self(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return nullptr;
  return new_instance<PyFixMsg>(Py_TYPE(self), object.message.writable_copy());
}

PyObject* message_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || g_type == nullptr || !PyObject_TypeCheck(other, g_type)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = message_self(self).message == message_self(other).message;
  return PyBool_FromLong((op == Py_EQ) == equal);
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
      nb::object pair = nb::steal(Py_BuildValue("(s#s#)", anomaly.label.view().data(),
                                                static_cast<Py_ssize_t>(anomaly.label.size()),
                                                anomaly.message.view().data(),
                                                static_cast<Py_ssize_t>(anomaly.message.size())));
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
  static const Params params("into_bytes", {"sep"}, 0);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    long separator = 1;
    if (slot[0] != nullptr) {
      if (!PyLong_Check(slot[0]) || PyBool_Check(slot[0])) {
        PyErr_SetString(PyExc_TypeError, "expected sep to be an int byte");
        return nullptr;
      }
      separator = PyLong_AsLong(slot[0]);
      if (separator == -1 && PyErr_Occurred()) return nullptr;
      if (separator < 0 || separator > 255) {
        PyErr_SetString(PyExc_ValueError, "expected sep to be a byte from 0 to 255");
        return nullptr;
      }
    }
    PyFixMsg& object = message_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    const std::string frame = object.message.into_bytes(static_cast<char>(separator));
    return PyBytes_FromStringAndSize(frame.data(), static_cast<Py_ssize_t>(frame.size()));
  });
}

PyObject* into_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_text", {"sep"}, 0);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    char32_t separator = 1;
    if (slot[0] != nullptr) {
      if (!PyUnicode_Check(slot[0]) || PyUnicode_GetLength(slot[0]) != 1) {
        PyErr_SetString(PyExc_TypeError, "expected sep to be a str of one character");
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

// ---- event facts and identities ----

PyObject* get_currunix(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) { return PyLong_FromLongLong(message.event->currunix); });
}

PyObject* get_curruuid(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) {
    return scalar::scalar_object(Scalar::uuid(message.event->curruuid));
  });
}

PyObject* get_crossuuid(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) {
    return scalar::scalar_object(Scalar::uuid(message.event->crossuuid));
  });
}

PyObject* get_crosscode(PyObject* self, void*) {
  return read_member(self, [](const FixMsg& message) { return to_str(message.event->crosscode.view()); });
}

PyObject* get_crosshashcode(PyObject* self, void*) {
  return read_member(self,
                     [](const FixMsg& message) { return PyLong_FromUnsignedLongLong(message.event->crosshashcode); });
}

PyObject* get_currhashcode(PyObject* self, void*) {
  return read_member(self,
                     [](const FixMsg& message) { return PyLong_FromUnsignedLongLong(message.event->currhashcode); });
}

PyGetSetDef g_getsets[] = {
    {"field", get_field, nullptr, nullptr, nullptr},
    {"value", get_value, nullptr, nullptr, nullptr},
    {"text", get_text, nullptr, nullptr, nullptr},
    {"metadata", get_metadata, nullptr, nullptr, nullptr},
    {"anomalies", get_anomalies, nullptr, nullptr, nullptr},
    {"msgcat", get_msgcat, nullptr, nullptr, nullptr},
    {"currunix", get_currunix, nullptr, nullptr, nullptr},
    {"curruuid", get_curruuid, nullptr, nullptr, nullptr},
    {"crossuuid", get_crossuuid, nullptr, nullptr, nullptr},
    {"crosscode", get_crosscode, nullptr, nullptr, nullptr},
    {"crosshashcode", get_crosshashcode, nullptr, nullptr, nullptr},
    {"currhashcode", get_currhashcode, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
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
               "get($self, key, default=None)\n--\n\n"
               "The value under an int tag, or a str name or path; the default when absent."),
    method_def("set", set,
               "set($self, key, value)\n--\n\n"
               "Writes a value under a tag or a name; a refused write leaves the message as it was."),
    method_def("remove", remove,
               "remove($self, key)\n--\n\n"
               "Takes the value out of a tag or a name and answers it, or None."),
    method_def("into_bytes", into_bytes,
               "into_bytes($self, sep=1)\n--\n\n"
               "The message as a FIX frame: the header, the lifted fields, the content, then the trailer."),
    method_def("into_text", into_text,
               "into_text($self, sep='\\x01')\n--\n\n"
               "The frame as text; ValueError when a value holds a control character."),
    {"digest", reinterpret_cast<PyCFunction>(digest), METH_NOARGS,
     "digest($self)\n--\n\nThe 16-byte XXH3-128 digest of what the frame says, header and trailer left out."},
    {"entries", reinterpret_cast<PyCFunction>(entries), METH_NOARGS,
     "entries($self)\n--\n\nThe content row's entries as (tag, name, value, entries) tuples."},
    method_def("__copy__", copy_method<copy_of>, "__copy__($self)\n--\n\nA copy that takes writes."),
    method_def("__deepcopy__", deepcopy_method<copy_of>,
               "__deepcopy__($self, _memo)\n--\n\nA copy that takes writes."),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(message_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(message_vectorcall)},
    {Py_tp_hash, reinterpret_cast<void*>(message_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(message_richcompare)},
    {0, nullptr},
};

}  // namespace

}  // namespace tessmar::py::fix::message_class

namespace tessmar::py {

bool register_fix_message(PyObject* module) {
  namespace mc = fix::message_class;
  if (int added = add_existing_class<mc::PyFixMsg>(module, "FixMsg")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<mc::PyFixMsg> cls(nb::handle(module), "FixMsg", nb::type_slots(mc::g_slots), nb::is_final(),
                                  "FixMsg(field, value, registry=None)\n--\n\n"
                                  "One typed FIX message built from a root field and a value.");
    mc::g_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!fix::register_fix_message_rows(cls.ptr(), {[](PyObject* self, fix::FixMsgAccess::Body body, void* context) -> PyObject* { mc::PyFixMsg& object = mc::message_self(self); SharedBorrow borrow(object.borrow); return borrow ? body(object.message, context) : nullptr; }, [](PyTypeObject* type, tessmar::fix::FixMsg message) -> PyObject* { return new_instance<mc::PyFixMsg>(type, std::move(message)); }})) return false;
    return add_methods(cls.ptr(), mc::g_methods) && add_getsets(cls.ptr(), mc::g_getsets);
  });
}

}  // namespace tessmar::py
