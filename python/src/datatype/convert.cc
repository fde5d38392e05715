#include "datatype/convert.h"

#include "lib/binding.h"
#include "parser/datatype_text.h"
#include "string/string_enum.h"

namespace tessmar::py::datatype {

bool datatype_from_python(PyObject* o, const char* name, DataType* out) {
  if (!PyUnicode_Check(o)) return argument_error(name, cannot_convert(o, "DataType"));
  std::string_view text;
  if (!arg_str(o, name, &text)) return false;
  auto parsed = parser::parse_datatype(text);
  if (!parsed.ok()) {
    error_to_value_error(parsed.error());
    return false;
  }
  *out = *parsed;
  return true;
}

Result<std::vector<std::pair<std::string, ascii::Packed>>> packed_member_codes(const StringEnum& members,
                                                                                const DataType& datatype) {
  std::vector<std::pair<std::string, ascii::Packed>> out;
  std::optional<Error> error;
  auto it = ascii::packed_members(members, datatype, &error);
  std::pair<std::string_view, ascii::Packed> pair;
  while (it.next(&pair)) out.emplace_back(std::string(pair.first), pair.second);
  if (error) return *error;
  return out;
}

PyObject* packed_to_python(ascii::Packed code) {
  const auto high = static_cast<unsigned long long>(code >> 64);
  const auto low = static_cast<unsigned long long>(code);
  if (high == 0) return PyLong_FromUnsignedLongLong(low);
  PyObject* h = PyLong_FromUnsignedLongLong(high);
  PyObject* shift = PyLong_FromLong(64);
  PyObject* l = PyLong_FromUnsignedLongLong(low);
  PyObject* shifted = (h && shift) ? PyNumber_Lshift(h, shift) : nullptr;
  PyObject* out = (shifted && l) ? PyNumber_Or(shifted, l) : nullptr;
  Py_XDECREF(h);
  Py_XDECREF(shift);
  Py_XDECREF(l);
  Py_XDECREF(shifted);
  return out;
}

}  // namespace tessmar::py::datatype
