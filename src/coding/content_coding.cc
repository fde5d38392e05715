#include "coding/content_coding.h"

#include "ascii/ascii.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

constexpr std::string_view kNames[] = {"identity", "gzip", "zlib", "deflate", "zstd"};

}  // namespace

std::span<const std::string_view> content_coding_names() { return kNames; }

std::string_view content_coding_name(ContentCoding value) { return kNames[static_cast<std::size_t>(value)]; }

Result<ContentCoding> parse_content_coding(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (auto index = ascii::find_ignore_case(kNames, trimmed)) return static_cast<ContentCoding>(*index);
  return Error(err::Parse{"content coding", 0, text::display::expected_one_of(kNames, quoted_form(text))});
}

}  // namespace tessmar
