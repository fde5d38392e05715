// The variant layout.
#pragma once

#include <memory>
#include <optional>

#include "serie/serie.h"
#include "serie/validity.h"

namespace tessmar {

/// Tag 77: the metadata and value Binary arrays (32-bit offsets, one row each
/// per column row), the field and the optional validity.
struct VariantSerie {
  std::shared_ptr<arrow::ArrayData> metadata;
  std::shared_ptr<arrow::ArrayData> value;
  FieldRef field;
  std::optional<Bitmap> validity;
};

}  // namespace tessmar
