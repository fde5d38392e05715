// How the edge between two vertices of a geography is read on the Earth.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// The edge interpolation of a geography, in the Parquet geography order.
enum class EdgeAlgorithm : std::uint8_t {
  Spherical = 0,
  Vincenty = 1,
  Thomas = 2,
  Andoyer = 3,
  Karney = 4,
};

/// The canonical names in member order.
std::span<const std::string_view> edge_algorithm_names();
/// The canonical lower-case name ("spherical", ...).
std::string_view edge_algorithm_name(EdgeAlgorithm algorithm);

/// The algorithm whose canonical name equals the whole text, ignoring ASCII
/// case (nothing trimmed, no aliases); else `Parse` with target "edge algorithm".
Result<EdgeAlgorithm> parse_edge_algorithm(std::string_view text);

}  // namespace tessmar
