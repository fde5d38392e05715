// The ZIdudi doors of `FixRegistry`: a registry built from one ZIdudi
// dictionary, one file or every file of a pattern folded into a registry,
// and one message type registered. The interpreter lock is released around
// the parse and the fold; warnings reach Python logging through the bridge.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "field/object.h"
#include "fix/cfb/fold.h"
#include "fix/cfb/registration.h"
#include "fix/msgtype_class.h"
#include "fix/registry_class.h"
#include "holder/io_base.h"
#include "iobase/iobase.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

namespace cfb = tessmar::fix::cfb;
using tessmar::fix::FixRegistry;
using CoreHandle = ::tessmar::iobase::IOBase;

// Answers a new reference on both paths, which the caller steals: an IOBase passes through as it
// is, and another value goes to the IOBase constructor, whose exception stands when it refuses.
PyObject* cfb_location_object(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(nb::type<iobase::IOBase>().ptr());
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(type))) return Py_NewRef(value);
  return PyObject_CallOneArg(type, value);
}

template <class Body>
PyObject* with_cfb_location(PyObject* value, const char* argument, Body&& body) {
  // Owns the handle until the body has returned, so the core handle passed to the body stays valid
  // throughout, including while the interpreter lock is released.
  nb::object handle = nb::steal(cfb_location_object(value));
  if (!handle.is_valid()) {
    // Ties the pending constructor exception to the argument it came from, since the exception
    // itself knows nothing of the parameter.
    host::note_processing(argument);
    return nullptr;
  }
  return iobase::read_core(handle.ptr(), [&](const CoreHandle& core_handle) { return body(core_handle); });
}

// An optional text argument: None or absent gives none; false with an exception set.
bool cfb_optional_text(PyObject* value, const char* name, std::optional<std::string_view>* out) {
  // Leaves `out` untouched, so callers must pass an empty optional to read "none" afterwards. An
  // omitted argument arrives as a null slot and an explicit None as Py_None; both count as
  // success.
  if (value == nullptr || value == Py_None) return true;
  std::string_view text;
  // The text is a view that owns nothing; it is used only during the call, while the caller still
  // holds the argument.
  if (!host::argument(name, [&] { return host::text(value, &text); })) return false;
  *out = text;
  return true;
}

