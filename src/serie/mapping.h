// The map layouts.
#pragma once

#include <memory>
#include <optional>

#include "serie/serie.h"
#include "serie/validity.h"

namespace arrow {
class Buffer;
}  // namespace arrow

namespace tessmar {

/// Tags 74 and 75: the entries (a `StructSerie` of keys and values), the
/// field, the 32-bit offsets and the optional validity.
struct MapSerie {
  Serie entries;
  FieldRef field;
  std::shared_ptr<arrow::Buffer> offsets;
  std::optional<Bitmap> validity;
};

namespace serie::mapping {
/// The column of the record: tag 75 under a `sorted_map` field, else 74.
Serie wrap(MapSerie record);
/// The row count: the offsets minus one.
std::uint64_t len(const MapSerie& layout);
/// The `map` (or `sorted_map`) scalar of a row's entries, or the null scalar
/// for a null row, after the row check.
Result<Scalar> get(const MapSerie& layout, std::uint64_t row);
/// Whether a row is null, after the row check.
Result<bool> is_null(const MapSerie& layout, std::uint64_t row);
/// The window with offsets rebased to 0 and the entries cut to its rows.
Result<MapSerie> slice(const MapSerie& layout, std::uint64_t offset, std::uint64_t count);
/// The Arrow map array over the offsets and the entries' array, validated.
std::shared_ptr<::arrow::Array> to_array(const MapSerie& layout);
}  // namespace serie::mapping

}  // namespace tessmar
