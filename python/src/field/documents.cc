// The documents of a `Field`: its structural mapping as a dict, JSON, YAML
// and TOML, written from a copy and read into new, unfrozen objects.
#include <optional>
#include <string>

#include "field/object.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "scalar/scalar.h"
#include "scalar/values.h"
#include "toml/toml.h"
#include "wire/datatype_json.h"
#include "yaml/yaml.h"

namespace tessmar::py::field {
namespace {

// The indent of a text writer: absent, None, or 0 to 255 (a bool counts as 0 or 1).
struct Indent {
  bool given = false;
  std::optional<std::uint8_t> count;
};

bool indent_argument(PyObject* o, Indent* out) {
  if (o == nullptr) return true;
  out->given = true;
  if (o == Py_None) return true;
  std::uint8_t count = 0;
  if (!host::argument("indent", [&] { return host::integer(o, &count); })) return false;
  out->count = count;
  return true;
}

// The copy every writer works on, taken under a shared borrow.
std::optional<Field> copy_of(PyObject* self) { return field_from_python(self); }

PyObject* result_text(Result<std::string> text) {
  if (!text.ok()) return error_to_value_error(text.error());
  return to_str(*text);
}

PyObject* field_or_error(Result<Field> field) {
  if (!field.ok()) return error_to_value_error(field.error());
  return new_field(std::move(field).value());
}

PyObject* from_value(PyObject* value) {
  Scalar document;
  if (!value_from_python(value, &document)) return nullptr;
  return field_or_error(Field::from_scalar(document));
}

// `str`, checked with the argument note for "value".
bool text_value(PyObject* o, std::string_view* out) {
  return host::argument("value", [&] { return host::text(o, out); });
}

PyObject* into_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_dict", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<Field> field = copy_of(self);
    if (!field) return nullptr;
    return scalar::scalar_to_python(field->to_scalar());
  });
}

PyObject* from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_dict", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return from_value(a[0]);
  });
}

template <bool kBytes>
PyObject* into_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params(kBytes ? "into_json_bytes" : "into_json", {"indent"}, 0, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Indent indent;
    if (!indent_argument(a[0], &indent)) return nullptr;
    std::optional<Field> field = copy_of(self);
    if (!field) return nullptr;
    Result<std::string> text = field->into_json(indent.count);
    if (!text.ok()) return error_to_value_error(text.error());
    return kBytes ? to_bytes(*text) : to_str(*text);
  });
}

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_json", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* value = a[0];
    if (PyUnicode_Check(value)) {
      std::string_view text;
      if (!host::text(value, &text)) return nullptr;
      return field_or_error(FieldWire::deserialize(text));
    }
    if (PyBytes_Check(value)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(value, &data, &size) != 0) return nullptr;
      return field_or_error(FieldWire::deserialize(std::string_view(data, static_cast<std::size_t>(size))));
    }
    if (PyByteArray_Check(value)) {
      // Copied first: the reader must not see the buffer change under it.
      const std::string bytes(PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value)));
      return field_or_error(FieldWire::deserialize(bytes));
    }
    return from_value(value);
  });
}

PyObject* into_yaml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_yaml", {"indent"}, 0, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Indent indent;
    if (!indent_argument(a[0], &indent)) return nullptr;
    std::optional<Field> field = copy_of(self);
    if (!field) return nullptr;
    return result_text(field->into_yaml(indent.given ? indent.count : std::optional<std::uint8_t>(2)));
  });
}

PyObject* from_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_yaml", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!text_value(a[0], &text)) return nullptr;
    Result<Scalar> document = yaml::decode_with_limits(text);
    if (!document.ok()) return error_to_value_error(document.error());
    return field_or_error(Field::from_scalar(*document));
  });
}

PyObject* into_toml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_toml", {"indent"}, 0, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Indent indent;
    if (!indent_argument(a[0], &indent)) return nullptr;
    std::optional<Field> field = copy_of(self);
    if (!field) return nullptr;
    return result_text(field->into_toml(indent.count));
  });
}

PyObject* from_toml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_toml", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!text_value(a[0], &text)) return nullptr;
    Result<Scalar> document = toml::decode_with_limits(text);
    if (!document.ok()) return error_to_value_error(document.error());
    return field_or_error(Field::from_scalar(*document));
  });
}

PyMethodDef g_methods[] = {
    method_def("into_dict", into_dict,
               "into_dict($self)\n--\n\nProject this value onto a plain structural mapping."),
    method_def("from_dict", from_dict, "from_dict(value)\n--\n\nRead this value back from a plain structural mapping.",
               METH_STATIC),
    method_def("into_json", into_json<false>,
               "into_json($self, *, indent=None)\n--\n\nSerialize as deterministic structural JSON."),
    method_def("into_json_bytes", into_json<true>,
               "into_json_bytes($self, *, indent=None)\n--\n\nSerialize to structural JSON bytes."),
    method_def("from_json", from_json,
               "from_json(value)\n--\n\nDeserialize and validate from structural JSON text, bytes or a mapping.",
               METH_STATIC),
    method_def("into_yaml", into_yaml,
               "into_yaml($self, *, indent=...)\n--\n\nSerialize as YAML: block style, one key per line."),
    method_def("from_yaml", from_yaml, "from_yaml(value)\n--\n\nDeserialize and validate from structural YAML.",
               METH_STATIC),
    method_def("into_toml", into_toml, "into_toml($self, *, indent=None)\n--\n\nSerialize as TOML."),
    method_def("from_toml", from_toml, "from_toml(value)\n--\n\nDeserialize and validate from structural TOML.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_family([](PyObject* type) { return add_methods(type, g_methods); });

}  // namespace
}  // namespace tessmar::py::field
