// The code-set doors of `FixRegistry`: get_codeset, codeset, codeset_of,
// codeset_names, set_codeset, merge_codeset and remove_codeset. Members
// answer as dicts with the keys value, name, description, aliases and group.
#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "field/object.h"
#include "fix/codes.h"
#include "fix/conversions.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "metadata/metadata.h"
#include "uri/uri_scheme.h"

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixCode;
using tessmar::fix::FixRegistry;
namespace codes = tessmar::fix::codes;
namespace nb = nanobind;

// An owned reference: null when the call that made it failed.
struct Ref {
  // Takes over the reference it is given. Passing a borrowed one would release it once too often.
  explicit Ref(PyObject* object) : held(nb::steal(object)) {}
  PyObject* get() const { return held.ptr(); }
  // Gives the reference up to the caller and leaves this holder empty, so the destructor has
  // nothing left to release.
  PyObject* release() { return held.release().ptr(); }
  explicit operator bool() const { return held.is_valid(); }
  nb::object held;
};

// The codes of an argument: the canonical document text, or an iterable of records.
bool codes_argument(PyObject* object, std::vector<FixCode>* out) {
  // Text must be tested first: a Python string is itself iterable and would otherwise be read as a
  // sequence of one-character records.
  if (PyUnicode_Check(object)) {
    std::string_view text;
    if (!host::text(object, &text)) return false;
    Result<std::vector<FixCode>> read = codes::read_codeset(text);
    // A document that cannot be read becomes a ValueError, and `out` keeps what it held before.
    if (!read.ok()) {
      error_to_value_error(read.error());
      return false;
    }
    *out = std::move(read).value();
    return true;
  }
  return codeset_from_python(object, out);
}

// One name argument read under a shared borrow.
template <class Answer>
PyObject* read_by_name(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, Answer&& answer) {
  // Built on each call from the `function` passed in, so one body serves several methods, each
  // under its own name.
  const Params params(function, {"name"}, 1);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    // `name` is a view of the argument's text. It is good for the length of the call, so `answer`
    // may look it up but must not keep it.
    if (!arg_str(a[0], "name", &name)) return nullptr;
    return answer(registry, name);
  });
}

PyObject* get_codeset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return read_by_name("get_codeset", self, args, nargs, kwnames, [](const FixRegistry& registry, std::string_view name) {
    // The entry refers to data inside the registry, so it is converted to Python objects here,
    // while the shared borrow is still held.
    const auto held = registry.codeset_entry(name);
    return held ? codeset_to_python(*held->second) : Py_NewRef(Py_None);
  });
}

PyObject* codeset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return read_by_name("codeset", self, args, nargs, kwnames, [](const FixRegistry& registry, std::string_view name) {
    const auto held = registry.codeset_entry(name);
    // The one difference from `get_codeset`: a missing set raises KeyError, where the other
    // answers None.
    if (!held) return missing_key_error(Error::absent("codesets", name));
    return codeset_to_python(*held->second);
  });
}

PyObject* codeset_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Params params("codeset_of", {"field"}, 1);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Converted before the metadata is read, so an argument that is no field fails with an
    // exception and is not mistaken for a field without codes.
    const std::optional<Field> field = field::field_from_python(a[0]);
    if (!field) return nullptr;
    static const MetadataNamespace kFix(KnownScheme::Fix);
    const auto named = field->metadata().get_property(kFix, "codeset");
    // Two misses end alike: a field that names no set, and a field that names a set this registry
    // does not hold, both answer None.
    const auto held = named ? registry.codeset_entry(*named) : std::nullopt;
    return held ? codeset_to_python(*held->second) : Py_NewRef(Py_None);
  });
}

