// Data types from Python arguments, and the packed codes of string-enum members.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascii/packed.h"
#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar {
class StringEnum;
}

namespace tessmar::py::datatype {

/// The data type any Python object stands for, by the first rule that
/// applies: a `DataType` (copied under a shared borrow; a busy one goes on to
/// the later rules), data type text, an Arrow type (`__arrow_c_schema__` or a
/// `pyarrow.DataType`), else the answer of `tessmar._hints.datatype_from_pyhint`.
/// A type nesting past the schema limits is refused. False with a Python
/// exception set; every error passes unchanged, with no argument note.
bool datatype_from_python(PyObject* o, DataType* out);

/// The same conversion for the argument `name`.
inline bool datatype_from_python(PyObject* o, [[maybe_unused]] const char* name, DataType* out) {
  return datatype_from_python(o, out);
}

/// The data type a whole text spells: `ValueError` with the parser's message,
/// or with the schema-limit error for a type too deep or too large.
bool datatype_from_text(std::string_view text, DataType* out);

/// Whether a data type built from Python stays within the schema limits
/// (64 levels, 1,000,000 nodes); `ValueError` with the limit error otherwise.
bool within_schema_limits(const DataType& dtype);

/// The data type `tessmar._hints.datatype_from_pyhint` answers for a Python
/// object; `TypeError` when it answers anything but a `DataType`.
bool datatype_from_hint(PyObject* o, DataType* out);

/// The data type of an Arrow type offered through `__arrow_c_schema__` or as a
/// `pyarrow.DataType` (PyArrow imported at each call). `TypeError` "Expected
/// instance of pyarrow.lib.DataType, got builtins.int" when the object is
/// neither (with the note "while processing '{argument}'" when an argument is
/// named), `pyarrow.ArrowException` for an unreadable schema, `ValueError` for
/// a type with no counterpart or past a limit.
bool datatype_from_arrow_object(PyObject* o, DataType* out, const char* argument = nullptr);

/// Every member with the packed code of its value under a data type, in
/// member-name order; the first failure instead of any list.
Result<std::vector<std::pair<std::string, ascii::Packed>>> packed_member_codes(const StringEnum& members,
                                                                                const DataType& datatype);

/// A Python int of an unsigned 128-bit code.
PyObject* packed_to_python(ascii::Packed code);

/// The core fields of an iterable of `Field` objects, copied in order under
/// shared borrows; `TypeError` "field at index {i} must be a tessmar.Field"
/// for any other item. False with a Python exception set.
bool fields_from_python(PyObject* fields, std::vector<Field>* out);

}  // namespace tessmar::py::datatype
