// The child rows that a selection of a list-like Arrow array's rows reaches,
// as a ranges selection of the child.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "error/record_result.h"
#include "serie/arrow/child_walk.h"
#include "serie/arrow/selection.h"

namespace arrow {
class ArrayData;
}  // namespace arrow

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// How parent rows reach their child: `Extended` keeps every picked parent
/// range whole, null rows included, unmerged; `Masked` keeps the values of
/// valid rows only (every row of a fixed-size list) and merges touching ranges.
enum class RangeMode : std::uint8_t { Extended, Masked };

/// Lists and maps (32-bit) or large lists (64-bit): n + 1 offsets.
template <class O>
struct OffsetLayout {
  std::span<const O> offsets;
};
/// Fixed-size lists: row r owns child rows (first_row + r) * size up to the next row's.
struct FixedSizeLayout {
  std::uint64_t size = 0;
  std::uint64_t first_row = 0;
};
/// List views: one offset and one size per row.
template <class O>
struct ListViewLayout {
  std::span<const O> offsets;
  std::span<const O> sizes;
};

/// Where each parent row's child values lie.
using ChildLayout = std::variant<OffsetLayout<std::int32_t>, OffsetLayout<std::int64_t>,
                                 FixedSizeLayout, ListViewLayout<std::int32_t>,
                                 ListViewLayout<std::int64_t>>;

/// A list-like parent as its buffers describe it; spans end where the buffers end.
struct NestedParent {
  ChildLayout layout;
  ValidityBits validity;
  std::uint64_t length = 0;
  std::uint64_t child_length = 0;
};

/// The child ranges the picked parent rows reach, in selection order: counted
/// by a checked walk, reserved once ("extended child ranges" or "range
/// scratch"), filled by the same walk. List views take extended mode only.
RecordResult<std::vector<SourceRange>> child_ranges(RangeMode mode, SourceSelection selection,
                                                    std::uint64_t parent_length,
                                                    std::uint64_t child_length,
                                                    const ValidityBits& validity,
                                                    const ChildLayout& layout,
                                                    MaterializationBudget& budget);

/// The rows of a dictionary's values array that `selection` picks and the
/// caller's bitmaps keep (`first` present with the row's bit clear, or the
/// row's bit of `second` set), as merged one-row ranges in selection order.
/// The selection is checked against `length`; a kept row at or past
/// `kept_length` is refused.
RecordResult<std::vector<SourceRange>> live_value_ranges(SourceSelection selection,
                                                         std::uint64_t length,
                                                         std::uint64_t kept_length,
                                                         const ValidityBits* first,
                                                         const ValidityBits& second,
                                                         MaterializationBudget& budget);

/// Reads a list, large list, fixed-size list, map or list-view array's
/// layout, validity and lengths; any other array is "Arrow array
/// implementation does not match datatype " and its Arrow type.
RecordResult<NestedParent> nested_parent(const ::arrow::ArrayData& parent);

/// `child_ranges` of a list-like Arrow array: extended mode when null rows
/// keep their payloads, else masked.
RecordResult<std::vector<SourceRange>> list_child_ranges(bool keep_null_payloads,
                                                         SourceSelection selection,
                                                         const ::arrow::ArrayData& parent,
                                                         MaterializationBudget& budget);

}  // namespace tessmar::serie::arrow
