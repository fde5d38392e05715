#include "charset/functions.h"

#include <string>

#include "charset/charset.h"
#include "charset/decode.h"
#include "charset/units.h"
#include "lib/binding.h"

namespace tessmar::py::charset {
namespace {

using tessmar::Charset;

// Reads the charset argument: its type first, then the name.
bool arg_charset(PyObject* o, Charset* out) {
  std::string_view name;
  if (!arg_str(o, "charset", &name)) return false;
  Result<Charset> parsed = Charset::parse(name);
  if (!parsed.ok()) {
    error_to_value_error(parsed.error());
    return false;
  }
  *out = *parsed;
  return true;
}

// Builds the `str` of bytes in a charset straight in the interpreter's own
// form: measured with the lock released, allocated with it held, and filled
// with it released again (the new object is not yet visible to anyone).
PyObject* decode_to_str(Charset charset, std::string_view bytes) {
  Result<tessmar::charset::UnitShape> shape = tessmar::charset::UnitShape{};
  {
    Release release;
    shape = tessmar::charset::measure_units(charset, bytes);
  }
  if (!shape.ok()) return error_to_value_error(shape.error());
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(shape->length), static_cast<Py_UCS4>(shape->max_char));
  if (str == nullptr || shape->length == 0) return str;
  void* units = PyUnicode_DATA(str);
  const int width = static_cast<int>(PyUnicode_KIND(str));
  {
    Release release;
    tessmar::charset::write_units(charset, bytes, units, width);
  }
  return str;
}

PyObject* name_to_str(Charset charset) {
  const std::string_view name = charset.name();
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

template <bool kLossy>
PyObject* decode_entry(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name, data;
    if (!arg_str(a[0], "charset", &name) || !arg_bytes(a[1], "data", &data)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!arg_charset(a[0], &charset)) return nullptr;
    if constexpr (kLossy) {
      // What the charset cannot read becomes U+FFFD: decode to UTF-8 first.
      std::string text;
      {
        Release release;
        tessmar::charset::decode_lossy_into(charset, data, text);
      }
      return decode_to_str(Charset::Utf8, text);
    } else {
      return decode_to_str(charset, data);
    }
  });
}

PyObject* charset_decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("charset_decode", {"charset", "data"}, 2);
  return decode_entry<false>(params, args, nargs, kwnames);
}

PyObject* charset_decode_lossy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("charset_decode_lossy", {"charset", "data"}, 2);
  return decode_entry<true>(params, args, nargs, kwnames);
}

PyObject* charset_encode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_encode", {"charset", "text"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name, text;
    if (!arg_str(a[0], "charset", &name) || !arg_str(a[1], "text", &text)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!arg_charset(a[0], &charset)) return nullptr;
    if (charset == Charset::Utf8) return to_bytes(text);
    std::string bytes;
    Status status;
    {
      Release release;
      status = charset.encode_into(text, bytes);
    }
    if (!status.ok()) return error_to_value_error(status.error());
    return to_bytes(bytes);
  });
}

PyObject* charset_from_bom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_from_bom", {"data"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view data;
    if (!arg_bytes(a[0], "data", &data)) return nullptr;
    auto found = Charset::from_bom(data);
    if (!found) Py_RETURN_NONE;
    PyObject* name = name_to_str(found->first);
    if (name == nullptr) return nullptr;
    return Py_BuildValue("(Nn)", name, static_cast<Py_ssize_t>(found->second));
  });
}

PyObject* charset_bom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_bom", {"charset"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!arg_charset(a[0], &charset)) return nullptr;
    const std::string_view bom = charset.bom();
    if (bom.empty()) Py_RETURN_NONE;
    return to_bytes(bom);
  });
}

PyObject* charset_canonical_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_canonical_name", {"charset"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!arg_charset(a[0], &charset)) return nullptr;
    return name_to_str(charset);
  });
}

PyMethodDef g_functions[] = {
    method_def("charset_decode", charset_decode,
               "charset_decode(charset, data)\n--\n\n"
               "Decode bytes in one charset, as `bytes.decode(name)` reads the same bytes."),
    method_def("charset_decode_lossy", charset_decode_lossy,
               "charset_decode_lossy(charset, data)\n--\n\n"
               "Decode bytes in one charset, replacing what the charset cannot read."),
    method_def("charset_encode", charset_encode,
               "charset_encode(charset, text)\n--\n\n"
               "Encode text in one charset, as `str.encode(name)` writes the same text."),
    method_def("charset_from_bom", charset_from_bom,
               "charset_from_bom(data)\n--\n\n"
               "The charset a byte-order mark names, with the mark's byte length.\n\n"
               "Answers `None` when the payload carries no mark. The mark is not removed:\n"
               "its length is answered so a caller decides whether `U+FEFF` is data."),
    method_def("charset_bom", charset_bom,
               "charset_bom(charset)\n--\n\n"
               "The byte-order mark a charset is written with, if it has one."),
    method_def("charset_canonical_name", charset_canonical_name,
               "charset_canonical_name(charset)\n--\n\n"
               "The canonical name a charset name or alias resolves to."),
};

}  // namespace

bool register_charset_functions(PyObject* module) {
  for (PyMethodDef& def : g_functions) {
    if (!add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace tessmar::py::charset
