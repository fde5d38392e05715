// The union layout.
#pragma once

#include <memory>
#include <vector>

#include "serie/serie.h"

namespace arrow {
class Buffer;
}  // namespace arrow

namespace tessmar {

/// Tag 68: one column per member, the field, one signed type id byte per row
/// and, for a dense union, the 32-bit offsets (null for a sparse union).
struct UnionSerie {
  std::vector<Serie> children;
  FieldRef field;
  std::shared_ptr<arrow::Buffer> type_ids;
  std::shared_ptr<arrow::Buffer> offsets;
};

}  // namespace tessmar
