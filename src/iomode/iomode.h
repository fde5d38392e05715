// The write and open modes of handles.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// How a handle is written or opened.
enum class IOMode : std::uint8_t {
  Overwrite = 0,
  Append = 1,
  Merge = 2,
  Readonly = 3,
  Random = 4,
};

/// The canonical names in member order.
std::span<const std::string_view> io_mode_names();
/// The canonical name of a member.
std::string_view io_mode_name(IOMode value);
/// The member a text names: Unicode white space trimmed, ASCII case
/// ignored, no aliases. Else `Parse` with target "mode".
Result<IOMode> parse_io_mode(std::string_view text);

}  // namespace tessmar
