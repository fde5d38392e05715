// The struct layout.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "serie/serie.h"
#include "serie/validity.h"

namespace tessmar {

/// Tag 67: one column per child field in order, the field, the optional validity and the row count.
struct StructSerie {
  std::vector<Serie> children;
  FieldRef field;
  std::optional<Bitmap> validity;
  std::uint64_t len = 0;
};

}  // namespace tessmar
