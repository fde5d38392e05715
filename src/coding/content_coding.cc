#include "coding/content_coding.h"

#include "ascii/ascii.h"

namespace tessmar {
namespace {

constexpr std::string_view kNames[] = {"identity", "gzip", "zlib", "deflate", "zstd"};

}  // namespace

std::span<const std::string_view> content_coding_names() { return kNames; }

std::string_view content_coding_name(ContentCoding value) { return kNames[static_cast<std::size_t>(value)]; }

Result<ContentCoding> parse_content_coding(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::size_t index, ascii::parse_one_of(kNames, text, "content coding", true));
  return static_cast<ContentCoding>(index);
}

}  // namespace tessmar
