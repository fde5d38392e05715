// The exact-key lookups of `FixRegistry`: by identifier, tag, name, dotted
// path and counter; the `get_` forms answer None, the plain forms KeyError.
#include <memory>
#include <string>

#include "fix/crated.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/host.h"
#include "text/line.h"

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixRegistry;

// What a lookup found; the absence error its plain form raises is built
// only when nothing was found.
struct Lookup {
  const tessmar::Field* found = nullptr;
  Error (*absent)(const Lookup&) = nullptr;
  std::int64_t number = 0;
  // The place an absent name or path names; null while something was found.
  std::unique_ptr<std::string> text;
};

// The body shared by both forms: one argument, converted and looked up under
// a shared borrow.
template <class Find>
PyObject* lookup(const Params& params, bool raising, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, Find&& find) {
  return guard([&]() -> PyObject* {
    PyFixRegistry& object = registry_self(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    PyObject* argument = nullptr;
    // The common call, one positional argument, skips the general parser.
    if (nargs == 1 && kwnames == nullptr) {
      argument = args[0];
    } else {
      Args<1> a;
      if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
      argument = a[0];
    }
    std::optional<Lookup> result = find(static_cast<const FixRegistry&>(*object.registry), argument);
    if (!result) return nullptr;
    if (result->found == nullptr && raising) return missing_key_error(result->absent(*result));
    return registry_definition(object, result->found);
  });
}

std::optional<Lookup> by_id(const FixRegistry& registry, PyObject* value) {
  if (PyBool_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "a FIX identifier must be an integer, not bool");
    return std::nullopt;
  }
  std::int32_t id = 0;
  if (!host::integer(value, &id, host::Overflow::Interpreter)) return std::nullopt;
  return Lookup{registry.field_by_id(static_cast<std::uint32_t>(id)),
                [](const Lookup& l) {
                  return tessmar::fix::crated::absent_identifier_error("fix field",
                                                                       static_cast<std::uint32_t>(l.number));
                },
                id};
}

std::optional<Lookup> by_tag(const FixRegistry& registry, PyObject* value) {
  std::int32_t tag = 0;
  if (!extract_tag(value, "tag", &tag)) return std::nullopt;
  const tessmar::Field* found = tag > 0 ? registry.field_by_tag(static_cast<std::uint32_t>(tag)) : nullptr;
  return Lookup{found,
                [](const Lookup& l) {
                  return tessmar::fix::catalog::absent_key_error("fix field", "tag " + std::to_string(l.number));
                },
                tag};
}

std::optional<Lookup> by_name(const FixRegistry& registry, PyObject* value) {
  std::string_view name;
  if (!arg_str(value, "name", &name)) return std::nullopt;
  const tessmar::Field* found = registry.field_by_name(name);
  if (found != nullptr) return Lookup{found};
  return Lookup{nullptr, [](const Lookup& l) { return tessmar::fix::catalog::absent_key_error("fix field", *l.text); },
                0, std::make_unique<std::string>("name " + std::string(name))};
}

std::optional<Lookup> by_path(const FixRegistry& registry, PyObject* value) {
  const auto path = text::line::extract_field_path(value);
  if (path == nullptr) return std::nullopt;
  const tessmar::Field* found = registry.field_by_path(path->segments.items());
  if (found != nullptr) return Lookup{found};
  return Lookup{nullptr, [](const Lookup& l) { return tessmar::fix::catalog::absent_key_error("fix field", *l.text); },
                0, std::make_unique<std::string>("path " + path->to_text())};
}

std::optional<Lookup> by_counter(const FixRegistry& registry, PyObject* value) {
  std::int32_t tag = 0;
  if (!extract_tag(value, "tag", &tag)) return std::nullopt;
  const tessmar::Field* found = tag > 0 ? registry.field_by_counter(static_cast<std::uint32_t>(tag)) : nullptr;
  return Lookup{found,
                [](const Lookup& l) {
                  return tessmar::fix::catalog::absent_key_error("one unambiguous FIX group", std::to_string(l.number));
                },
                tag};
}

