// The GeoArrow extension metadata through which geometry and geography
// columns travel in Arrow fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar {

/// The GeoArrow extension metadata of the geospatial data types ("geoarrow.wkb").
struct GeoArrowMetadata {
  /// The extension name both geospatial variants travel under.
  static constexpr std::string_view kExtensionName = "geoarrow.wkb";

  /// The compact JSON document: {"crs":"..."} for a geometry, {"crs":"...","edges":"..."} for a geography.
  static std::string write(const GeospatialParameters& parameters);
  /// Reads the document of an Arrow field (absent or blank: the defaults without an algorithm).
  static Result<GeospatialParameters> parse(std::optional<std::string_view> text);
  /// A `Geometry` for parameters without an algorithm, a `Geography` for parameters with one.
  static DataType datatype(GeospatialParameters parameters);
};

}  // namespace tessmar
