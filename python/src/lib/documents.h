// The document members shared by `DataType` and `Field`: the structural
// mapping as a dict, JSON text or bytes, YAML and TOML, written from a copy of
// the core value and read into new objects with every mark clear.
//
// A class joins by a traits type with:
//   using Value = DataType;                       // the core value
//   static std::optional<Value> copy(PyObject*);  // under a shared borrow; None with the exception set
//   static PyObject* wrap(Result<Value>);         // a new object, or the error as `ValueError`
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "codec/indent.h"
#include "scalar/scalar.h"
#include "scalar/values.h"
#include "toml/toml.h"
#include "yaml/yaml.h"

namespace tessmar::py::documents {

/// Reads `indent`: absent the default, None compact, else 0 to 255 spaces (a
/// bool counts as 0 or 1); false with the argument note set.
inline bool indent_argument(PyObject* o, codec::Indent* out) {
  if (o == nullptr) return true;
  if (o == Py_None) {
    *out = codec::Indent::compact();
    return true;
  }
  std::uint8_t count = 0;
  if (!host::argument("indent", [&] { return host::integer(o, &count); })) return false;
  *out = codec::Indent::of_spaces(count);
  return true;
}

/// The layout the document members hand on: a count, or none for compact;
/// YAML alone writes blocks by 2 when the argument is absent.
inline std::optional<std::uint8_t> layout_of(const codec::Indent& indent, bool yaml) {
  if (indent.kind == codec::Indent::Kind::Spaces) return indent.spaces;
  if (indent.kind == codec::Indent::Kind::Default && yaml) return std::uint8_t{2};
  return std::nullopt;
}

/// `str`, checked with the argument note for "value".
inline bool text_value(PyObject* o, std::string_view* out) {
  return host::argument("value", [&] { return host::text(o, out); });
}

inline std::span<const std::uint8_t> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

/// The four document texts a value writes.
enum class Format { Json, JsonBytes, Yaml, Toml };

inline const char* format_method(Format format) {
  switch (format) {
    case Format::Json: return "into_json";
    case Format::JsonBytes: return "into_json_bytes";
    case Format::Yaml: return "into_yaml";
    case Format::Toml: return "into_toml";
  }
  return "";
}

template <class Traits>
struct Members {
  using Value = typename Traits::Value;

  static PyObject* from_value(PyObject* value) {
    Scalar document;
    if (!value_from_python(value, &document)) return nullptr;
    return Traits::wrap(Value::from_scalar(document));
  }

  static PyObject* into_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      static const Params params("into_dict", {}, 0);
      PyObject* none[1];
      if (!params.parse(args, nargs, kwnames, none)) return nullptr;
      std::optional<Value> value = Traits::copy(self);
      if (!value) return nullptr;
      return scalar::scalar_to_python(value->to_scalar());
    });
  }

  static PyObject* from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      static const Params params("from_dict", {"value"}, 1);
      Args<1> a;
      if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
      return from_value(a[0]);
    });
  }

  // One writer for the four texts: `indent` read first, then the document
  // written from a copy. YAML alone defaults to block style by 2 when the
  // argument is absent.
  template <Format kFormat>
  static PyObject* into_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      static const Params params(format_method(kFormat), {"indent"}, 0, 0);
      Args<1> a;
      if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
      codec::Indent indent;
      if (!indent_argument(a[0], &indent)) return nullptr;
      std::optional<Value> value = Traits::copy(self);
      if (!value) return nullptr;
      const std::optional<std::uint8_t> layout = layout_of(indent, kFormat == Format::Yaml);
      Result<std::string> text = kFormat == Format::Yaml   ? value->into_yaml(layout)
                                 : kFormat == Format::Toml ? value->into_toml(layout)
                                                           : value->into_json(layout);
      if (!text.ok()) return error_to_value_error(text.error());
      return kFormat == Format::JsonBytes ? to_bytes(*text) : to_str(*text);
    });
  }

  // Text and bytes are read as one JSON document; anything else, and a `str`
  // that cannot be UTF-8 (lone surrogates), as an already decoded structure.
  static PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      static const Params params("from_json", {"value"}, 1);
      Args<1> a;
      if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
      PyObject* value = a[0];
      if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
          return Traits::wrap(Value::from_json_text(std::string_view(data, static_cast<std::size_t>(size))));
        }
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return nullptr;
        PyErr_Clear();
        return from_value(value);
      }
      if (PyBytes_Check(value)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(value, &data, &size) != 0) return nullptr;
        return Traits::wrap(
            Value::from_json_bytes(byte_span(std::string_view(data, static_cast<std::size_t>(size)))));
      }
      if (PyByteArray_Check(value)) {
        // Copied first: the reader must not see the buffer change under it.
        const std::string bytes(PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value)));
        return Traits::wrap(Value::from_json_bytes(byte_span(bytes)));
      }
      return from_value(value);
    });
  }

  template <Result<Scalar> (*kDecode)(std::string_view), const char* kName>
  static PyObject* from_document(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
      static const Params params(kName, {"value"}, 1);
      Args<1> a;
      if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
      std::string_view text;
      if (!text_value(a[0], &text)) return nullptr;
      Result<Scalar> document = kDecode(text);
      if (!document.ok()) return error_to_value_error(document.error());
      return Traits::wrap(Value::from_scalar(*document));
    });
  }

};