// Builds a new registry and changes no existing one, so it runs under plain guard and needs
// neither change_registry nor the shared check.
PyObject* from_cfb_file(PyObject* /*type*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_cfb_file", {"location", "dialect"}, 1);
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string_view> dialect;
    if (!cfb_optional_text(a[1], "dialect", &dialect)) return nullptr;
    return with_cfb_location(a[0], "location", [&](const CoreHandle& file) -> PyObject* {
      // The lock comes back when the lambda ends, before the result is examined, because
      // everything after it makes Python objects or sets exceptions.
      Result<cfb::CfbFold> fold = [&] {
        Release unlocked;
        return cfb::fold_cfb_dictionary(file, dialect);
      }();
      if (!fold.ok()) return error_to_value_error(fold.error());
      // The slots start out null and are filled below. Returning midway is allowed, as a list can
      // be destroyed with null slots left in it.
      nb::object roots = nb::steal(PyList_New(static_cast<Py_ssize_t>(fold->roots.size())));
      if (!roots.is_valid()) return nullptr;
      for (std::size_t i = 0; i < fold->roots.size(); ++i) {
        PyObject* root = field::new_field(std::move(fold->roots[i]));
        if (root == nullptr) return nullptr;
        // PyList_SET_ITEM steals the reference to `root`, so it must not be released here as well.
        PyList_SET_ITEM(roots.ptr(), static_cast<Py_ssize_t>(i), root);
      }
      // The registry is moved out of the fold into shared ownership, which is what later lets
      // MsgType views hold shares of it.
      nb::object registry = nb::steal(new_registry(std::make_shared<FixRegistry>(std::move(fold->registry))));
      if (!registry.is_valid()) return nullptr;
      // PyTuple_Pack takes its own references, so both local holders still release theirs on
      // return.
      return PyTuple_Pack(2, registry.ptr(), roots.ptr());
    });
  });
}

PyObject* add_cfb_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("add_cfb_file", {"location", "dialect"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string_view> dialect;
    if (!cfb_optional_text(a[1], "dialect", &dialect)) return nullptr;
    // Stands before the location is opened, so a registry that is shared with a living view is
    // refused without touching the file.
    if (refuses_shared(object)) return nullptr;
    return with_cfb_location(a[0], "location", [&](const CoreHandle& file) -> PyObject* {
      Result<tessmar::fix::registry::FoldCounts> counts = [&] {
        Release unlocked;
        // Works directly on the registry inside the Python object with the interpreter lock
        // released; nothing in this lambda may call into Python.
        return cfb::add_cfb_file(*object.registry, file, dialect);
      }();
      if (!counts.ok()) return error_to_value_error(counts.error());
      // "K" reads an unsigned long long from variadic arguments, which are not converted to fit,
      // hence the casts. Three definitions added and two merged give `(3, 2)`.
      return Py_BuildValue("(KK)", static_cast<unsigned long long>(counts->added),
                           static_cast<unsigned long long>(counts->merged));
    });
  });
}

PyObject* add_cfb_files(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The 2 is the number of required arguments: location and pattern must be given, while a missing
  // dialect leaves its slot null.
  static const Params params("add_cfb_files", {"location", "pattern", "dialect"}, 2);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view pattern;
    if (!host::argument("pattern", [&] { return host::text(a[1], &pattern); })) return nullptr;
    std::optional<std::string_view> dialect;
    if (!cfb_optional_text(a[2], "dialect", &dialect)) return nullptr;
    if (refuses_shared(object)) return nullptr;
    return with_cfb_location(a[0], "location", [&](const CoreHandle& location) -> PyObject* {
      // The whole pattern is handled in one stretch with the lock released, so other Python
      // threads can run until the last file is done.
      Result<cfb::CfbFilesCounts> counts = [&] {
        Release unlocked;
        return cfb::add_cfb_files(*object.registry, location, pattern, dialect);
      }();
      if (!counts.ok()) return error_to_value_error(counts.error());
      // Two files with five definitions added and one merged between them give `(2, 5, 1)`.
      return Py_BuildValue("(KKK)", static_cast<unsigned long long>(counts->files),
                           static_cast<unsigned long long>(counts->added),
                           static_cast<unsigned long long>(counts->merged));
    });
  });
}

// Because the answer is a view that shares this registry, a caller who keeps it finds the next
// change refused; it has to be dropped before another type is registered.
PyObject* register_msgtype(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("register_msgtype", {"spelling", "name", "description"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view spelling;
    if (!host::argument("spelling", [&] { return host::text(a[0], &spelling); })) return nullptr;
    std::optional<std::string_view> name;
    std::optional<std::string_view> description;
    // The `||` stops at the first failure, so `description` is not read while an exception about
    // `name` is pending.
    if (!cfb_optional_text(a[1], "name", &name) || !cfb_optional_text(a[2], "description", &description)) return nullptr;
    if (refuses_shared(object)) return nullptr;
    // Gives a Field by value, not a reference into the registry. msgtype_view matches catalog
    // entries by address, so the definition is looked up again by its name below, and that pointer
    // is the one passed on.
    Result<Field> definition = [&] {
      Release unlocked;
      return cfb::register_msgtype(*object.registry, spelling, name, description);
    }();
    if (!definition.ok()) return error_to_value_error(definition.error());
    // The view keeps a share: the registry refuses changes while it lives.
    const Field* registered = object.registry->msgtype_by_code(definition->name());
    // Keeps a lookup that finds nothing from being dereferenced on the next line; the caller gets
    // an exception naming the definition.
    if (registered == nullptr) return error_to_value_error(Error::absent("fix message type", definition->name()));
    return msgtype_view(object.registry, *registered);
  });
}

// from_cfb_file is the one static entry: it receives no registry, which is why its first parameter
// goes unused. The other three work on the registry they are called on.
PyMethodDef g_cfb_methods[] = {
    method_def("from_cfb_file", from_cfb_file,
               "from_cfb_file(location, dialect=None)\n--\n\n"
               "A new registry folded from one ZIdudi dictionary, and the message roots it filed as Fields. "
               "A dialect is stamped in FIX:branches on everything the file gives.",
               METH_STATIC),
    method_def("add_cfb_file", add_cfb_file,
               "add_cfb_file($self, location, dialect=None)\n--\n\n"
               "Folds one ZIdudi dictionary in (the location's stem stands in for a missing dialect); "
               "answers (added, merged). A refusal leaves the registry as it was."),
    method_def("add_cfb_files", add_cfb_files,
               "add_cfb_files($self, location, pattern, dialect=None)\n--\n\n"
               "Folds every ZIdudi dictionary the glob pattern selects below the location, in URL order; "
               "answers (files, added, merged). One file that does not fold leaves the registry as it was."),
    method_def("register_msgtype", register_msgtype,
               "register_msgtype($self, spelling, name=None, description=None)\n--\n\n"
               "Registers a message type: a code of tag 35's code set and its message definition; answers "
               "its MsgType."),
    {nullptr, nullptr, 0, nullptr},
};

// Hands the table to the registry's class through a callback, so this source adds its methods
// without the class definition listing them.
const MemberFamily g_cfb_family([](PyObject* type) { return add_methods(type, g_cfb_methods); });

}  // namespace
}  // namespace tessmar::py::fix
