// Well-known binary geometries (OGC Simple Features with the ISO dimension
// codes and the EWKB flag bits): validation, decoding, well-known text, and
// the bounding box and type codes of the geospatial column statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/arrow_record_error.h"
#include "error/error.h"

namespace tessmar::wkb {

/// The deepest nesting of geometry collections read.
inline constexpr std::uint32_t kMaxDepth = 64;

/// The byte order of one geometry's numbers.
enum class ByteOrder : std::uint8_t { BigEndian = 0, LittleEndian = 1 };

/// The coordinate dimension: XY (0), XYZ (1), XYM (2), XYZM (3).
enum class Dimension : std::uint8_t { XY = 0, XYZ = 1, XYM = 2, XYZM = 3 };

/// The seven geometry types by their WKB numbers.
enum class GeometryType : std::uint8_t {
  Point = 1,
  LineString = 2,
  Polygon = 3,
  MultiPoint = 4,
  MultiLineString = 5,
  MultiPolygon = 6,
  GeometryCollection = 7,
};

/// The lower-case name messages use ("point", "multilinestring", ...).
std::string_view geometry_type_name(GeometryType type);
/// The upper-case WKT keyword ("POINT", ...).
std::string_view wkt_keyword(GeometryType type);
/// Whether coordinates of the dimension hold z.
constexpr bool has_z(Dimension d) { return d == Dimension::XYZ || d == Dimension::XYZM; }
/// Whether coordinates of the dimension hold m.
constexpr bool has_m(Dimension d) { return d == Dimension::XYM || d == Dimension::XYZM; }
/// The bytes of one coordinate: 16, 24, 24 or 32.
constexpr std::uint32_t coordinate_size(Dimension d) {
  return 16 + (has_z(d) ? 8 : 0) + (has_m(d) ? 8 : 0);
}
/// The type code of a geometry: its WKB number plus 1000 times the dimension code.
constexpr std::uint32_t type_code(GeometryType type, Dimension d) {
  return static_cast<std::uint32_t>(type) + 1000 * static_cast<std::uint32_t>(d);
}

/// What one geometry's first bytes declare.
struct Header {
  ByteOrder order = ByteOrder::LittleEndian;
  Dimension dimension = Dimension::XY;
  GeometryType type = GeometryType::Point;
};

/// One vertex: x, y and the z and m its dimension holds.
struct Coordinate {
  double x = 0;
  double y = 0;
  std::optional<double> z;
  std::optional<double> m;
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

using Coordinates = std::vector<Coordinate>;
using Rings = std::vector<Coordinates>;

struct Geometry;

/// An empty point holds no coordinate.
struct Point {
  std::optional<Coordinate> coordinate;
};
struct LineString {
  Coordinates coordinates;
};
struct Polygon {
  Rings rings;
};
struct MultiPoint {
  std::vector<std::optional<Coordinate>> points;
};
struct MultiLineString {
  std::vector<Coordinates> lines;
};
struct MultiPolygon {
  std::vector<Rings> polygons;
};
struct GeometryCollection {
  std::vector<Geometry> members;
};

/// A decoded geometry: its own dimension and the body of its type.
struct Geometry {
  Dimension dimension = Dimension::XY;
  std::variant<Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon, GeometryCollection> body;

  GeometryType type() const { return static_cast<GeometryType>(body.index() + 1); }
};

/// The extent of the coordinates met; a box whose xmin exceeds its xmax saw none.
struct BoundingBox {
  double xmin = std::numeric_limits<double>::infinity();
  double xmax = -std::numeric_limits<double>::infinity();
  double ymin = std::numeric_limits<double>::infinity();
  double ymax = -std::numeric_limits<double>::infinity();
  std::optional<double> zmin;
  std::optional<double> zmax;
  std::optional<double> mmin;
  std::optional<double> mmax;

  bool saw_coordinate() const { return xmin <= xmax; }
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

/// Reads one geometry from the start of the bytes and requires all of them
/// to be used. Failures are `Codec` errors of format "wkb" with a byte position.
Result<Geometry> parse_whole(std::string_view bytes);
/// Checks the bytes as `parse_whole` does, allocating nothing.
Status check_whole(std::string_view bytes);
/// `parse_whole` then `write_wkt`.
Result<std::string> to_wkt(std::string_view bytes);
/// The length of `to_wkt`'s text, measured without building it: a value's
/// text may be many times its bytes.
Result<std::uint64_t> wkt_length(std::string_view bytes);
/// Appends the WKT text of a geometry.
void write_wkt(const Geometry& geometry, std::string& out);
/// The extent of the coordinates, validated as `parse_whole` does, without building a tree.
Result<BoundingBox> bounding_box(std::string_view bytes);
/// The sorted distinct type codes of every header, validated as `parse_whole`
/// does, without building a tree.
Result<std::vector<std::uint32_t>> geometry_types(std::string_view bytes);
/// The error of a column whose WKT text would exceed the address space:
/// `IncompatibleSchema` "WKT output payload exceeds usize".
ArrowRecordError wkt_overflow_error();

}  // namespace tessmar::wkb

namespace tessmar {

/// The running geospatial statistics of one column, in the layout of Parquet's.
struct GeospatialStatistics {
  /// Absent until a value's box saw a coordinate.
  std::optional<wkb::BoundingBox> box;
  /// The sorted distinct type codes.
  std::vector<std::int32_t> types;
  /// Set once a value failed to read; then no value is taken.
  bool invalid = false;

  /// Adds a value's box and type codes, or returns its error; the statistics
  /// are left as they were before the failing step.
  Status update(std::string_view bytes);
  /// `update` unless invalid; a failure marks the statistics invalid.
  void observe(std::string_view bytes);
};

}  // namespace tessmar
