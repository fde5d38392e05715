// Short ASCII values packed into one unsigned integer of up to 128 bits: the
// value's bytes padded with NUL to the data type's width, read big-endian.
// The same in every process, so it serves as a stable key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar {
class StringEnum;
}

namespace tessmar::ascii {

/// An unsigned 128-bit packed code.
using Packed = unsigned __int128;

/// The widest packed form, in bytes.
inline constexpr std::uint32_t kMaxPackedWidth = 16;

/// The packed width of a registered code type, or of a `fixed_ascii` of at
/// most 16 bytes; else `InvalidDataType` of kind "ascii".
Result<std::uint32_t> packed_width(const DataType& datatype);

/// The packed code of a value (trailing NUL bytes dropped) under a data type.
Result<Packed> pack_value(const DataType& datatype, std::string_view value);

/// The text a packed code stands for under a data type, padding dropped.
Result<std::string> value_from_packed(const DataType& datatype, Packed code);

/// The same for a signed integer (two's complement): a negative one is wider
/// than every width below 16 bytes, and its refusal shows it in signed decimal.
Result<std::string> value_from_signed_packed(const DataType& datatype, __int128 code);

/// The decimal text of a packed code.
std::string packed_decimal(Packed code);

/// Yields (member name, packed code of its value) in member-name order; the
/// first failure is stored in the caller's slot and ends the iteration.
class PackedMembers {
 public:
  PackedMembers(const StringEnum& members, const DataType& datatype, std::optional<Error>* error_slot);
  /// The next pair, or false at the end or at the first failure.
  bool next(std::pair<std::string_view, Packed>* out);

 private:
  DataType datatype_;
  std::optional<Error>* error_slot_;
  std::map<std::string, std::string, std::less<>>::const_iterator it_, end_;
};

/// The iterator over the members of an enumeration under a data type.
inline PackedMembers packed_members(const StringEnum& members, const DataType& datatype,
                                    std::optional<Error>* error_slot) {
  return PackedMembers(members, datatype, error_slot);
}

}  // namespace tessmar::ascii
