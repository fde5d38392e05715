#include "iomode/iomode.h"

#include "ascii/ascii.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

constexpr std::string_view kNames[] = {"overwrite", "append", "merge", "readonly", "random"};

}  // namespace

std::span<const std::string_view> io_mode_names() { return kNames; }

std::string_view io_mode_name(IOMode value) { return kNames[static_cast<std::size_t>(value)]; }

Result<IOMode> parse_io_mode(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (auto index = ascii::find_ignore_case(kNames, trimmed)) return static_cast<IOMode>(*index);
  return Error(err::Parse{"mode", 0, text::display::expected_one_of(kNames, quoted_form(text))});
}

}  // namespace tessmar
