// Exposure masks handed from a nested array to its children, and the row
// mask view the byte-reading kernels take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "cast/row_mask.h"
#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::cast {

/// A mask as the kernels' `RowMask` reads it (bit i for row i from the first
/// byte): the mask's own bytes when it starts on a byte, else a copy.
class RowMaskView {
 public:
  explicit RowMaskView(const ExposureMask& mask);
  RowMaskView(const RowMaskView&) = delete;
  RowMaskView& operator=(const RowMaskView&) = delete;
  const RowMask& mask() const { return mask_; }

 private:
  std::vector<std::uint8_t> owned_;
  RowMask mask_;
};

/// The rows a struct's children are cast for: exposed by the parent and
/// valid in the struct; none when that is every row. A bitmap built is
/// charged (ceil(n / 8) bytes) first.
RecordResult<ExposureMask> struct_child_exposure(const arrow::Array& array, const ExposureMask& mask,
                                                 MaterializationBudget& budget);

/// The child slots of a `List`, `LargeList` or `Map` parent that its exposed,
/// valid rows reach (row j: offsets[j] to offsets[j + 1]); none when those
/// rows tile the child in order. Rows that do not take part are never read.
RecordResult<ExposureMask> offset_range_exposure(std::uint64_t child_slots, std::uint64_t parent_rows,
                                                 const ExposureMask& mask, const arrow::Array& parent,
                                                 std::span<const std::int32_t> offsets, MaterializationBudget& budget);
RecordResult<ExposureMask> offset_range_exposure(std::uint64_t child_slots, std::uint64_t parent_rows,
                                                 const ExposureMask& mask, const arrow::Array& parent,
                                                 std::span<const std::int64_t> offsets, MaterializationBudget& budget);
/// The same for `ListView` and `LargeListView` (row j: offsets[j] and sizes[j]).
RecordResult<ExposureMask> view_range_exposure(std::uint64_t child_slots, std::uint64_t parent_rows,
                                               const ExposureMask& mask, const arrow::Array& parent,
                                               std::span<const std::int32_t> offsets,
                                               std::span<const std::int32_t> sizes, MaterializationBudget& budget);
RecordResult<ExposureMask> view_range_exposure(std::uint64_t child_slots, std::uint64_t parent_rows,
                                               const ExposureMask& mask, const arrow::Array& parent,
                                               std::span<const std::int64_t> offsets,
                                               std::span<const std::int64_t> sizes, MaterializationBudget& budget);
/// The same for `FixedSizeList`: row j covers (offset + j) · size to that plus
/// size, formed in checked 64-bit arithmetic.
RecordResult<ExposureMask> fixed_range_exposure(std::uint64_t child_slots, std::uint64_t parent_rows,
                                                const ExposureMask& mask, const arrow::Array& parent,
                                                std::int64_t list_size, MaterializationBudget& budget);

/// Whether slot `index` is exposed (every slot without a mask).
bool is_exposed(const ExposureMask& mask, std::uint64_t index);

}  // namespace tessmar::cast