// The common tag call, one positional plain int: with the interpreter lock
// held from the writer test to the answer and no Python code run between (the
// int converts without `__index__`, a Field answer allocates nothing the
// collector counts), no share of the borrow is needed. False when the call is
// of another form, which takes the general path.
bool by_plain_tag(bool raising, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  PyObject** out) {
#if defined(Py_GIL_DISABLED)
  return false;
#else
  std::int32_t tag = 0;
  if (nargs != 1 || kwnames != nullptr || !plain_tag(args[0], &tag)) return false;
  *out = guard([&]() -> PyObject* {
    PyFixRegistry& object = registry_self(self);
    if (object.borrow.held_by_writer()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return nullptr;
    }
    const tessmar::Field* found = tag > 0 ? object.registry->field_by_tag(static_cast<std::uint32_t>(tag)) : nullptr;
    if (found == nullptr && raising) {
      return missing_key_error(tessmar::fix::catalog::absent_key_error("fix field", "tag " + std::to_string(tag)));
    }
    return registry_definition(object, found);
  });
  return true;
#endif
}

#define TM_FIX_LOOKUP(plain, argument, find)                                                              \
  PyObject* plain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {           \
    static const Params params(#plain, {argument}, 1);                                                    \
    return lookup(params, true, self, args, nargs, kwnames, find);                                        \
  }                                                                                                       \
  PyObject* get_##plain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {     \
    static const Params params("get_" #plain, {argument}, 1);                                             \
    return lookup(params, false, self, args, nargs, kwnames, find);                                       \
  }
TM_FIX_LOOKUP(field_by_id, "id", by_id)
TM_FIX_LOOKUP(field_by_tag, "tag", by_tag)
TM_FIX_LOOKUP(field_by_name, "name", by_name)
TM_FIX_LOOKUP(field_by_path, "path", by_path)
TM_FIX_LOOKUP(field_by_counter, "tag", by_counter)
#undef TM_FIX_LOOKUP

PyObject* field_by_tag_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* answer = nullptr;
  if (by_plain_tag(true, self, args, nargs, kwnames, &answer)) return answer;
  return field_by_tag(self, args, nargs, kwnames);
}

PyObject* get_field_by_tag_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* answer = nullptr;
  if (by_plain_tag(false, self, args, nargs, kwnames, &answer)) return answer;
  return get_field_by_tag(self, args, nargs, kwnames);
}

PyMethodDef g_lookup_methods[] = {
    method_def("field_by_id", field_by_id,
               "field_by_id($self, id)\n--\n\n"
               "The scalar field of an exact identifier (no alias, alternate tag or fold); KeyError when none."),
    method_def("get_field_by_id", get_field_by_id,
               "get_field_by_id($self, id)\n--\n\nAs `field_by_id`, answering None when nothing answers."),
    method_def("field_by_tag", field_by_tag_fast,
               "field_by_tag($self, tag)\n--\n\n"
               "The canonical holder of a tag, else a field holding it as an alternate, else a named definition "
               "on that derived tag; KeyError when none."),
    method_def("get_field_by_tag", get_field_by_tag_fast,
               "get_field_by_tag($self, tag)\n--\n\nAs `field_by_tag`, answering None when nothing answers."),
    method_def("field_by_name", field_by_name,
               "field_by_name($self, name)\n--\n\n"
               "A scalar field by canonical name, then by alias, then a component, then a group; names compare "
               "ignoring ASCII case, spaces, hyphens and underscores. KeyError when none."),
    method_def("get_field_by_name", get_field_by_name,
               "get_field_by_name($self, name)\n--\n\nAs `field_by_name`, answering None when nothing answers."),
    method_def("field_by_path", field_by_path,
               "field_by_path($self, path)\n--\n\n"
               "The definition a dotted path such as `Parties[0].PartyID` reaches through components and groups; "
               "KeyError when none."),
    method_def("get_field_by_path", get_field_by_path,
               "get_field_by_path($self, path)\n--\n\nAs `field_by_path`, answering None when nothing answers."),
    method_def("field_by_counter", field_by_counter,
               "field_by_counter($self, tag)\n--\n\n"
               "The repeating group a counter tag opens; two groups on one counter name nothing. KeyError when none."),
    method_def("get_field_by_counter", get_field_by_counter,
               "get_field_by_counter($self, tag)\n--\n\nAs `field_by_counter`, answering None when nothing answers."),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_lookup_family([](PyObject* type) { return add_methods(type, g_lookup_methods); });

}  // namespace
}  // namespace tessmar::py::fix
