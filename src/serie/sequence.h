// The sequence layouts: lists, list views, large lists, fixed-size lists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "serie/serie.h"
#include "serie/validity.h"

namespace arrow {
class Buffer;
}  // namespace arrow

namespace tessmar {

/// Tags 62, 63, 65 and 66: the items of every row one after another, the
/// field, normalised offsets (32-bit for 62 and 63, 64-bit for 65 and 66), the
/// sizes of the view layouts 63 and 66 and the optional validity.
struct SequenceSerie {
  Serie items;
  FieldRef field;
  std::shared_ptr<arrow::Buffer> offsets;
  std::shared_ptr<arrow::Buffer> sizes;
  std::optional<Bitmap> validity;
};

/// Tag 64: the items, the field, the item count per row, the optional validity and the row count.
struct FixedSizeSequenceSerie {
  Serie items;
  FieldRef field;
  std::uint64_t size = 0;
  std::optional<Bitmap> validity;
  std::uint64_t len = 0;
};

}  // namespace tessmar
