// Between our data types and the Iceberg primitive types, both ways, with
// the refusals of the types Iceberg cannot express.
#pragma once

#include <cstdint>
#include <string>

#include "error/error.h"
#include "iceberg/primitive_type.h"

namespace tessmar {
class DataType;
}

namespace tessmar::iceberg::types {

/// The Iceberg type of a data type: text types, code types, url and urn are
/// string, binary types binary, fixed-size binary fixed[W], null unknown; a
/// decimal with a negative scale and every type Iceberg has no spelling for
/// are invalid-data-type errors of the kind "iceberg".
Result<IcebergPrimitive> primitive_from_datatype(const DataType& dtype);

/// The data type of an Iceberg type: the narrowest decimal for the precision,
/// timestamptz in UTC, unknown as null; fixed[0] is refused.
Result<DataType> datatype_from_primitive(const IcebergPrimitive& type);

/// The refusal of a decimal scale read for an Iceberg value that does not
/// fit 8 signed bits: a parse error of the target "iceberg type".
Error decimal_scale_error(std::int64_t scale);

/// The canonical text of a primitive type ("long", "decimal(10, 2)", "fixed[16]").
std::string primitive_type_text(const IcebergPrimitive& type);

}  // namespace tessmar::iceberg::types
