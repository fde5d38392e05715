// The map forms of data types and fields: a map scalar of text keys, a "type"
// naming the variant and that variant's parameters; field maps nest inside data
// type maps wherever a data type has children. The key readers report the key
// at fault with a path relative to the map being read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "datatype/time_unit.h"
#include "error/error.h"

namespace tessmar {

class DataType;
class Field;
class Scalar;

namespace wire {

/// An integer scalar of any width, or text of an optional sign and decimal
/// digits, within the signed 64-bit range. Failures are `InvalidRecord` at
/// "$.{key}": absent "an integer", "nothing"; beyond 64 bits "an integer", "an
/// out-of-range value"; other text "an integer" and the text quoted; another
/// kind "an integer" and its kind name.
Result<std::int64_t> read_integer64(const Scalar& map, std::string_view key);
/// `read_integer64` narrowed to 32 bits ("a 32-bit integer", "an out-of-range value").
Result<std::int32_t> read_integer(const Scalar& map, std::string_view key);
/// The unit named under "unit"; absent or not text: "$.unit", "a time unit", "nothing".
Result<TimeUnit> read_unit(const Scalar& map);
/// The text under a key, or nothing when absent; a value without text fails
/// with "a name" and its kind name.
Result<std::optional<std::string_view>> read_name(const Scalar& map, std::string_view key);
/// A width from 0 to 2147483647 ("a byte bound", "an out-of-range value" when negative).
Result<std::uint32_t> read_byte_bound(const Scalar& map, std::string_view key);
/// "precision" (0..255) then "scale" (-128..127).
Result<std::pair<std::uint8_t, std::int8_t>> read_decimal_parameters(const Scalar& map);
/// "length", a signed 32-bit integer.
Result<std::int32_t> read_length(const Scalar& map);
/// The field map under a key ("a field mapping", "nothing" when absent), read
/// as a child of a data type `depth` levels below the root.
Result<Field> read_field(const Scalar& map, std::string_view key, std::uint32_t depth);
/// The data type map under a key ("a datatype mapping", "nothing" when
/// absent) `depth` levels below the root; a map 64 levels deep is refused
/// before it is read, as `DataType::validate` refuses such a tree.
Result<DataType> read_datatype(const Scalar& map, std::string_view key, std::uint32_t depth);

}  // namespace wire
}  // namespace tessmar
