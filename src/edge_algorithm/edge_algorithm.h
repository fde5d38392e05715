// How the edge between two vertices of a geospatial type is read on the Earth.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// Great-circle arcs (spherical) or one of the geodesic methods, numbered as Parquet's geography type numbers them.
enum class EdgeAlgorithm : std::uint8_t {
  Spherical = 0,
  Vincenty = 1,
  Thomas = 2,
  Andoyer = 3,
  Karney = 4,
};

/// The canonical names in member order.
std::span<const std::string_view> edge_algorithm_names();
/// The canonical name of a member.
std::string_view edge_algorithm_name(EdgeAlgorithm value);
/// The member a text names: nothing trimmed, ASCII case
/// ignored, no aliases. Else `Parse` with target "edge algorithm".
Result<EdgeAlgorithm> parse_edge_algorithm(std::string_view text);

}  // namespace tessmar
