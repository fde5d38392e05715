#include "text/display.h"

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

}  // namespace tessmar::text::display