PyObject* codeset_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Params params("codeset_names", {}, 0);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    // The method takes no parameters; the single slot only gives the parser an array to point at.
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    // Follows the order of the registry's own container, which is the name order that the method
    // promises.
    for (const auto& [key, document] : registry.codesets) {
      Ref item(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
      // `PyList_Append` takes a reference of its own, so `item` gives up its one at the end of
      // each round. On failure both holders clean up on return.
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// A change of a set: the name and the codes converted, then the sharing
// refusal, then the core operation.
template <class Change>
PyObject* change_codes(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, Change&& change) {
  const Params params(function, {"name", "codes"}, 2);
  // The exclusive borrow covers the argument conversion too. If iterating `codes` runs Python code
  // that reads this same registry, that read is refused while the change is under way.
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!arg_str(a[0], "name", &name)) return nullptr;
    std::vector<FixCode> codes;
    // Converted in full before the sharing test, so a bad record is reported with the registry
    // untouched and not even swapped for a copy.
    if (!host::argument("codes", [&] { return codes_argument(a[1], &codes); })) return nullptr;
    if (refuses_shared(object)) return nullptr;
    // The registry is dereferenced only here because `refuses_shared` may just have replaced the
    // pointer. A refusal by the core comes back as a failed status and becomes a ValueError.
    if (Status status = change(*object.registry, name, codes); !status.ok()) return error_to_value_error(status.error());
    return Py_NewRef(Py_None);
  });
}

// Shares argument reading, borrowing and the sharing test with `merge_codeset`; just the core
// operation passed in differs.
PyObject* set_codeset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return change_codes("set_codeset", self, args, nargs, kwnames,
                      [](FixRegistry& registry, std::string_view name, const std::vector<FixCode>& codes) {
                        return registry.set_codeset(name, codes);
                      });
}

PyObject* merge_codeset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return change_codes("merge_codeset", self, args, nargs, kwnames,
                      [](FixRegistry& registry, std::string_view name, const std::vector<FixCode>& codes) {
                        return registry.merge_codeset(name, codes);
                      });
}

// Does not use `change_codes`, as it takes a name alone and has a value to answer.
PyObject* remove_codeset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Params params("remove_codeset", {"name"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    // The order of the two tests counts: the sharing test, which may swap the registry, runs only
    // once the name has been read.
    if (!arg_str(a[0], "name", &name) || refuses_shared(object)) return nullptr;
    Result<std::optional<std::vector<FixCode>>> removed = object.registry->remove_codeset(name);
    // There are three outcomes: a refusal raises ValueError, an empty optional means no such set
    // was held and answers None, and otherwise the removed codes are answered.
    if (!removed.ok()) return error_to_value_error(removed.error());
    // The first star opens the result and the second the optional inside it, which is valid only
    // after both tests.
    return *removed ? codes_to_python(**removed) : Py_NewRef(Py_None);
  });
}

PyMethodDef g_codes_methods[] = {
    method_def("get_codeset", get_codeset,
               "get_codeset($self, name)\n--\n\n"
               "The codes of a set, each a dict of value, name, description, aliases and group; None when the "
               "registry holds no set of that name (looked up as given, then folded)."),
    method_def("codeset", codeset, "codeset($self, name)\n--\n\nAs `get_codeset`, raising KeyError when none."),
    method_def("codeset_of", codeset_of,
               "codeset_of($self, field)\n--\n\n"
               "The codes of the set a field reads its values by (its FIX:codeset), or None."),
    method_def("codeset_names", codeset_names,
               "codeset_names($self)\n--\n\nEvery held set's name, in name order."),
    method_def("set_codeset", set_codeset,
               "set_codeset($self, name, codes)\n--\n\n"
               "Replaces a set by the codes, an iterable of records (value and name required; description, "
               "aliases and group optional) or the set's JSON document; no codes remove it. Two codes named "
               "alike, a value or name holding a quote, a backslash or a control character, a set a field still "
               "reads by and any change of the MsgCat set are refused."),
    method_def("merge_codeset", merge_codeset,
               "merge_codeset($self, name, codes)\n--\n\n"
               "Folds the codes into a set by wire value: a new name of a known value becomes an alias, a new "
               "value whose name already names a code is dropped."),
    method_def("remove_codeset", remove_codeset,
               "remove_codeset($self, name)\n--\n\n"
               "Removes a set and answers its codes; None when none was held. A set a field reads by, and the "
               "MsgCat set, stay."),
    {nullptr, nullptr, 0, nullptr},
};

// Constructing this static object enrols the callback; `register_fix_registry` runs it later
// through `Families`, when the class object exists. A method added to the table above needs no
// other registration.
const MemberFamily g_codes_family([](PyObject* type) { return add_methods(type, g_codes_methods); });

}  // namespace
}  // namespace tessmar::py::fix
