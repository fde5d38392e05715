#include "edge_algorithm/edge_algorithm.h"

#include "ascii/ascii.h"
#include "text/display.h"

namespace tessmar {
namespace {

constexpr std::string_view kNames[] = {"spherical", "vincenty", "thomas", "andoyer", "karney"};

}  // namespace

std::span<const std::string_view> edge_algorithm_names() { return kNames; }

std::string_view edge_algorithm_name(EdgeAlgorithm value) { return kNames[static_cast<std::size_t>(value)]; }

Result<EdgeAlgorithm> parse_edge_algorithm(std::string_view text) {
  const std::string_view trimmed = text;
  if (auto index = ascii::find_ignore_case(kNames, trimmed)) return static_cast<EdgeAlgorithm>(*index);
  return Error(err::Parse{"edge algorithm", 0, text::display::expected_one_of(kNames, quoted_form(text))});
}

}  // namespace tessmar
