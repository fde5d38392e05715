/*
 * Gives Python an immutable view of a message definition, pairing a shared definition record with
 * a share of the registry that answered it. Lookups on the registry and unpickling go through
 * msgtype_view, which finds or builds the record and passes it to wrap_msgtype; copying goes
 * straight to wrap_msgtype. Hashing and comparison read the definition's root field alone, so the
 * registry plays no part in them. Pickling writes the whole registry as JSON with the canonical
 * name, and loading parses that document again. register_msgtype_class has to set the shared type
 * pointer before a view can be made.
 */
#include "fix/msgtype_class.h"

#include <nanobind/nanobind.h>

#include <string>

#include "datatype/hash_sink.h"
#include "field/object.h"
#include "fix/conversions.h"
#include "fix/holder_classes.h"
#include "fix/msgtype.h"
#include "fix/registry.h"
#include "fix/registry_class.h"
#include "fix/store.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixRegistry;
using CoreMsgType = tessmar::fix::MsgType;

// The native payload inside each Python MsgType. Both members are shared pointers to const, so a
// new view of the same definition costs two reference counts and copies no definition.
struct PyMsgType {
  PyMsgType(std::shared_ptr<const CoreMsgType> held, std::shared_ptr<const FixRegistry> from)
      : definition(std::move(held)), registry(std::move(from)) {}
  // Neither ever changes: the view needs no borrow flag.
  std::shared_ptr<const CoreMsgType> definition;
  // Read by `__reduce__`, which writes out this whole registry; the other methods need the
  // definition alone, and copies pass the share on.
  std::shared_ptr<const FixRegistry> registry;
};

// Null until register_msgtype_class sets it. It is a borrowed pointer that takes no reference of
// its own.
PyTypeObject* g_msgtype_type = nullptr;

// Does no type check, so `self` must already be known as a MsgType: slots and methods get that
// from Python's own dispatch, and view_object checks before it calls here.
const PyMsgType& view_self(PyObject* self) { return *nb::inst_ptr<PyMsgType>(nb::handle(self)); }

// Null here means "not a MsgType" and sets no exception, which lets the comparison answer
// NotImplemented.
const PyMsgType* view_object(PyObject* object) {
  if (g_msgtype_type == nullptr || !PyObject_TypeCheck(object, g_msgtype_type)) return nullptr;
  return &view_self(object);
}

// Hashes the same root field that msgtype_richcompare compares; adding another member to one of
// the two without the other would break the rule that equal objects hash alike.
std::uint64_t view_digest(const PyMsgType& view) { return tessmar::stable_hash(view.definition->field); }

// The message record the registry keeps for a definition it answered, else
// one built from the definition.
Result<std::shared_ptr<const CoreMsgType>> message_record(const FixRegistry& registry, const Field& found) {
  for (const tessmar::fix::CatalogEntry& entry : registry.catalog.entries) {
    // Entries match by address, not by content: an equal copy of a catalog field would miss its
    // entry and have a record built instead. A matching entry that keeps no message record also
    // falls through to the build below.
    if (&entry.field == &found && entry.message) return entry.message;
  }
  // The built record is not stored back in the registry, so a later call for the same definition
  // builds another one.
  auto record = tessmar::fix::msgtype::build_definition(tessmar::fix::DefinitionRecord::Kind::Message, found);
  if (!record.ok()) return record.error();
  // A build can succeed and still carry no message record; that becomes an error here, so callers
  // never receive a null record with an ok result.
  if (!record->message) {
    return Error::absent("message definition stating FIX:msgtype", found.name());
  }
  return record->message;
}

PyObject* msgtype_name(PyObject* self, void*) { return to_str(view_self(self).definition->name()); }
PyObject* msgtype_value(PyObject* self, void*) { return to_str(view_self(self).definition->value()); }
PyObject* msgtype_msgcat(PyObject* self, void*) {
  const auto msgcat = view_self(self).definition->msgcat();
  if (!msgcat) Py_RETURN_NONE;
  return to_str(*msgcat);
}
// The `true` asks for a read-only field; get_group_by_tag leaves it out and so hands out a
// writable copy.
PyObject* msgtype_field(PyObject* self, void*) {
  return guard([&] { return field::new_field(view_self(self).definition->field, true); });
}