inline constexpr char kFromYaml[] = "from_yaml";
inline constexpr char kFromToml[] = "from_toml";

inline Result<Scalar> decode_yaml(std::string_view text) { return yaml::decode_with_limits(text); }
// The text's length is tested first, as every other reader of outside text does.
inline Result<Scalar> decode_toml(std::string_view text) {
  TM_ASSIGN_OR_RETURN(std::vector<Scalar> documents, toml::decode_documents_text(text, {}));
  return std::move(documents.front());
}

/// The method table of the nine document members, with the class's own doc
/// text for `from_json`; terminated.
template <class Traits>
PyMethodDef* method_table(const char* from_json_doc) {
  using M = Members<Traits>;
  static PyMethodDef table[] = {
      method_def("into_dict", M::into_dict, "into_dict($self)\n--\n\nProject this value onto a plain structural mapping."),
      method_def("from_dict", M::from_dict, "from_dict(value)\n--\n\nRead this value back from a plain structural mapping.",
                 METH_STATIC),
      method_def("into_json", M::template into_text<Format::Json>,
                 "into_json($self, *, indent=None)\n--\n\nSerialize as deterministic structural JSON.\n\n"
                 "``None``, the default, writes compact JSON; an integer breaks the lines and indents each "
                 "level by that many spaces, at most 16."),
      method_def("into_json_bytes", M::template into_text<Format::JsonBytes>,
                 "into_json_bytes($self, *, indent=None)\n--\n\nSerialize to structural JSON bytes."),
      method_def("from_json", M::from_json, from_json_doc, METH_STATIC),
      method_def("into_yaml", M::template into_text<Format::Yaml>,
                 "into_yaml($self, *, indent=...)\n--\n\nSerialize as YAML: block style, one key per line.\n\n"
                 "The default indent is 2 (0 counts as 2, at most 16); ``None`` writes the one-line flow style."),
      method_def("from_yaml", M::template from_document<decode_yaml, kFromYaml>,
                 "from_yaml(value)\n--\n\nDeserialize and validate from structural YAML.", METH_STATIC),
      method_def("into_toml", M::template into_text<Format::Toml>,
                 "into_toml($self, *, indent=None)\n--\n\nSerialize as TOML.\n\n"
                 "``None``, the default, keeps each array on one line; an integer puts array items one per line, "
                 "indented by that many spaces (at most 16). TOML has no null: an unset optional attribute is "
                 "left out."),
      method_def("from_toml", M::template from_document<decode_toml, kFromToml>,
                 "from_toml(value)\n--\n\nDeserialize and validate from structural TOML.", METH_STATIC),
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace tessmar::py::documents
