/*
 * Turns storage roles into names and back through one table indexed by enum value.
 */
#include "iokind/iokind.h"

#include "ascii/ascii.h"

namespace tessmar {
namespace {

// Order must match `IOKind`: "file" sits at index 1, which parsing casts straight to `File`.
constexpr std::string_view kNames[] = {"memory", "file", "directory", "table", "namespace", "catalog", "unknown"};

}  // namespace

std::span<const std::string_view> io_kind_names() { return kNames; }

std::string_view io_kind_name(IOKind value) { return kNames[static_cast<std::size_t>(value)]; }

Result<IOKind> parse_io_kind(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::size_t index, ascii::parse_one_of(kNames, text, "io kind", true));
  return static_cast<IOKind>(index);
}

}  // namespace tessmar
