// The storage roles of handles.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// The role a handle plays: a memory buffer, a file, a container, or unknown.
enum class IOKind : std::uint8_t {
  Memory = 0,
  File = 1,
  Directory = 2,
  Table = 3,
  Namespace = 4,
  Catalog = 5,
  Unknown = 6,
};

/// The canonical names in member order.
std::span<const std::string_view> io_kind_names();
/// The canonical name of a member.
std::string_view io_kind_name(IOKind value);
/// The member a text names: Unicode white space trimmed, ASCII case
/// ignored, no aliases. Else `Parse` with target "io kind".
Result<IOKind> parse_io_kind(std::string_view text);

}  // namespace tessmar
