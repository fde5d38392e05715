// What one Arrow-to-column conversion carries down its nesting levels: the
// context, the budget of its masked copies and the rows a parent hides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "error/record_result.h"
#include "serie/arrow/selection.h"
#include "serie/validity.h"

namespace arrow {
class Array;
class ArrayData;
}  // namespace arrow

namespace tessmar {
class DataType;
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// The budget of one conversion: its `fixed_bytes` counts the bytes charged
/// for masked copies (at most 64 MiB); one budget serves every nesting level.
using ConversionBudget = MaterializationBudget;

/// A validity over an array's rows that a parent hands down: the rows it
/// hides, applied on top of the array's own nulls. None hides nothing.
using Exposure = std::optional<Bitmap>;

/// The kinds of conversion context: what the caller vouches for.
enum class ContextKind : std::uint8_t {
  Checking = 0,    ///< nothing vouched for: rows are checked where the data type needs it
  AsIs = 1,        ///< built from values already checked against the field: no row check
  AsIsSecond = 2,  ///< the second as-is form, treated as `AsIs` here
  Nested = 3,      ///< holds one context per child of a nested column, in child order
  Default = Checking,
  RunEnds = AsIs,  ///< the run ends of a run-end column, which only their own conversion built
};

/// The context passed along a conversion, a tagged value.
class ConversionContext {
 public:
  /// The default context.
  ConversionContext() = default;
  /// The as-is context: the data was built from values checked against this field.
  static ConversionContext as_is();
  /// The context of a run-end column's run ends (as-is).
  static ConversionContext run_ends() { return as_is(); }
  /// A context holding the one a nested column's values are converted with.
  static ConversionContext nested(std::optional<ConversionContext> inner);
  /// A context holding one context per child of a nested column, in child
  /// order; a child past the end takes the checking context.
  static ConversionContext nested(std::vector<ConversionContext> children);

  ContextKind kind() const { return kind_; }
  /// Whether rows converted under this context skip the row check.
  bool vouched() const { return kind_ == ContextKind::AsIs || kind_ == ContextKind::AsIsSecond; }
  /// The context child `i` of a nested column converts with: entry `i` of a
  /// nested context (the checking context past its end), any other itself.
  ConversionContext child(std::size_t i) const;
  /// The context a column of one child (items, entries, values) converts
  /// with: `child(0)`.
  ConversionContext for_values() const { return child(0); }

 private:
  ContextKind kind_ = ContextKind::Default;
  std::shared_ptr<const std::vector<ConversionContext>> children_;
};

/// The exposure that matters: none when absent or without a null row.
Exposure effective_exposure(const Exposure& exposure);

/// The rows of `own` (an array's validity, none when no row is null) and
/// `exposure` that are valid in both; a new bitmap (charged to the budget)
/// only when both hide rows. An exposure of other than `rows` rows is
/// `IncompatibleSchema`.
RecordResult<std::optional<Bitmap>> combine_validity(const std::optional<Bitmap>& own, const Exposure& exposure,
                                                     std::uint64_t rows, ConversionBudget& budget);

/// The array with the exposure's hidden rows made null in its own validity
/// (the bitmap charged first); a union's hidden rows are made null in the
/// members that hold them. The array itself when nothing is hidden or it is
/// a null or run-end array. An exposure of another length is `IncompatibleSchema`.
RecordResult<std::shared_ptr<::arrow::ArrayData>> expose(std::shared_ptr<::arrow::ArrayData> data,
                                                         const Exposure& exposure, ConversionBudget& budget);

/// The two route flags of a gather, over the data type and its children
/// (serie items, map entries, struct fields, union members, both run-end
/// children; a dictionary's values are not visited).
struct RunEndGatherFlags {
  bool holds_run_end = false;           ///< run-end encoded somewhere
  bool holds_empty_fixed_size = false;  ///< a fixed-size serie of size 0 somewhere
};
/// The route flags of `dtype`.
RunEndGatherFlags run_end_gather_flags(const DataType& dtype);

/// A new array of `array`'s rows in the ranges, in range order (ranges may be
/// empty, overlap or go backwards). No range is a zero-row slice, one range a
/// slice sharing the buffers; a range with end before start or past the array
/// is "source range exceeds its array". Two or more ranges are charged to the
/// budget first, then copied by Arrow's range-copying builder; a run-end
/// encoded `dtype` is gathered run by run (`gather_run_end_ranges`).
RecordResult<std::shared_ptr<::arrow::ArrayData>> gather_runs(const std::shared_ptr<::arrow::ArrayData>& array,
                                                              const DataType& dtype,
                                                              std::span<const SourceRange> ranges,
                                                              ConversionBudget& budget);

/// The run-end route of `gather_runs`: only the runs the ranges touch are
/// written, their values gathered by physical ranges; the output keeps the
/// source's Arrow type. More rows than the run-end width can end is
/// "run-end logical length {n} does not fit {width}".
RecordResult<std::shared_ptr<::arrow::ArrayData>> gather_run_end_ranges(
    const std::shared_ptr<::arrow::ArrayData>& array, const DataType& dtype, std::span<const SourceRange> ranges,
    ConversionBudget& budget);

/// "selected run count exceeds usize".
ArrowRecordError run_count_overflow_error();

}  // namespace tessmar::serie::arrow
