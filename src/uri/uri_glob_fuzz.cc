// Glob patterns under outside text: the input up to its first '\n' is a path
// and the rest a pattern. Matching must end quickly whatever the pattern (a
// run of "**" segments included), and a path with no pattern characters
// matches itself. The compiled form answers as the one-call matchers.
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "uri/path.h"
#include "uri/pattern.h"

using namespace tessmar;

namespace {

std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

TESSMAR_FUZZ_TARGET(uri_glob) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t cut = text.find('\n');
  const std::string_view path = text.substr(0, cut);
  const std::string_view pattern = cut == std::string_view::npos ? path : text.substr(cut + 1);
  const bool matched = uri::pattern::glob_match(path, pattern);
  const bool anchored = uri::pattern::segments_match(uri::path::segments(path), uri::path::segments(pattern));
  static_cast<void>(uri::pattern::segments_match(segments(path), segments(pattern)));
  // The compiled form a listing keeps answers as the one-call matchers do.
  const uri::pattern::CompiledGlob compiled(pattern);
  TESSMAR_FUZZ_CHECK(compiled.matches_path(path) == matched);
  TESSMAR_FUZZ_CHECK(compiled.matches_segments(uri::path::segments(path)) == anchored);
  if (path.find_first_of("*?[]") == std::string_view::npos) {
    TESSMAR_FUZZ_CHECK(uri::pattern::segments_match(segments(path), segments(path)));
  }
  return 0;
}
