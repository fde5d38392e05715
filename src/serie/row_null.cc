#include "serie/row_null.h"

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <string>

namespace tessmar::serie {

Result<bool> row_is_null(const ::arrow::ArrayData& layout, std::string_view name, std::uint64_t row) {
  // The logical length, not the byte size of a buffer: a slice shares its
  // parent's buffers, whose sizes count the parent's rows.
  const std::uint64_t count = layout.length > 0 ? static_cast<std::uint64_t>(layout.length) : 0;
  TM_TRY(check_row(name, row, count));
  if (layout.type != nullptr && layout.type->id() == ::arrow::Type::NA) return true;
  if (layout.buffers.empty() || layout.buffers[0] == nullptr) return false;
  const ::arrow::Buffer& bitmap = *layout.buffers[0];
  const std::uint64_t bit = static_cast<std::uint64_t>(layout.offset) + row;
  // A layout imported from outside may carry a bitmap shorter than its rows.
  if (layout.offset < 0 || bit / 8 >= static_cast<std::uint64_t>(bitmap.size())) {
    return Error(err::InvalidRecord{
        std::string(name), "expected a validity bitmap holding bit " + std::to_string(bit) + ", got " +
                               std::to_string(bitmap.size()) + " bytes"});
  }
  return !::arrow::bit_util::GetBit(bitmap.data(), static_cast<std::int64_t>(bit));
}

}  // namespace tessmar::serie
