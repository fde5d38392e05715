// The byte and string layouts.
#pragma once

#include <memory>

#include "serie/row_reader.h"
#include "serie/serie.h"

namespace tessmar {

/// Tags 31 to 61, 78 and 79: one Arrow byte array (offsets and values, views
/// and data buffers, or fixed-width values), the field and the row reader. The
/// tag names the layout (`BinarySerie`, `Utf8StringSerie`, ...).
struct BytesSerie {
  std::shared_ptr<arrow::ArrayData> array;
  FieldRef field;
  RowReader reader = nullptr;
};

}  // namespace tessmar
