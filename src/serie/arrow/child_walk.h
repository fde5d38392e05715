// Checked walks from parent rows of nested Arrow arrays to ranges of their
// child. Offsets and sizes come from outside, so every position, sign and
// bound is checked before a range reaches the consumer; the same walk serves
// the counting pass and the collecting pass.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "error/record_result.h"
#include "serie/arrow/selection.h"

namespace tessmar::budget {

/// "masked Arrow nested range count exceeds usize".
ArrowRecordError nested_range_overflow_error();

}  // namespace tessmar::budget

namespace tessmar::serie::arrow {

/// "nested Arrow offset is negative or exceeds usize".
ArrowRecordError nested_offset_error();
/// "extended source range exceeds its child".
ArrowRecordError extended_range_error();
/// "masked Arrow nested source range exceeds its child array".
ArrowRecordError masked_range_error();
/// "nested Arrow offset position exceeds its offsets buffer".
ArrowRecordError offsets_buffer_error();
/// "Arrow validity bitmap is shorter than its array".
ArrowRecordError validity_buffer_error();

/// A validity bitmap over parent rows: row r is bit `offset + r`. No bytes
/// means every row is valid.
struct ValidityBits {
  std::span<const std::uint8_t> bits;
  std::uint64_t offset = 0;

  /// Whether the bitmap has a bit for each of `length` rows.
  bool covers(std::uint64_t length) const {
    if (bits.empty()) return true;
    std::uint64_t last = 0;
    if (__builtin_add_overflow(offset, length, &last)) return false;
    return last / 8 + (last % 8 != 0) <= bits.size();
  }
  /// Whether row `row` is valid; the row lies within a covered length.
  bool valid(std::uint64_t row) const {
    if (bits.empty()) return true;
    const std::uint64_t i = offset + row;
    return ((bits[i >> 3] >> (i & 7)) & 1) != 0;
  }
};

/// Hands the child range offsets[i] .. offsets[j] (i <= j) to `consume`,
/// skipping an empty one. One row is (r, r + 1); rows r .. s - 1 are (r, s).
template <class O, class F>
RecordStatus offset_rows_range(std::span<const O> offsets, std::uint64_t child_length,
                               std::uint64_t i, std::uint64_t j, F&& consume) {
  if (j >= offsets.size() || i > j) return offsets_buffer_error();
  const O start = offsets[i];
  const O end = offsets[j];
  if (start < 0 || end < 0) return nested_offset_error();
  if (end < start || static_cast<std::uint64_t>(end) > child_length) return extended_range_error();
  if (start == end) return {};
  return consume(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end));
}

/// Hands the child range of list-view row `row` to `consume`. Offset and size
/// widen with their sign, so a negative one never fits; the bound is checked
/// before an empty range is skipped.
template <class O, class F>
RecordStatus list_view_row(std::span<const O> offsets, std::span<const O> sizes,
                           std::uint64_t child_length, std::uint64_t row, F&& consume) {
  if (row >= offsets.size() || row >= sizes.size()) return offsets_buffer_error();
  const auto start = static_cast<std::uint64_t>(static_cast<std::int64_t>(offsets[row]));
  const auto size = static_cast<std::uint64_t>(static_cast<std::int64_t>(sizes[row]));
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, size, &end) || end > child_length) return extended_range_error();
  if (size == 0) return {};
  return consume(start, end);
}

/// Walks `selection` over a parent of `parent_length` rows in order, checking
/// each entry just before its rows, and calls `map(s, e)` once per non-empty
/// picked range (an index as its one-row range) or, with `per_row`, once per
/// picked row. The first error ends the walk.
template <class F>
RecordStatus visit_selection(SourceSelection selection, std::uint64_t parent_length, bool per_row,
                             F&& map) {
  if (!selection.is_ranges()) {
    for (const std::uint32_t index : selection.index_entries()) {
      if (index >= parent_length) return source_index_error();
      TM_TRY(map(std::uint64_t{index}, std::uint64_t{index} + 1));
    }
    return {};
  }
  for (const SourceRange& range : selection.range_entries()) {
    if (range.end < range.start || range.end > parent_length) return source_range_error();
    if (range.start == range.end) continue;
    if (!per_row) {
      TM_TRY(map(range.start, range.end));
      continue;
    }
    for (std::uint64_t row = range.start; row < range.end; ++row) TM_TRY(map(row, row + 1));
  }
  return {};
}

/// Hands the child range of every selected list-view row to `consume`, row by
/// row, null rows included.
template <class O, class F>
RecordStatus list_view_ranges(std::span<const O> offsets, std::span<const O> sizes,
                              std::uint64_t child_length, std::uint64_t source_length,
                              SourceSelection selection, F&& consume) {
  return visit_selection(selection, source_length, true, [&](std::uint64_t row, std::uint64_t) {
    return list_view_row(offsets, sizes, child_length, row, consume);
  });
}

/// Hands the child range of every valid row of `a .. b - 1` to `consume`,
/// skipping null rows and empty ranges. `validity` covers row `b - 1`.
template <class O, class F>
RecordStatus masked_offset_ranges(std::span<const O> offsets, const ValidityBits& validity,
                                  std::uint64_t child_length, std::uint64_t a, std::uint64_t b,
                                  F&& consume) {
  for (std::uint64_t row = a; row < b; ++row) {
    if (!validity.valid(row)) continue;
    if (row + 1 >= offsets.size()) return offsets_buffer_error();
    const O start = offsets[row];
    const O end = offsets[row + 1];
    if (start < 0 || end < 0) return nested_offset_error();
    if (end < start || static_cast<std::uint64_t>(end) > child_length) return masked_range_error();
    if (start == end) continue;
    TM_TRY(consume(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end)));
  }
  return {};
}

/// Counts merged ranges: a range that starts where the open one ends extends it.
class MergedRangeCount {
 public:
  RecordStatus operator()(std::uint64_t start, std::uint64_t end) {
    if (open_ && start == open_end_) {
      open_end_ = end;
      return {};
    }
    if (count_ == std::numeric_limits<std::uint64_t>::max()) {
      return budget::nested_range_overflow_error();
    }
    ++count_;
    open_ = true;
    open_end_ = end;
    return {};
  }
  /// The ranges counted so far.
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
  std::uint64_t open_end_ = 0;
  bool open_ = false;
};

/// Appends merged ranges to a list reserved from a `MergedRangeCount` of the same walk.
class MergedRangeCollector {
 public:
  explicit MergedRangeCollector(std::vector<SourceRange>& out) : out_(out) {}
  RecordStatus operator()(std::uint64_t start, std::uint64_t end) {
    if (!out_.empty() && out_.back().end == start) {
      out_.back().end = end;
    } else {
      out_.push_back({start, end});
    }
    return {};
  }

 private:
  std::vector<SourceRange>& out_;
};

}  // namespace tessmar::serie::arrow