PyObject* msgtype_str(PyObject* self) { return msgtype_value(self, nullptr); }

PyObject* msgtype_repr(PyObject* self) {
  return guard([&] {
    const CoreMsgType& definition = *view_self(self).definition;
    return to_str("MsgType(" + quoted_text(definition.name()) + ", " + quoted_text(definition.value()) + ")");
  });
}

Py_hash_t msgtype_hash(PyObject* self) {
  const auto digest = static_cast<Py_hash_t>(view_digest(view_self(self)));
  // Python reserves -1 from a hash slot for "an exception is set". On a 64-bit build a digest with
  // all 64 bits set casts to -1 and is answered as -2; sharing -2 with another digest is only an
  // ordinary collision.
  return digest == -1 ? -2 : digest;
}

PyObject* msgtype_richcompare(PyObject* self, PyObject* other, int op) {
  const PyMsgType* right = view_object(other);
  // NotImplemented lets Python try the other operand. If that declines too, `==` comes out False
  // and `<` raises TypeError.
  if (right == nullptr) Py_RETURN_NOTIMPLEMENTED;
  // A single three-way comparison feeds all six operators, so they cannot disagree with one
  // another.
  const std::strong_ordering order = Field::compare(view_self(self).definition->field, right->definition->field);
  bool answer = false;
  switch (op) {
    case Py_LT: answer = order < 0; break;
    case Py_LE: answer = order <= 0; break;
    case Py_EQ: answer = order == 0; break;
    case Py_NE: answer = order != 0; break;
    case Py_GT: answer = order > 0; break;
    // Py_GE is the one operator left for the default case.
    default: answer = order >= 0; break;
  }
  return PyBool_FromLong(answer);
}

// Answers the digest unsigned and unaltered, unlike `hash()`: all 64 bits set gives
// 18446744073709551615 here and -2 there.
PyObject* stable_hash_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("stable_hash", {}, 0);
  return guard([&]() -> PyObject* {
    // The method takes no arguments, but C++ has no zero-length arrays, so the parser gets one
    // slot that is not read.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return PyLong_FromUnsignedLongLong(view_digest(view_self(self)));
  });
}

PyObject* get_group_by_tag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_group_by_tag", {"tag"}, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int32_t tag = 0;
    if (!extract_tag(a[0], "tag", &tag)) return nullptr;
    // The sign test comes before the cast because -1 would turn into tag 4294967295. Zero and
    // negative tags therefore answer None, just like a tag that declares no group.
    const Field* group = tag > 0 ? view_self(self).definition->group_by_tag(static_cast<std::uint32_t>(tag)) : nullptr;
    if (group == nullptr) Py_RETURN_NONE;
    return field::new_field(*group);
  });
}

// Checks the argument, then leaves the work to the message's own `_identifier_values`, giving it
// the root field of this definition.
PyObject* identifier_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("identifier_values", {"message"}, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    nb::object message_type = nb::steal(host::package_function("tessmar._native", "FixMsg"));
    if (!message_type.is_valid()) return nullptr;
    const int is_message = PyObject_IsInstance(a[0], message_type.ptr());
    // PyObject_IsInstance has three answers: -1 with an exception set, 0 for another type, 1 for a
    // match. The failure must be passed on before 0 is read as a wrong type.
    if (is_message < 0) return nullptr;
    if (is_message == 0) {
      argument_error("message", std::string("expected a FixMsg, got ") + Py_TYPE(a[0])->tp_name);
      return nullptr;
    }
    nb::object definition = nb::steal(field::new_field(view_self(self).definition->field));
    if (!definition.is_valid()) return nullptr;
    nb::object answered = nb::steal(PyObject_CallMethod(a[0], "_identifier_values", "O", definition.ptr()));
    // Runs while the exception from the call is still pending. The release below then gives null,
    // which passes that exception to the caller.
    if (!answered.is_valid()) host::note_processing("message");
    return answered.release().ptr();
  });
}

