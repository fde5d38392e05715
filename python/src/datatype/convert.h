// Data types from Python arguments, and the packed codes of string-enum members.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ascii/packed.h"
#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar {
class StringEnum;
}

namespace tessmar::py::datatype {

/// The data type an argument names: data type text. False with a Python
/// exception set otherwise.
bool datatype_from_python(PyObject* o, const char* name, DataType* out);

/// Every member with the packed code of its value under a data type, in
/// member-name order; the first failure instead of any list.
Result<std::vector<std::pair<std::string, ascii::Packed>>> packed_member_codes(const StringEnum& members,
                                                                                const DataType& datatype);

/// A Python int of an unsigned 128-bit code.
PyObject* packed_to_python(ascii::Packed code);

}  // namespace tessmar::py::datatype
