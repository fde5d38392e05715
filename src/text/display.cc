#include "text/display.h"

#include "unicode/unicode.h"

namespace tessmar::text::display {

std::string expected_got(std::string_view expectation, std::string_view finding) {
  std::string out;
  out.reserve(expectation.size() + finding.size() + 16);
  out += "expected ";
  out += expectation;
  out += ", got ";
  out += finding;
  return out;
}

std::string joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string expected_one_of(std::span<const std::string_view> names, std::string_view finding) {
  return expected_got("one of " + joined(names), finding);
}

std::string bounded(std::string text) {
  constexpr std::size_t kBoundedBytes = 64;
  if (text.size() <= kBoundedBytes) return text;
  text.resize(unicode::prefix_on_boundary(text, kBoundedBytes).size());
  text += "\xE2\x80\xA6";  // …
  return text;
}

Error code_error(std::string_view source, std::string_view detail) {
  std::string expectation = "a ";
  expectation += source;
  expectation += " code";
  return err::InvalidRecord{std::string(source), expected_got(expectation, detail)};
}

}  // namespace tessmar::text::display
