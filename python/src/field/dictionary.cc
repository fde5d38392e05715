// The dictionary options, string enum and init marker of `Field`. Arguments
// are converted before the mutation guard runs, so a wrong argument is
// reported even on a frozen field.
#include <optional>

#include "enums/bindings.h"
#include "field/object.h"
#include "lib/host.h"
#include "string/string_enum.h"

namespace tessmar::py::field {
namespace {

// Separates three outcomes: a failed read raises ValueError, a successful read of nothing gives
// None, and a declared enum becomes a new object. In the last line the first dereference opens the
// Result and the second the optional.
PyObject* optional_enum(Result<std::optional<StringEnum>> read) {
  if (!read.ok()) return error_to_value_error(read.error());
  if (!*read) Py_RETURN_NONE;
  return new_string_enum(std::move(**read));
}

PyObject* get_dictionary_id(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    // The pointer refers to options held by the field, so it is used inside the read callback and
    // not kept.
    const DictionaryOptions* options = f.field.dictionary_options();
    if (options == nullptr) Py_RETURN_NONE;
    return PyLong_FromLongLong(options->dictionary_id);
  });
}

PyObject* get_dictionary_is_ordered(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    const DictionaryOptions* options = f.field.dictionary_options();
    // None and False differ here: None means the field has no dictionary options, False that it
    // has them and they are unordered.
    if (options == nullptr) Py_RETURN_NONE;
    return PyBool_FromLong(options->dictionary_is_ordered);
  });
}

PyObject* get_string_enum(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) { return optional_enum(f.field.string_enum()); });
}

PyObject* get_is_init(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    // Reading the marker can itself fail, so this attribute may raise ValueError instead of
    // answering a bool.
    const Result<bool> init = f.field.is_init();
    if (!init.ok()) return error_to_value_error(init.error());
    return PyBool_FromLong(*init);
  });
}

PyObject* set_dictionary_options(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_dictionary_options", {"id", "is_ordered"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t id = 0;
    bool is_ordered = false;
    // The short circuit converts `id` first, so when both arguments are wrong the error names
    // `id`.
    if (!host::argument("id", [&] { return host::i64(a[0], &id); }) ||
        !host::argument("is_ordered", [&] { return host::boolean(a[1], &is_ordered); })) {
      return nullptr;
    }
    return field_for_mutation(self, [&](PyField& f) -> PyObject* {
      // Despite the `with_` prefix, the call works on the guarded field itself and returns a
      // Status, so there is no new Field to store. The braces fill the options in order: id, then
      // ordering.
      if (Status set = f.field.with_dictionary_options({id, is_ordered}); !set.ok()) {
        return error_to_value_error(set.error());
      }
      Py_RETURN_NONE;
    });
  });
}

PyObject* set_string_enum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_string_enum", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<StringEnum> value;
    // The lambda stores the converted enum and reports whether there is one. An empty result ends
    // the call here, so dereferencing `value` inside the mutation below is sound.
    if (!host::argument("value", [&] { return (value = string_enum_from_python(a[0])).has_value(); })) {
      return nullptr;
    }
    return field_for_mutation(self, [&](PyField& f) -> PyObject* {
      // The conversion above shows that the argument is an enum; whether it suits this field is
      // decided here, and a refusal becomes ValueError.
      if (Status set = f.field.set_string_enum(*value); !set.ok()) return error_to_value_error(set.error());
      Py_RETURN_NONE;
    });
  });
}

PyObject* remove_string_enum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove_string_enum", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // Shares the getter's conversion, so an empty result from the removal becomes None and not an
    // error.
    return field_for_mutation(self, [](PyField& f) { return optional_enum(f.field.remove_string_enum()); });
  });
}

PyObject* set_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_init", {"init"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The initial value is a placeholder: a successful conversion overwrites it and a failed one
    // returns before it is used.
    bool init = true;
    if (!host::argument("init", [&] { return host::boolean(a[0], &init); })) return nullptr;
    return field_for_mutation(self, [&](PyField& f) -> PyObject* {
      f.field.set_init(init);
      Py_RETURN_NONE;
    });
  });
}

PyMethodDef g_dictionary_methods[] = {
    method_def("set_dictionary_options", set_dictionary_options,
               "set_dictionary_options($self, id, is_ordered)\n--\n\n"),
    method_def("set_string_enum", set_string_enum,
               "set_string_enum($self, value)\n--\n\n"
               "Declare the enum this field's values name. The datatype must be a fixed\n"
               "US-ASCII string of at most sixteen bytes, or a code, and every member's\n"
               "value must fit it."),
    method_def("remove_string_enum", remove_string_enum,
               "remove_string_enum($self)\n--\n\nRemoves the declaration and returns the enum it held."),
    method_def("set_init", set_init,
               "set_init($self, init)\n--\n\nRecord whether a constructor may supply a value for this field."),
    {nullptr, nullptr, 0, nullptr},
};

// The setters are null, so plain assignment raises AttributeError. Changes go through the methods
// above, which pass the mutation guard.
PyGetSetDef g_dictionary_getsets[] = {
    {"dictionary_id", get_dictionary_id, nullptr, nullptr, nullptr},
    {"dictionary_is_ordered", get_dictionary_is_ordered, nullptr, nullptr, nullptr},
    {"string_enum", get_string_enum, nullptr, "The enum this field's values name, ``None`` when it declares none.",
     nullptr},
    {"is_init", get_is_init, nullptr, "Whether a constructor may supply a value for this field.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The attributes are added after the methods succeed; a false from either step is handed back to
// whoever runs the family on the type.
const MemberFamily g_dictionary_family([](PyObject* type) {
  return add_methods(type, g_dictionary_methods) && add_getsets(type, g_dictionary_getsets);
});

}  // namespace
}  // namespace tessmar::py::field
