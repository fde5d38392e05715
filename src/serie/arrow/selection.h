// The rows a masked operation picks out of an Arrow array, and the scratch
// it reserves under the materialisation budget before touching memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <span>
#include <string_view>
#include <vector>

#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// A half-open run of rows `start .. end - 1`.
struct SourceRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

/// The source rows an operation picks, in the order it wants them: borrowed
/// row numbers or borrowed half-open ranges. Repeats and overlaps count each
/// time; an empty list picks nothing.
class SourceSelection {
 public:
  /// Picks the given row numbers.
  static SourceSelection indices(std::span<const std::uint32_t> rows) {
    return SourceSelection(rows, {}, false);
  }
  /// Picks the rows of the given ranges.
  static SourceSelection ranges(std::span<const SourceRange> ranges) {
    return SourceSelection({}, ranges, true);
  }

  /// Whether the entries are ranges rather than row numbers.
  bool is_ranges() const { return is_ranges_; }
  /// The row numbers (empty for a ranges selection).
  std::span<const std::uint32_t> index_entries() const { return indices_; }
  /// The ranges (empty for an indices selection).
  std::span<const SourceRange> range_entries() const { return ranges_; }
  /// Whether the list holds no entry.
  bool empty() const { return indices_.empty() && ranges_.empty(); }

 private:
  SourceSelection(std::span<const std::uint32_t> indices, std::span<const SourceRange> ranges,
                  bool is_ranges)
      : indices_(indices), ranges_(ranges), is_ranges_(is_ranges) {}

  std::span<const std::uint32_t> indices_;
  std::span<const SourceRange> ranges_;
  bool is_ranges_ = false;
};

/// The rows of a masked copy: the same selection under its older name.
using RowSelection = SourceSelection;

/// "source index exceeds its array".
ArrowRecordError source_index_error();
/// "source range exceeds its array".
ArrowRecordError source_range_error();
/// "masked Arrow source scratch allocation exceeds usize".
ArrowRecordError scratch_overflow_error();
/// "masked Arrow source selection length exceeds usize".
ArrowRecordError selection_length_overflow_error();
/// "masked Arrow {purpose} allocation failed: {reason}".
ArrowRecordError masked_allocation_error(std::string_view purpose, AllocationFailure failure);

/// Checks every entry against `source_length` and counts the rows picked,
/// repeats included. The first bad entry decides the error.
RecordResult<std::uint64_t> check_gather_indices(SourceSelection selection,
                                                 std::uint64_t source_length);

/// Charges `n` units of `width` bytes (8, 4 or 2 for run ends and gather
/// positions, a row's scratch for the cast kernels) to the byte counter
/// without allocating; the caller allocates what it charged by other means.
/// A product past 64 bits is `scratch_overflow_error` and charges nothing.
RecordStatus charge_fixed_bytes(MaterializationBudget& budget, std::uint64_t n,
                                std::uint64_t width = 8);

/// An empty vector with room for exactly `n` elements, reserved without a
/// charge; `purpose` names it in the error when the allocator refuses.
template <class T>
RecordResult<std::vector<T>> reserve_exact(std::uint64_t n, std::string_view purpose) {
  std::vector<T> values;
  if (n == 0) return values;
  if (n > values.max_size()) return masked_allocation_error(purpose, AllocationFailure::CapacityOverflow);
  try {
    values.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return masked_allocation_error(purpose, AllocationFailure::AllocatorError);
  } catch (const std::length_error&) {
    return masked_allocation_error(purpose, AllocationFailure::CapacityOverflow);
  }
  return values;
}

/// Charges `n` elements of `T` (16 or 8 bytes), then reserves an empty vector
/// with room for exactly `n`. `purpose` names the scratch in the error when
/// the allocator refuses; the charge stays on the budget either way.
template <class T>
RecordResult<std::vector<T>> alloc_masked_values(MaterializationBudget& budget, std::uint64_t n,
                                                 std::string_view purpose) {
  static_assert(sizeof(T) == 16 || sizeof(T) == 8, "masked scratch holds 16- or 8-byte elements");
  TM_TRY(charge_fixed_bytes(budget, n, sizeof(T)));
  return reserve_exact<T>(n, purpose);
}

/// An empty list with room for `n` 32-bit row numbers of a child, which the
/// caller has charged as rows; a refusal is "masked Arrow {purpose}
/// allocation failed: ...".
RecordResult<std::vector<std::uint32_t>> reserve_row_indices(std::uint64_t n, std::string_view purpose);

/// The source row numbers of a gather: `n` 8-byte slots, "gather indices".
RecordResult<std::vector<std::uint64_t>> alloc_gather_indices(MaterializationBudget& budget,
                                                              std::uint64_t n);

}  // namespace tessmar::serie::arrow
