// The integer key types of dictionary arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/type_fwd.h>

#include "error/record_result.h"

namespace tessmar {

class DataType;
enum class DataTypeTag : std::uint8_t;

namespace cast {

/// The Arrow type id of an integer data type variant (the types that key
/// dictionaries and run ends); none for any other variant.
std::optional<arrow::Type::type> arrow_integer_id(DataTypeTag tag);

/// The byte width of a dictionary key data type (1, 2, 4 or 8 for the eight
/// integer types); any other key type is `Unsupported`.
RecordResult<std::uint8_t> check_dictionary_key_type(const DataType& key);

/// The values array of `array` read as a dictionary array keyed by `key`,
/// shared. Fails as `check_dictionary_key_type` for a non-integer key, and with
/// `IncompatibleSchema` when the array is not a dictionary of that key type.
RecordResult<std::shared_ptr<arrow::Array>> dictionary_values(const arrow::Array& array,
                                                              const DataType& key);

}  // namespace cast

}  // namespace tessmar
