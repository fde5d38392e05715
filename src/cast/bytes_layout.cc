#include "cast/bytes_layout.h"

#include <arrow/array.h>
#include <arrow/array/builder_binary.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "arrow/pool.h"
#include "budget/budget.h"
#include "cast/apply_kernel.h"
#include "cast/masked_cast.h"
#include "datatype/datatype.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "serie/arrow/byte_payload.h"

namespace tessmar::cast {

namespace {

using ArrayResult = RecordResult<std::shared_ptr<arrow::Array>>;

// The rows of a FixedSizeBinary or Binary array, read from its buffers.
struct ByteRows {
  const std::uint8_t* validity = nullptr;
  std::int64_t offset = 0;
  const std::int32_t* offsets = nullptr;  // null for fixed-size rows
  const std::uint8_t* values = nullptr;
  std::int64_t width = 0;

  bool is_null(std::int64_t row) const {
    return validity != nullptr && !arrow::bit_util::GetBit(validity, offset + row);
  }
  std::int64_t size(std::int64_t row) const {
    return offsets == nullptr ? width : offsets[row + 1] - offsets[row];
  }
  std::string_view bytes(std::int64_t row) const {
    if (offsets == nullptr) {
      return {reinterpret_cast<const char*>(values) + (offset + row) * width, static_cast<std::size_t>(width)};
    }
    return {reinterpret_cast<const char*>(values) + offsets[row], static_cast<std::size_t>(size(row))};
  }
};

ByteRows rows_of(const arrow::Array& array) {
  const arrow::ArrayData& data = *array.data();
  ByteRows rows;
  rows.validity = data.MayHaveNulls() ? data.buffers[0]->data() : nullptr;
  rows.offset = data.offset;
  if (const auto* fixed = dynamic_cast<const arrow::FixedSizeBinaryArray*>(&array)) {
    rows.width = fixed->byte_width();
    rows.values = data.GetValues<std::uint8_t>(1, 0);
  } else {
    rows.offsets = data.GetValues<std::int32_t>(1);
    static constexpr std::uint8_t kNoBytes = 0;
    rows.values = data.buffers[2] ? data.buffers[2]->data() : &kNoBytes;
  }
  return rows;
}

// Whether row `row` holds a value that stays, null being no value; a value
// that breaks the width is refused without `safe`.
RecordResult<bool> keeps(const ByteRows& rows, std::int64_t row, const RowMask& mask, bool safe, bool exact,
                         std::uint32_t width, const Field& target) {
  if (rows.is_null(row)) return false;
  if (mask && !arrow::bit_util::GetBit(mask->data(), row)) return false;
  const std::int64_t size = rows.size(row);
  const bool fits = exact ? size == static_cast<std::int64_t>(width) : size <= static_cast<std::int64_t>(width);
  if (fits) return true;
  if (safe) return false;
  return ArrowRecordError(rec::IncompatibleSchema{"field " + std::string(target.name()) + " row " +
                                                  std::to_string(row) + ": expected " +
                                                  (exact ? "exactly" : "at most") + " " + std::to_string(width) +
                                                  " bytes, got " + std::to_string(size) + " bytes"});
}

RecordResult<std::shared_ptr<arrow::Array>> byte_values(const std::shared_ptr<arrow::Array>& source, bool safe,
                                                        const Field& target, const RowMask& mask,
                                                        MaterializationBudget& budget) {
  if (source->type_id() == arrow::Type::FIXED_SIZE_BINARY) {
    if (dynamic_cast<const arrow::FixedSizeBinaryArray*>(source.get()) == nullptr) {
      return serie::arrow::implementation_mismatch(*source->type());
    }
    return source;
  }
  TM_ASSIGN_OR_RETURN(std::optional<std::shared_ptr<arrow::Array>> bytes, apply_kernel(source, target, mask, budget));
  std::shared_ptr<arrow::Array> binary;
  if (bytes) {
    binary = std::move(*bytes);
  } else {
    const Field plain(target.small_name(), DataType(DataTypeTag::Binary), true);
    TM_ASSIGN_OR_RETURN(binary, masked_cast(source, arrow::binary(), safe, mask, plain, budget));
  }
  if (binary->type_id() != arrow::Type::BINARY || dynamic_cast<const arrow::BinaryArray*>(binary.get()) == nullptr) {
    return serie::arrow::implementation_mismatch(*binary->type());
  }
  return binary;
}

}  // namespace

ArrayResult cast_bytes_layout(const std::shared_ptr<arrow::Array>& source, bool safe, const Field& target,
                              const RowMask& mask, MaterializationBudget& budget) {
  const DataTypeTag tag = target.dtype().tag();
  if (!is_binary_tag(tag)) return unexpected_target_error("bytes");
  TM_TRY(check_row_mask(mask, source->length(), "cast::cast_bytes_layout"));
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Array> values, byte_values(source, safe, target, mask, budget));
  if (tag != DataTypeTag::FixedBinary && tag != DataTypeTag::SizedBinary) return unexpected_target_error("bytes");
  const bool exact = tag == DataTypeTag::FixedBinary;
  const std::uint32_t width = target.dtype().width();
  const std::int64_t n = values->length();
  TM_TRY(budget::expanded_slots(budget, target.dtype(), static_cast<std::uint64_t>(n), true));

  const ByteRows rows = rows_of(*values);
  std::uint64_t kept_bytes = 0;
  for (std::int64_t row = 0; row < n; ++row) {
    TM_ASSIGN_OR_RETURN(const bool kept, keeps(rows, row, mask, safe, exact, width, target));
    if (kept && __builtin_add_overflow(kept_bytes, static_cast<std::uint64_t>(rows.size(row)), &kept_bytes)) {
      kept_bytes = std::numeric_limits<std::uint64_t>::max();
    }
  }
  TM_TRY(budget::charge_bytes(budget, kept_bytes));

  std::shared_ptr<arrow::Array> out;
  if (exact) {
    if (width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return unexpected_target_error("bytes");
    }
    arrow::FixedSizeBinaryBuilder builder(arrow::fixed_size_binary(static_cast<std::int32_t>(width)), memory_pool());
    if (auto st = builder.Reserve(n); !st.ok()) return arrow_status_record_error(st);
    for (std::int64_t row = 0; row < n; ++row) {
      TM_ASSIGN_OR_RETURN(const bool kept, keeps(rows, row, mask, safe, exact, width, target));
      if (kept) {
        builder.UnsafeAppend(rows.bytes(row));
      } else {
        builder.UnsafeAppendNull();
      }
    }
    if (auto st = builder.Finish(&out); !st.ok()) return arrow_status_record_error(st);
    return out;
  }
  arrow::BinaryBuilder builder(memory_pool());
  if (auto st = builder.Reserve(n); !st.ok()) return arrow_status_record_error(st);
  if (auto st = builder.ReserveData(static_cast<std::int64_t>(kept_bytes)); !st.ok()) {
    return arrow_status_record_error(st);
  }
  for (std::int64_t row = 0; row < n; ++row) {
    TM_ASSIGN_OR_RETURN(const bool kept, keeps(rows, row, mask, safe, exact, width, target));
    if (kept) {
      builder.UnsafeAppend(rows.bytes(row));
    } else {
      builder.UnsafeAppendNull();
    }
  }
  if (auto st = builder.Finish(&out); !st.ok()) return arrow_status_record_error(st);
  return out;
}

}  // namespace tessmar::cast
