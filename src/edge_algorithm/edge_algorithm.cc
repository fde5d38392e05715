#include "edge_algorithm/edge_algorithm.h"

#include <string>

#include "ascii/ascii_case.h"

namespace tessmar {
namespace {

constexpr std::string_view kNames[] = {"spherical", "vincenty", "thomas", "andoyer", "karney"};

}  // namespace

std::string_view edge_algorithm_name(EdgeAlgorithm algorithm) {
  return kNames[static_cast<int>(algorithm)];
}

Result<EdgeAlgorithm> parse_edge_algorithm(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (ascii::equal_ignore_case(text, kNames[i])) return static_cast<EdgeAlgorithm>(i);
  }
  std::string reason = "expected one of ";
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i != 0) reason += ", ";
    reason += kNames[i];
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  reason += ", got " + quoted + "\"";
  return Error(err::Parse{"edge algorithm", 0, std::move(reason)});
}

}  // namespace tessmar
