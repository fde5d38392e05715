#include "bytes/byte_layout.h"

#include <string>

namespace tessmar::bytes {

Error fixed_width_range_error(std::uint64_t width) {
  return Error(err::InvalidDataType{
      "bytes", "fixed width " + std::to_string(width) + " is outside the i32 range Arrow counts in"});
}

}  // namespace tessmar::bytes
