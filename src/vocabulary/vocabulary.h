// Registered logical names: short words for domain types (ccy, Price,
// UTCTimestamp) that stand for fixed data types.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar::vocabulary {

/// One registered logical name: its key (lower-case ASCII, no separators).
struct LogicalName {
  std::string_view key;
  DataType datatype;
};

/// The 46 registered logical names in table order.
std::span<const LogicalName> logical_names();

/// The data type of a logical name, matched by its loose key after trimming
/// Unicode white space; else `InvalidDataType` of kind "logical".
Result<DataType> check_logical_name(std::string_view text);

/// The data type whose key equals the text byte for byte.
std::optional<DataType> lookup_logical_name(std::string_view key);

}  // namespace tessmar::vocabulary
