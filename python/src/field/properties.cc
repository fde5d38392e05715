// The generic property members of `Field`: properties addressed by a scheme
// (which selects a metadata namespace) and a name.
#include "field/properties.h"

#include <string>

#include "field/metadata_iter.h"
#include "field/object.h"
#include "fs/uri_scheme.h"
#include "lib/host.h"

namespace tessmar::py::field {

// The view does not own its text: callers use it only while the call's arguments keep the `str`
// alive.
bool str_argument(PyObject* object, const char* name, std::string_view* out) {
  return host::text_argument(object, name, out);
}

// An empty result means that an exception is already pending, so callers return at once without
// raising their own. The null that `error_to_value_error` returns is dropped because this function
// has no object to return.
std::optional<MetadataNamespace> namespace_of_scheme(std::string_view text) {
  auto scheme = fs::uri::parse_scheme(text);
  if (!scheme.ok()) {
    error_to_value_error(scheme.error());
    return std::nullopt;
  }
  return std::move(*scheme);
}

// Presence decides, not length: a property stored as empty text gives an empty `str`, and only a
// missing one gives `None`.
PyObject* text_or_none(std::optional<std::string_view> text) {
  if (!text) Py_RETURN_NONE;
  return to_str(*text);
}

namespace {

// The counterpart for texts that have left the field, such as a replaced or removed value: the
// optional owns the string, because there is no stored text left for a view to point into.
PyObject* owned_text_or_none(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return to_str(*text);
}

// Reads one property under a shared borrow: the scheme and name are converted
// after the borrow is taken, then the scheme is parsed.
template <class F>
PyObject* read_property(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, F&& answer) {
  return read_field(self, [&](const PyField& object) -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view scheme, name;
    // The `||` chain stops at the first failure, so a call with two bad arguments reports
    // `scheme`, and no conversion runs with an exception pending.
    if (!str_argument(a[0], "scheme", &scheme) || !str_argument(a[1], "name", &name)) return nullptr;
    std::optional<MetadataNamespace> space = namespace_of_scheme(scheme);
    if (!space) return nullptr;
    // `answer` receives a view into the field's metadata and must turn it into a Python object
    // here, before the borrow ends.
    return answer(object.field.metadata().get_property(*space, name));
  });
}

PyObject* get_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("get_property", {"scheme", "name"}, 2);
  return read_property(self, params, args, nargs, kwnames, text_or_none);
}

PyObject* has_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("has_property", {"scheme", "name"}, 2);
  // A property with empty text counts as present and gives `True`. A text that is no scheme still
  // raises; it is not reported as `False`.
  return read_property(self, params, args, nargs, kwnames,
                       [](std::optional<std::string_view> value) { return PyBool_FromLong(value.has_value()); });
}

// The writers take writer access, convert their arguments, run the frozen and
// hashed refusals and only then parse the scheme: a frozen field reports its
// refusal even for a bad scheme.
PyObject* set_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_property", {"scheme", "name", "value"}, 3);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyField& object = field_self(self);
    ExclusiveBorrow borrow(object.borrow);
    // A failed borrow leaves its exception set. Once taken, it is released by the destructor on
    // every return path below, so none of them needs its own cleanup.
    if (!borrow) return nullptr;
    std::string_view scheme, name, value;
    // `refuses_change` stands last in the chain on purpose: on a frozen field, a `name` that is
    // not a `str` raises its `TypeError`, whereas a malformed scheme text gives the frozen
    // refusal, because the scheme is parsed only afterwards.
    if (!str_argument(a[0], "scheme", &scheme) || !str_argument(a[1], "name", &name) ||
        !str_argument(a[2], "value", &value) || refuses_change(object)) {
      return nullptr;
    }
    std::optional<MetadataNamespace> space = namespace_of_scheme(scheme);
    if (!space) return nullptr;
    // The result has two layers: an error when the value is refused, and inside it an optional
    // that is empty when there was no earlier value. Setting a new key to "a" returns `None`;
    // setting it to "b" next returns "a".
    auto previous = object.field.set_property(*space, name, value);
    if (!previous.ok()) return error_to_value_error(previous.error());
    return owned_text_or_none(*previous);
  });
}

PyObject* remove_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_property", {"scheme", "name"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyField& object = field_self(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string_view scheme, name;
    // The same order as in `set_property`: conversions, then the refusal, then the scheme. Keep
    // the three writers alike, since callers see the order through the exception they get.
    if (!str_argument(a[0], "scheme", &scheme) || !str_argument(a[1], "name", &name) || refuses_change(object)) {
      return nullptr;
    }
    std::optional<MetadataNamespace> space = namespace_of_scheme(scheme);
    if (!space) return nullptr;
    // Removal has no error layer, unlike setting: a key that is not there gives `None` and not an
    // exception.
    return owned_text_or_none(object.field.remove_property(*space, name));
  });
}

PyObject* clear_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("clear_properties", {"scheme"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyField& object = field_self(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string_view scheme;
    if (!str_argument(a[0], "scheme", &scheme) || refuses_change(object)) return nullptr;
    std::optional<MetadataNamespace> space = namespace_of_scheme(scheme);
    if (!space) return nullptr;
    // Touches the chosen namespace alone, and nothing is reported about what was removed; an empty
    // namespace is no error.
    object.field.clear_properties(*space);
    Py_RETURN_NONE;
  });
}

// The iterator walks a copy of the field taken now: later changes are not seen.
PyObject* property_iter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("property_iter", {"scheme"}, 1);
  return read_field(self, [&](const PyField& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view scheme;
    if (!str_argument(a[0], "scheme", &scheme)) return nullptr;
    // Parsed during the call, so a bad scheme raises here and not at the first step of the
    // iteration.
    std::optional<MetadataNamespace> space = namespace_of_scheme(scheme);
    if (!space) return nullptr;
    return new_property_iterator(object.field, std::move(*space), IterMode::Pairs);
  });
}

// Each text signature repeats the parameter names given to `Params` in the function; change both
// together.
PyMethodDef g_properties_methods[] = {
    method_def("get_property", get_property, "get_property($self, scheme, name)\n--\n\n"),
    method_def("has_property", has_property, "has_property($self, scheme, name)\n--\n\n"),
    method_def("set_property", set_property, "set_property($self, scheme, name, value)\n--\n\n"),
    method_def("remove_property", remove_property, "remove_property($self, scheme, name)\n--\n\n"),
    method_def("clear_properties", clear_properties, "clear_properties($self, scheme)\n--\n\n"),
    method_def("property_iter", property_iter, "property_iter($self, scheme)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// Constructed at load time, which is what hands over the callback; the table must have static
// storage because CPython's method descriptors keep pointers to its entries.
const MemberFamily g_properties_family([](PyObject* type) { return add_methods(type, g_properties_methods); });

}  // namespace
}  // namespace tessmar::py::field
