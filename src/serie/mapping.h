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

}  // namespace tessmar
