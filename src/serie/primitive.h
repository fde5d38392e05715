// The 32 primitive layouts: integers, floats, temporals, intervals, decimals.
#pragma once

#include <memory>

#include "serie/row_reader.h"
#include "serie/serie.h"

namespace tessmar {

/// Tags 3 to 30 and 70 to 73: one Arrow primitive array of the tag's element
/// type, the field and the row reader chosen when it was built.
struct PrimitiveSerie {
  std::shared_ptr<arrow::ArrayData> array;
  FieldRef field;
  RowReader reader = nullptr;
};

}  // namespace tessmar
