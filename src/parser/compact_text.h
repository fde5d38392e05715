// The compact one-line text of data types and fields, which the data type
// and field parsers read back into equal values.
#pragma once

#include <string>
#include <string_view>

namespace tessmar {

class DataType;
class Field;

namespace parser {

/// Appends the compact text of a data type ("decimal128(38,10)").
void write_datatype_text(std::string& out, const DataType& dtype);
/// Appends the compact text of a field ("field(\"a\",int32,nullable=true,metadata={})").
void write_field_text(std::string& out, const Field& field);

}  // namespace parser
}  // namespace tessmar
