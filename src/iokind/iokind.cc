#include "iokind/iokind.h"

#include "ascii/ascii.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

constexpr std::string_view kNames[] = {"memory", "file", "directory", "table", "namespace", "catalog", "unknown"};

}  // namespace

std::span<const std::string_view> io_kind_names() { return kNames; }

std::string_view io_kind_name(IOKind value) { return kNames[static_cast<std::size_t>(value)]; }

Result<IOKind> parse_io_kind(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (auto index = ascii::find_ignore_case(kNames, trimmed)) return static_cast<IOKind>(*index);
  return Error(err::Parse{"io kind", 0, text::display::expected_one_of(kNames, quoted_form(text))});
}

}  // namespace tessmar