// Serves both `__copy__` and `__deepcopy__`: with both parts const and shared, a deep copy has
// nothing to duplicate.
PyObject* msgtype_copy_of(PyObject* self) {
  const PyMsgType& view = view_self(self);
  return wrap_msgtype(view.definition, view.registry);
}

PyObject* from_pickle(PyObject* /*type*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("_from_pickle", {"registry", "name"}, 2);
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view document;
    std::string_view name;
    if (!arg_str(a[0], "registry", &document) || !arg_str(a[1], "name", &name)) return nullptr;
    // The lock is released only inside the lambda, where no Python object may be touched; the
    // error becomes an exception after the lock is held again.
    Result<FixRegistry> read = [&] {
      Release unlocked;
      return tessmar::fix::store::from_json(document);
    }();
    if (!read.ok()) return error_to_value_error(read.error());
    // Each load makes a registry of its own, so two views that shared one before pickling come
    // back with two.
    auto registry = std::make_shared<FixRegistry>(std::move(*read));
    // Only the canonical name reaches a definition alone: a code or a loose
    // spelling of it is refused.
    const Field* found = registry->msgtype_by_code(name);
    if (found == nullptr || found->name() != name) {
      const std::string message = "no message definition named " + quoted_text(name) + " in the registry";
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }
    return msgtype_view(registry, *found);
  });
}

PyObject* msgtype_reduce(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    const PyMsgType& view = view_self(self);
    // Taken from the type as a static method, so unpickling can call it without an instance.
    nb::object rebuild = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_pickle"));
    if (!rebuild.is_valid()) return nullptr;
    // The registry is read with the lock released; the share this view holds is what makes the
    // registry refuse changes meanwhile.
    Result<std::string> text = [&] {
      Release unlocked;
      return tessmar::fix::store::into_json(*view.registry);
    }();
    if (!text.ok()) return error_to_value_error(text.error());
    nb::object document = nb::steal(to_str(*text));
    nb::object name = nb::steal(to_str(view.definition->name()));
    if (!document.is_valid() || !name.is_valid()) return nullptr;
    // Yields `(rebuild, (document, name))`, the callable and its arguments. "O" takes new
    // references, so the local holders may drop theirs.
    return Py_BuildValue("(O(OO))", rebuild.ptr(), document.ptr(), name.ptr());
  });
}

// The registry's message-type lookups: a wire code, a folded canonical name,
// or an alias of tag 35's code set.
template <bool Raising>
PyObject* lookup_msgtype(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Each instantiation has its own static, so argument errors name the method that was called.
  static const Params params(Raising ? "msgtype" : "get_msgtype", {"spelling"}, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view spelling;
    if (!arg_str(a[0], "spelling", &spelling)) return nullptr;
    PyFixRegistry& object = registry_self(self);
    // `found` points into the registry, so the borrow is held until msgtype_view has finished
    // reading it.
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    const Field* found = object.registry->msgtype_by_code(spelling);
    if (found != nullptr) return msgtype_view(object.registry, *found);
    if (!Raising) Py_RETURN_NONE;
    return missing_key_error(tessmar::fix::catalog::absent_key_error("one FIX message type", spelling));
  });
}

// Python's method descriptors point back at these entries, so the table needs static storage; the
// null entry ends it.
PyMethodDef g_msgtype_methods[] = {
    method_def("get_group_by_tag", get_group_by_tag,
               "get_group_by_tag($self, tag)\n--\n\n"
               "The group the definition declares under a counter tag, as a writable Field copy, or None."),
    method_def("identifier_values", identifier_values,
               "identifier_values($self, message)\n--\n\n"
               "The definition's non-null identifiers at the message's own level, as (read-only Field, Scalar) "
               "pairs in member order; identifiers inside groups are never answered."),
    method_def("stable_hash", stable_hash_method,
               "stable_hash($self)\n--\n\nThe definition's 64-bit digest, the same in every process."),
    method_def("__copy__", copy_method<msgtype_copy_of>,
               "__copy__($self)\n--\n\nAnother view of the same definition, sharing the same registry."),
    method_def("__deepcopy__", deepcopy_method<msgtype_copy_of>, "__deepcopy__($self, _memo)\n--\n\nAs `__copy__`."),
    {"__reduce__", msgtype_reduce, METH_NOARGS,
     "__reduce__($self)\n--\n\nPickles as _from_pickle of the registry document and the definition's name."},
    method_def("_from_pickle", from_pickle,
               "_from_pickle(registry, name)\n--\n\n"
               "A view of the definition of exactly that canonical name in a registry built from the document.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

// The setters are null, so assigning to one of these attributes raises AttributeError.
PyGetSetDef g_msgtype_getsets[] = {
    {"name", msgtype_name, nullptr, "The definition's canonical name.", nullptr},
    {"value", msgtype_value, nullptr, "The exact wire code (tag 35's value).", nullptr},
    {"msgcat", msgtype_msgcat, nullptr, "The business-category name (FIX:msgcat), or None.", nullptr},
    {"field", msgtype_field, nullptr, "The definition's root Struct field, read-only.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hash and comparison go in together: a type that defines comparison without a hash becomes
// unhashable in Python.
PyType_Slot g_msgtype_slots[] = {
    {Py_tp_str, reinterpret_cast<void*>(msgtype_str)},
    {Py_tp_repr, reinterpret_cast<void*>(msgtype_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(msgtype_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(msgtype_richcompare)},
    {0, nullptr},
};

PyMethodDef g_registry_msgtype_methods[] = {
    method_def("msgtype", lookup_msgtype<true>,
               "msgtype($self, spelling)\n--\n\n"
               "The message definition a wire code, a canonical name (folded) or an alias of tag 35's code set "
               "reaches, as a MsgType sharing this registry; KeyError when none."),
    method_def("get_msgtype", lookup_msgtype<false>,
               "get_msgtype($self, spelling)\n--\n\nAs `msgtype`, answering None when nothing answers."),
    {nullptr, nullptr, 0, nullptr},
};

// These lookups are added to the type passed in, the registry's class, and not to MsgType.
const MemberFamily g_msgtype_family([](PyObject* type) { return add_methods(type, g_registry_msgtype_methods); });

}  // namespace

// Takes both shares by value and moves them into the new instance. Without the check a null type
// would reach new_instance.
PyObject* wrap_msgtype(std::shared_ptr<const CoreMsgType> definition, std::shared_ptr<const FixRegistry> registry) {
  if (g_msgtype_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the MsgType class is not registered");
    return nullptr;
  }
  return new_instance<PyMsgType>(g_msgtype_type, std::move(definition), std::move(registry));
}

// `found` must be a field inside `registry` for its kept record to be recognised by address.
PyObject* msgtype_view(const std::shared_ptr<FixRegistry>& registry, const Field& found) {
  Result<std::shared_ptr<const CoreMsgType>> record = message_record(*registry, found);
  if (!record.ok()) return error_to_value_error(record.error());
  return wrap_msgtype(std::move(*record), registry);
}

bool register_msgtype_class(PyObject* module) {
  // Non-zero means the matter is settled: positive for success, negative for failure. Zero goes on
  // to create the class.
  if (int added = add_existing_class<PyMsgType>(module, "MsgType")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyMsgType> cls(nb::handle(module), "MsgType", nb::type_slots(g_msgtype_slots), nb::is_final(),
                              "A message definition of a registry: its wire code, name, category and root "
                              "field. Made by the registry's message-type doors, never constructed.");
    // Set before the methods and getsets are added, so the pointer is in place once registration
    // succeeds.
    g_msgtype_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_msgtype_methods) && add_getsets(cls.ptr(), g_msgtype_getsets);
  });
}

}  // namespace tessmar::py::fix
