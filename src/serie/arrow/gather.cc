// Row ranges of an Arrow array copied into one new array: slices for zero or
// one range, the range-copying builder otherwise, and a run-end array run by
// run so its values are never expanded.
#include <arrow/array.h>
#include <arrow/array/builder_base.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/byte_size.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "budget/array_data.h"
#include "budget/masked.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "error/arrow_status.h"
#include "serie/arrow/conversion.h"

namespace tessmar::serie::arrow {

namespace {

using ::arrow::Type;

void visit_flags(const DataType& dtype, RunEndGatherFlags& flags) {
  switch (dtype.tag()) {
    case DataTypeTag::RunEndEncoded:
      flags.holds_run_end = true;
      visit_flags(dtype.run_end().run_ends.dtype(), flags);
      visit_flags(dtype.run_end().values.dtype(), flags);
      return;
    case DataTypeTag::FixedSizeSerie:
      if (dtype.length() == 0) flags.holds_empty_fixed_size = true;
      visit_flags(dtype.item().dtype(), flags);
      return;
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView: visit_flags(dtype.item().dtype(), flags); return;
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: visit_flags(dtype.entries().dtype(), flags); return;
    case DataTypeTag::Struct:
      for (const Field& child : dtype.children()) visit_flags(child.dtype(), flags);
      return;
    case DataTypeTag::Union:
      for (const UnionMember& member : dtype.members()) visit_flags(member.field.dtype(), flags);
      return;
    default: return;  // a dictionary's values are not visited
  }
}

// Charges what the step since `before` added once more, twice, so the copy
// and its scratch are paid before anything is built.
RecordStatus charge_twice_more(MaterializationBudget& budget, std::uint64_t before) {
  const std::uint64_t added = budget.fixed_bytes - before;
  std::uint64_t twice = 0;
  if (__builtin_mul_overflow(added, std::uint64_t{2}, &twice)) twice = std::numeric_limits<std::uint64_t>::max();
  return budget::charge_bytes(budget, twice);
}

RecordResult<std::shared_ptr<::arrow::ArrayData>> copy_ranges(const std::shared_ptr<::arrow::ArrayData>& array,
                                                              std::span<const SourceRange> ranges) {
  std::unique_ptr<::arrow::ArrayBuilder> builder;
  ::arrow::Status made = ::arrow::MakeBuilder(memory_pool(), array->type, &builder);
  if (!made.ok()) return arrow_status_record_error(made);
  const ::arrow::ArraySpan span(*array);
  for (const SourceRange& range : ranges) {
    if (range.end == range.start) continue;
    const ::arrow::Status appended = builder->AppendArraySlice(span, static_cast<std::int64_t>(range.start),
                                                               static_cast<std::int64_t>(range.end - range.start));
    if (!appended.ok()) {
      if (appended.IsOutOfMemory()) throw std::bad_alloc();
      return arrow_status_record_error(appended);
    }
  }
  ::arrow::Result<std::shared_ptr<::arrow::ArrayData>> finished = arrow_records::finished_copy(*builder, memory_pool());
  if (!finished.ok()) {
    if (finished.status().IsOutOfMemory()) throw std::bad_alloc();
    return arrow_status_record_error(finished.status());
  }
  return *std::move(finished);
}

template <class W>
struct RunEndWidth;
template <>
struct RunEndWidth<std::int16_t> {
  static constexpr DataTypeTag tag = DataTypeTag::Int16;
};
template <>
struct RunEndWidth<std::int32_t> {
  static constexpr DataTypeTag tag = DataTypeTag::Int32;
};
template <>
struct RunEndWidth<std::int64_t> {
  static constexpr DataTypeTag tag = DataTypeTag::Int64;
};

// The number of run ends at or below `position`: the run holding it.
template <class W>
std::uint64_t physical_index(std::span<const W> ends, std::uint64_t position) {
  // Upper bound by halving without a data-dependent branch: the searches
  // start afresh for every range, since ranges come in the caller's order.
  const auto p = static_cast<std::int64_t>(position);
  std::size_t first = 0;
  std::size_t count = ends.size();
  while (count > 1) {
    const std::size_t half = count / 2;
    first = static_cast<std::int64_t>(ends[first + half - 1]) <= p ? first + half : first;
    count -= half;
  }
  if (count == 1 && static_cast<std::int64_t>(ends[first]) <= p) ++first;
  return first;
}

template <class W>
RecordResult<std::shared_ptr<::arrow::ArrayData>> gather_run_end_width(
    const std::shared_ptr<::arrow::ArrayData>& array, const DataType& dtype, std::span<const SourceRange> ranges,
    MaterializationBudget& budget) {
  const auto* type = dynamic_cast<const ::arrow::RunEndEncodedType*>(array->type.get());
  if (type == nullptr || array->child_data.size() != 2 || type->run_end_type()->byte_width() != sizeof(W)) {
    return ArrowRecordError(rec::Internal{"serie::arrow::held"});
  }
  const std::shared_ptr<::arrow::ArrayData>& run_ends = array->child_data[0];
  const std::shared_ptr<::arrow::ArrayData>& values = array->child_data[1];
  const std::span<const W> ends(run_ends->GetValues<W>(1), static_cast<std::size_t>(run_ends->length));
  const auto offset = static_cast<std::uint64_t>(array->offset);
  TM_ASSIGN_OR_RETURN(const std::uint64_t total,
                      check_gather_indices(SourceSelection::ranges(ranges), static_cast<std::uint64_t>(array->length)));
  if (total > static_cast<std::uint64_t>(std::numeric_limits<W>::max())) {
    const DataType width(RunEndWidth<W>::tag);
    return ArrowRecordError(rec::IncompatibleSchema{"run-end logical length " + std::to_string(total) +
                                                    " does not fit " + width.display()});
  }
  // The runs a range touches: from the run of its first row to that of its last.
  const auto first_run = [&](const SourceRange& r) { return physical_index(ends, offset + r.start); };
  const auto last_run = [&](const SourceRange& r) { return physical_index(ends, offset + r.end - 1); };
  std::uint64_t runs = 0;
  for (const SourceRange& range : ranges) {
    if (range.start == range.end) continue;
    if (__builtin_add_overflow(runs, last_run(range) - first_run(range) + 1, &runs)) {
      return run_count_overflow_error();
    }
  }
  TM_TRY(budget::array_memory(budget, dtype, total, true));
  TM_TRY(budget::array_memory(budget, DataType(RunEndWidth<W>::tag), runs, true));
  TM_ASSIGN_OR_RETURN(std::vector<SourceRange> value_ranges,
                      alloc_masked_values<SourceRange>(budget, ranges.size(), "run value ranges"));
  for (const SourceRange& range : ranges) {
    if (range.start == range.end) continue;
    value_ranges.push_back(SourceRange{first_run(range), last_run(range) + 1});
  }
  // Every touched run must name a value: a shorter values array is refused
  // before the values are gathered.
  for (const SourceRange& range : value_ranges) {
    if (range.end > static_cast<std::uint64_t>(values->length)) {
      return ArrowRecordError(rec::IncompatibleSchema{"run-end value index exceeds its values array"});
    }
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> gathered,
                      gather_runs(values, dtype.run_end().values.dtype(), value_ranges, budget));
  TM_TRY(budget::charge_bytes(budget, 272));
  TM_TRY(budget::charge_bytes(budget, 24));
  TM_TRY(budget::union_array_memory(*gathered, budget));
  std::vector<W> out;
  try {
    out.reserve(static_cast<std::size_t>(runs));
  } catch (const std::exception& e) {
    return ArrowRecordError(rec::IncompatibleSchema{std::string("run-end output allocation failed: ") + e.what()});
  }
  std::uint64_t emitted = 0;
  // The touched runs of each non-empty range, found once above.
  std::size_t touched = 0;
  for (const SourceRange& range : ranges) {
    if (range.start == range.end) continue;
    const std::uint64_t length = range.end - range.start;
    const auto base = static_cast<std::int64_t>(offset + range.start);
    const SourceRange runs_of = value_ranges[touched++];
    for (std::uint64_t k = runs_of.start; k < runs_of.end; ++k) {
      const std::int64_t end = static_cast<std::int64_t>(ends[k]) - base;
      const auto clipped = static_cast<std::uint64_t>(std::clamp<std::int64_t>(end, 0, static_cast<std::int64_t>(length)));
      out.push_back(static_cast<W>(clipped + emitted));
    }
    emitted += length;
  }
  const std::int64_t run_count = static_cast<std::int64_t>(out.size());
  auto run_end_data = ::arrow::ArrayData::Make(type->run_end_type(), run_count,
                                               {nullptr, ::arrow::Buffer::FromVector(std::move(out))}, 0, 0);
  ::arrow::Result<std::shared_ptr<::arrow::RunEndEncodedArray>> made = ::arrow::RunEndEncodedArray::Make(
      array->type, static_cast<std::int64_t>(total), ::arrow::MakeArray(run_end_data), ::arrow::MakeArray(gathered), 0);
  if (!made.ok()) return arrow_status_record_error(made.status());
  return (*made)->data();
}

}  // namespace

RunEndGatherFlags run_end_gather_flags(const DataType& dtype) {
  RunEndGatherFlags flags;
  visit_flags(dtype, flags);
  return flags;
}

ArrowRecordError run_count_overflow_error() {
  return rec::IncompatibleSchema{"selected run count exceeds usize"};
}

RecordResult<std::shared_ptr<::arrow::ArrayData>> gather_run_end_ranges(
    const std::shared_ptr<::arrow::ArrayData>& array, const DataType& dtype, std::span<const SourceRange> ranges,
    MaterializationBudget& budget) {
  switch (dtype.run_end().run_ends.dtype().tag()) {
    case DataTypeTag::Int16: return gather_run_end_width<std::int16_t>(array, dtype, ranges, budget);
    case DataTypeTag::Int32: return gather_run_end_width<std::int32_t>(array, dtype, ranges, budget);
    case DataTypeTag::Int64: return gather_run_end_width<std::int64_t>(array, dtype, ranges, budget);
    default: return ArrowRecordError(rec::Internal{"serie::arrow::gather_runs"});
  }
}

RecordResult<std::shared_ptr<::arrow::ArrayData>> gather_runs(const std::shared_ptr<::arrow::ArrayData>& array,
                                                              const DataType& dtype,
                                                              std::span<const SourceRange> ranges,
                                                              MaterializationBudget& budget) {
  const auto length = static_cast<std::uint64_t>(array->length);
  if (ranges.empty()) return array->Slice(0, 0);
  if (ranges.size() == 1) {
    // Arrow's slice clamps a range past the array: it is refused instead.
    const SourceRange& range = ranges[0];
    if (range.start > range.end || range.end > length) return source_range_error();
    return array->Slice(static_cast<std::int64_t>(range.start), static_cast<std::int64_t>(range.end - range.start));
  }
  if (dtype.tag() == DataTypeTag::RunEndEncoded) return gather_run_end_ranges(array, dtype, ranges, budget);
  const RunEndGatherFlags flags = run_end_gather_flags(dtype);
  const std::shared_ptr<::arrow::Array> source = ::arrow::MakeArray(array);
  const bool by_indices = flags.holds_run_end && !flags.holds_empty_fixed_size;
  const auto charge = [&](MaterializationBudget& into, std::span<const SourceRange> part) -> RecordStatus {
    const SourceSelection selection = SourceSelection::ranges(part);
    const std::uint64_t before = into.fixed_bytes;
    if (by_indices) {
      // Run-end data further down: charged as a gather by row indices would
      // be, then copied by the builder, which keeps the runs of nested
      // run-end children (Arrow's take has no kernel for them).
      TM_ASSIGN_OR_RETURN(const std::uint64_t rows, check_gather_indices(selection, length));
      TM_TRY(budget::array_memory_checked(*source, dtype, selection, false, into));
      TM_TRY(charge_twice_more(into, before));
      return charge_fixed_bytes(into, rows, sizeof(std::uint64_t));
    }
    TM_TRY(budget::array_memory_checked(*source, dtype, selection, true, into));
    TM_TRY(budget::union_array_memory(*array, into));
    return charge_twice_more(into, before);
  };
  MaterializationBudget whole = budget;
  const RecordStatus charged = charge(whole, ranges);
  if (charged.ok()) {
    budget = whole;
    return copy_ranges(array, ranges);
  }
  // The budget bounds what one step expands, not how much data there is: a
  // gather past it is charged range by range in windows, each under a fresh
  // budget, and goes ahead while the whole copy stays within 64 MiB or 16
  // times the source's own bytes. A range that alone exceeds a fresh budget,
  // or a bad range, keeps its refusal.
  const std::uint64_t source_bytes = static_cast<std::uint64_t>(::arrow::util::TotalBufferSize(*array));
  std::uint64_t allowance = 0;
  if (__builtin_mul_overflow(source_bytes, std::uint64_t{16}, &allowance)) allowance = ~std::uint64_t{0};
  allowance = std::max<std::uint64_t>(allowance, std::uint64_t{64} << 20);
  std::uint64_t windows_bytes = 0;
  MaterializationBudget window;
  // Pieces still to charge, in order (last = next); a piece too large for a
  // fresh budget is halved, down to one row.
  std::vector<SourceRange> pending(ranges.rbegin(), ranges.rend());
  while (!pending.empty()) {
    const SourceRange piece = pending.back();
    pending.pop_back();
    MaterializationBudget trial = window;
    RecordStatus one = charge(trial, std::span<const SourceRange>(&piece, 1));
    if (!one.ok() && (window.fixed_bytes != 0 || window.expanded_slots != 0)) {
      windows_bytes += window.fixed_bytes;
      window = MaterializationBudget();
      trial = window;
      one = charge(trial, std::span<const SourceRange>(&piece, 1));
    }
    if (!one.ok()) {
      if (piece.end <= piece.start + 1 || piece.end > length) return one.error();
      const std::uint64_t middle = piece.start + (piece.end - piece.start) / 2;
      pending.push_back(SourceRange{middle, piece.end});
      pending.push_back(SourceRange{piece.start, middle});
      continue;
    }
    window = trial;
  }
  windows_bytes += window.fixed_bytes;
  if (windows_bytes > allowance) return charged.error();
  return copy_ranges(array, ranges);
}

}  // namespace tessmar::serie::arrow
