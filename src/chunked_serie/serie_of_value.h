// One value of a field as a one-row Arrow array of the field's storage type.
#pragma once

#include <memory>

#include "error/error.h"
#include "scalar/scalar.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {

class DataType;
class Field;

namespace chunked_serie {

/// Whether the data types' values need the system's own checks and spellings
/// before they become Arrow data: fixed and sized UTF-8, every ASCII and
/// CP1252 layout, the code types, uuid, version, url, urn, timezone,
/// mimetype and mediatype. Every other data type is plain Arrow data.
bool needs_system_values(const DataType& dtype);

/// The bytes a canonical value of a data type `needs_system_values` names
/// stores: a uuid's sixteen bytes, the text forms of version and timezone,
/// windows-1252 text encoded, fixed texts padded with NUL to their width.
Result<std::string> storage_bytes(const DataType& dtype, const Scalar& value);

/// The value restated in the field's canonical form, as a one-row Arrow array
/// of the field's storage type. This form builds the data types
/// `needs_system_values` names (and a null of any type); others fail with
/// `InvalidDataType` "serie": "one-row arrays of {type} are not built yet".
Result<std::shared_ptr<arrow::Array>> serie_of_value(const Field& field, Scalar value);

}  // namespace chunked_serie
}  // namespace tessmar
