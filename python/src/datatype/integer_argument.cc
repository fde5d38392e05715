#include "datatype/integer_argument.h"

#include <string>
#include <string_view>

#include "error/error.h"
#include "int256/int256.h"
#include "lib/host.h"
#include "unicode/unicode.h"

namespace tessmar::py::datatype {
namespace {

bool integer_text(PyObject* o, const char* name, __int128* out) {
  std::string_view text;
  if (!host::text(o, &text)) return false;
  const std::string_view body = unicode::trim_white_space(text);
  std::size_t at = 0;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) at = 1;
  bool digits = at < body.size();
  for (std::size_t i = at; i < body.size(); ++i) digits = digits && body[i] >= '0' && body[i] <= '9';
  if (!digits) {
    PyErr_Format(PyExc_ValueError, "%s must be a base-10 integer string, got %s", name, quoted_form(text).c_str());
    return false;
  }
  // Accumulated on the negative side, where the range is one wider.
  constexpr __int128 kMin = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  __int128 value = 0;
  for (std::size_t i = at; i < body.size(); ++i) {
    const int digit = body[i] - '0';
    if (value < (kMin + digit) / 10) {
      PyErr_Format(PyExc_OverflowError, "%s is outside the supported integer range: %s", name,
                   quoted_form(text).c_str());
      return false;
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) {
      PyErr_Format(PyExc_OverflowError, "%s is outside the supported integer range: %s", name,
                   quoted_form(text).c_str());
      return false;
    }
    value = -value;
  }
  *out = value;
  return true;
}

}  // namespace

bool extract_integer_argument(PyObject* o, const char* name, __int128* out) {
  if (Py_IS_TYPE(o, &PyBool_Type)) {
    PyErr_Format(PyExc_TypeError, "%s must be an integer or numeric string, not bool", name);
    return false;
  }
  if (PyUnicode_Check(o)) return integer_text(o, name, out);
  if (host::i128(o, out)) return true;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  PyErr_Clear();
  PyObject* type_name = PyType_GetName(Py_TYPE(o));
  const char* shown = type_name != nullptr ? PyUnicode_AsUTF8(type_name) : nullptr;
  if (shown == nullptr) PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "%s must be an integer or numeric string, got %s", name,
               shown != nullptr ? shown : "unknown");
  Py_XDECREF(type_name);
  return false;
}

bool extract_precision(PyObject* o, std::uint8_t* out) {
  __int128 value = 0;
  if (!extract_integer_argument(o, "precision", &value)) return false;
  if (value < 0 || value > 255) {
    PyErr_Format(PyExc_OverflowError, "precision must fit in an unsigned byte: %s", Int256::from_i128(value).to_text().c_str());
    return false;
  }
  *out = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace tessmar::py::datatype
