#include "cast/masked_cast.h"

#include <arrow/array.h>
#include <arrow/array/builder_base.h>
#include <arrow/buffer.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "budget/cast_output.h"
#include "budget/dictionary_alignment.h"
#include "budget/masked.h"
#include "cast/dictionary_unify.h"
#include "cast/failing_rows.h"
#include "cast/library_cast.h"
#include "datatype/datatype.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "scalar/scalar.h"
#include "serie/arrow/selection.h"
#include "serie/validity.h"
#include "serie/value/array_from_scalars.h"

namespace tessmar::cast {

namespace {

using ArrayResult = RecordResult<std::shared_ptr<arrow::Array>>;

ArrowRecordError from_status(const arrow::Status& status) { return arrow_status_record_error(status); }

// The output of a masked cast, charged before anything is allocated: with a
// mask, the gather of the rows it keeps and present in the source, then the
// output as many times as the cast may hold copies of it (3 for a target that
// refuses nulls, 2 otherwise); without one, the output of every row once.
RecordStatus charge_output(MaterializationBudget& budget, const arrow::Array& source, const Field& field,
                           const RowMask& mask) {
  const auto length = static_cast<std::uint64_t>(source.length());
  if (!mask) {
    auto source_dtype = DataType::from_arrow(*source.type());
    if (!source_dtype.ok()) return ArrowRecordError::from_core(source_dtype.error());
    const serie::arrow::SourceRange every[] = {{0, length}};
    return budget::cast_output_memory(source, *source_dtype, field.dtype(),
                                      serie::arrow::RowSelection::ranges(every), budget);
  }
  // Row numbers are 32-bit; an array past them cannot be selected by number.
  if (length > std::numeric_limits<std::uint32_t>::max()) return serie::arrow::source_index_error();
  std::uint64_t selected = 0;
  for (std::uint64_t row = 0; row < length; ++row) {
    selected += arrow::bit_util::GetBit(mask->data(), static_cast<std::int64_t>(row)) &&
                source.IsValid(static_cast<std::int64_t>(row));
  }
  TM_TRY(serie::arrow::charge_fixed_bytes(budget, selected, 4));
  std::vector<std::uint32_t> rows;
  try {
    rows.reserve(static_cast<std::size_t>(selected));
  } catch (const std::bad_alloc&) {
    return serie::arrow::masked_allocation_error("cast row numbers", AllocationFailure::AllocatorError);
  }
  for (std::uint64_t row = 0; row < length; ++row) {
    if (arrow::bit_util::GetBit(mask->data(), static_cast<std::int64_t>(row)) &&
        source.IsValid(static_cast<std::int64_t>(row))) {
      rows.push_back(static_cast<std::uint32_t>(row));
    }
  }
  TM_TRY(budget::masked_cast_memory(source, rows, field.dtype(), field.nullable() ? 2 : 3, budget));
  budget.fixed_bytes -= selected * 4;  // the row list is scratch, given back once the charge is made
  return {};
}

// A result that keeps its source's type is aligned with it: dictionaries whose
// values the cast rebuilt are charged as copies.
RecordStatus charge_alignment(MaterializationBudget& budget, const std::shared_ptr<arrow::Array>& result,
                              const std::shared_ptr<arrow::Array>& source, const Field& field) {
  if (!field.dtype().contains_dictionary() || !result->type()->Equals(*source->type())) return {};
  return budget::dictionary_alignment_memory(result, source, field.dtype(), budget);
}

ArrayResult gather_rows(const std::shared_ptr<arrow::Array>& source, const std::uint8_t* keep,
                        MaterializationBudget& budget, arrow::compute::ExecContext& context);

// The rows of `source` that `indices` (UInt32 or Int64) name, a null index
// giving a null row: the library's take, or where it has no kernel for the
// layout (views, and fixed-size binaries or wide decimals under lists), the
// same rows copied through the builder of the source's type, one run of
// consecutive present rows at a time.
arrow::Result<std::shared_ptr<arrow::Array>> take_rows(const arrow::Array& source, const arrow::Array& indices,
                                                       arrow::compute::ExecContext& context) {
  auto taken = arrow::compute::Take(source, indices, arrow::compute::TakeOptions::Defaults(), &context);
  if (taken.ok() || !taken.status().IsNotImplemented()) return taken;
  // A union builder puts a null row in its first child: a union without one has no null to give.
  if (source.type_id() == arrow::Type::SPARSE_UNION || source.type_id() == arrow::Type::DENSE_UNION) {
    if (source.type()->num_fields() == 0) return taken;
  }
  const auto at = [&indices](std::int64_t i) -> std::int64_t {
    if (indices.type_id() == arrow::Type::UINT32) return static_cast<const arrow::UInt32Array&>(indices).Value(i);
    return static_cast<const arrow::Int64Array&>(indices).Value(i);
  };
  std::unique_ptr<arrow::ArrayBuilder> builder;
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(context.memory_pool(), source.type(), &builder));
  ARROW_RETURN_NOT_OK(builder->Reserve(indices.length()));
  const arrow::ArraySpan span(*source.data());
  const std::int64_t n = indices.length();
  for (std::int64_t i = 0; i < n;) {
    if (indices.IsNull(i) || source.IsNull(at(i))) {
      ARROW_RETURN_NOT_OK(builder->AppendNull());
      ++i;
      continue;
    }
    const std::int64_t first = at(i);
    std::int64_t j = i + 1;
    while (j < n && indices.IsValid(j) && at(j) == first + (j - i) && source.IsValid(at(j))) ++j;
    ARROW_RETURN_NOT_OK(builder->AppendArraySlice(span, first, j - i));
    i = j;
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ArrayData> out,
                        arrow_records::finished_copy(*builder, context.memory_pool()));
  return arrow::MakeArray(std::move(out));
}

// The array with every row whose `keep` bit (bit i for row i) is clear made
// null. Layouts that carry their own validity get a new bitmap over the same
// buffers; unions and run-end arrays, which have none, are gathered with a
// null index at each dropped row.
ArrayResult null_rows(const std::shared_ptr<arrow::Array>& source, const std::uint8_t* keep,
                      MaterializationBudget& budget, arrow::compute::ExecContext& context) {
  const std::shared_ptr<arrow::ArrayData>& data = source->data();
  const std::int64_t length = data->length;
  const arrow::Type::type id = data->type->id();
  if (id == arrow::Type::NA) return source;
  if (arrow::internal::may_have_validity_bitmap(id)) {
    TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(data->offset + length)));
    // The new bitmap starts at the data's own offset, so every other buffer is shared as it is.
    arrow::Result<std::shared_ptr<arrow::Buffer>> validity =
        data->buffers[0] != nullptr
            ? arrow::internal::BitmapAnd(memory_pool(), data->buffers[0]->data(), data->offset, keep, 0, length,
                                         data->offset)
            : arrow::internal::CopyBitmap(memory_pool(), keep, 0, length, data->offset);
    if (!validity.ok()) return from_status(validity.status());
    std::shared_ptr<arrow::ArrayData> masked = data->Copy();
    masked->buffers[0] = std::move(*validity);
    masked->null_count = arrow::kUnknownNullCount;
    auto out = arrow_records::rebuilt_array(std::move(masked));
    if (!out.ok()) return from_status(out.status());
    return std::move(*out);
  }
  return gather_rows(source, keep, budget, context);
}

// Layouts whose children Arrow casts as a whole, past their parent's nulls.
bool has_child_payloads(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRUCT:
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::MAP: return true;
    default: return false;
  }
}

// The array with no content left under its null rows, at any depth: a
// struct's nulls are pushed into its children, a list is gathered to the
// child values of its present rows. The library casts those children whole,
// so a value under a null (or masked) row would otherwise fail the cast.
ArrayResult without_null_payloads(const std::shared_ptr<arrow::Array>& source, MaterializationBudget& budget,
                                  arrow::compute::ExecContext& context) {
  const arrow::Type::type id = source->type_id();
  if (!has_child_payloads(id)) return source;
  const std::int64_t length = source->length();
  std::shared_ptr<arrow::Buffer> keep;
  if (source->null_count() > 0) {
    TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
    auto copied = arrow::internal::CopyBitmap(memory_pool(), source->null_bitmap_data(), source->offset(), length);
    if (!copied.ok()) return from_status(copied.status());
    keep = std::move(*copied);
  }
  // Lists are gathered even without nulls: that also drops child values no row reaches.
  std::shared_ptr<arrow::Array> array = source;
  if (id != arrow::Type::STRUCT) {
    TM_ASSIGN_OR_RETURN(array, gather_rows(source, keep != nullptr ? keep->data() : nullptr, budget, context));
  }
  std::shared_ptr<arrow::ArrayData> data = array->data()->Copy();
  for (std::shared_ptr<arrow::ArrayData>& child_data : data->child_data) {
    std::shared_ptr<arrow::Array> child = arrow::MakeArray(child_data);
    if (id == arrow::Type::STRUCT) {
      // Rebased at the struct's first row, so the struct's own offset becomes 0.
      child = child->Slice(data->offset, length);
      if (keep != nullptr) {
        TM_ASSIGN_OR_RETURN(child, null_rows(child, keep->data(), budget, context));
      }
    }
    TM_ASSIGN_OR_RETURN(child, without_null_payloads(child, budget, context));
    child_data = child->data();
  }
  if (id == arrow::Type::STRUCT) {
    data->offset = 0;
    data->buffers[0] = keep;
  }
  auto out = arrow_records::rebuilt_array(std::move(data));
  if (!out.ok()) return from_status(out.status());
  return std::move(*out);
}

// The rows of `source` gathered in place, each one whose `keep` bit is clear
// made null (for layouts without a validity bitmap of their own, and lists,
// which keep only the child values their present rows reach); every row kept
// without `keep`.
ArrayResult gather_rows(const std::shared_ptr<arrow::Array>& source, const std::uint8_t* keep,
                        MaterializationBudget& budget, arrow::compute::ExecContext& context) {
  const std::int64_t length = source->length();
  // The gather positions: 8 bytes a row, charged before they are allocated.
  TM_TRY(serie::arrow::charge_fixed_bytes(budget, static_cast<std::uint64_t>(length), 8));
  TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
  auto indices = arrow::AllocateBuffer(length * 8, memory_pool());
  if (!indices.ok()) return from_status(indices.status());
  auto* index = reinterpret_cast<std::int64_t*>((*indices)->mutable_data());
  for (std::int64_t row = 0; row < length; ++row) index[row] = row;
  std::shared_ptr<arrow::Buffer> validity;
  if (keep != nullptr) {
    auto copied = arrow::internal::CopyBitmap(memory_pool(), keep, 0, length);
    if (!copied.ok()) return from_status(copied.status());
    validity = std::move(*copied);
  }
  std::shared_ptr<arrow::Buffer> index_buffer = std::move(*indices);
  auto positions = std::make_shared<arrow::Int64Array>(length, std::move(index_buffer), std::move(validity),
                                                       keep != nullptr ? arrow::kUnknownNullCount : 0);
  auto gathered = take_rows(*source, *positions, context);
  if (!gathered.ok()) return from_status(gathered.status());
  return std::move(*gathered);
}

// The library refuses an integer cast to a decimal too narrow for every value
// of the integer type, whatever the values are. A decimal wide enough for
// them all (at the target's scale) comes first, so that its cast to the
// target refuses only the rows that do not fit. None where no step is needed.
std::shared_ptr<arrow::DataType> integer_decimal_step(const arrow::DataType& source, const arrow::DataType& target) {
  if (!arrow::is_decimal(target.id())) return nullptr;
  std::int32_t digits = 0;
  switch (source.id()) {
    case arrow::Type::INT8:
    case arrow::Type::UINT8: digits = 3; break;
    case arrow::Type::INT16:
    case arrow::Type::UINT16: digits = 5; break;
    case arrow::Type::INT32:
    case arrow::Type::UINT32: digits = 10; break;
    case arrow::Type::INT64: digits = 19; break;
    case arrow::Type::UINT64: digits = 20; break;
    default: return nullptr;
  }
  const auto& decimal = static_cast<const arrow::DecimalType&>(target);
  const std::int32_t scale = decimal.scale();
  const std::int32_t precision = digits + scale;
  if (scale < 0 || decimal.precision() >= precision || precision > arrow::Decimal256Type::kMaxPrecision) return nullptr;
  if (precision <= arrow::Decimal128Type::kMaxPrecision) return arrow::decimal128(precision, scale);
  return arrow::decimal256(precision, scale);
}

// The library's cast of `input` once each row whose `kept` bit is clear is null.
ArrayResult cast_kept_rows(std::shared_ptr<arrow::Array> input, const std::uint8_t* kept,
                           const std::shared_ptr<arrow::DataType>& target, const arrow::compute::CastOptions& options,
                           MaterializationBudget& budget, arrow::compute::ExecContext& context) {
  TM_ASSIGN_OR_RETURN(input, null_rows(input, kept, budget, context));
  TM_ASSIGN_OR_RETURN(input, without_null_payloads(input, budget, context));
  auto cast = library_cast(*input, target, options, context);
  if (!cast.ok()) return from_status(cast.status());
  return std::move(*cast);
}

// The rows the check over the values looks at first: when they hold a
// refusal, the whole column is checked before any cast.
constexpr std::int64_t kProbeRows = 1024;

// The library's safe cast of every row of `input`. It refuses what it cannot
// convert exactly; under our `safe` those rows become null instead, so the
// refusal is only the answer when `safe` is off.
ArrayResult library_rows(const std::shared_ptr<arrow::Array>& source, const std::shared_ptr<arrow::DataType>& target,
                         bool safe, MaterializationBudget& budget, arrow::compute::ExecContext& context) {
  const std::int64_t length = source->length();
  std::shared_ptr<arrow::Array> input = source;
  const arrow::compute::CastOptions options = arrow::compute::CastOptions::Safe(target);
  if (const std::shared_ptr<arrow::DataType> step = integer_decimal_step(*input->type(), *target)) {
    TM_TRY(serie::arrow::charge_fixed_bytes(budget, static_cast<std::uint64_t>(length),
                                            static_cast<std::uint64_t>(step->byte_width())));
    auto widened = library_cast(*input, step, options, context);
    if (!widened.ok()) return from_status(widened.status());
    input = std::move(*widened);
  }
  // The library's kernel spends an error text on every row it refuses, most
  // of the time of a cast where most rows fail: under `safe`, when the first
  // rows already hold a refusal, the rows are found by the check over the
  // values and nulled before the only cast. A cast that still fails leaves the
  // answer to the road below.
  if (safe) {
    const auto probe = checked_rows(*input->Slice(0, std::min(length, kProbeRows)), *target);
    if (probe.has_value() && probe->refused > 0) {
      const MaterializationBudget entry = budget;
      TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
      if (const auto checked = checked_rows(*input, *target)) {
        auto cast = cast_kept_rows(input, checked->kept->data(), target, options, budget, context);
        if (cast.ok()) return cast;
      }
      budget = entry;
    }
  }
  auto cast = library_cast(*input, target, options, context);
  if (!cast.ok() && cast.status().IsInvalid() && has_child_payloads(input->type_id())) {
    TM_ASSIGN_OR_RETURN(input, without_null_payloads(input, budget, context));
    cast = library_cast(*input, target, options, context);
  }
  if (cast.ok()) return std::move(*cast);
  if (!safe || !cast.status().IsInvalid()) return from_status(cast.status());
  auto failed = failing_rows(*input, target, options, context);
  if (!failed.ok()) return from_status(failed.status());
  // No single row fails: the refusal concerns the array as a whole (such as
  // offsets that overflow the target), and nulling rows cannot mend it.
  if (failed->empty()) return from_status(cast.status());
  TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
  auto keep = arrow::AllocateBitmap(length, memory_pool());
  if (!keep.ok()) return from_status(keep.status());
  std::uint8_t* bits = (*keep)->mutable_data();
  arrow::bit_util::SetBitsTo(bits, 0, length, true);
  for (const std::int64_t row : *failed) arrow::bit_util::ClearBit(bits, row);
  return cast_kept_rows(input, bits, target, options, budget, context);
}

// Whether row `row` of a time-of-day or date64 array holds a value its type
// forbids: a time outside the day, a date64 off a whole day. The library
// casts into these types by value (an integer's count as it is) and leaves
// such values for its validation to refuse later.
class DayBounds {
 public:
  // None for a type of no such bound.
  static std::optional<DayBounds> of(const arrow::Array& array) {
    constexpr std::int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
    if (array.data()->buffers.size() < 2 || array.data()->buffers[1] == nullptr) return std::nullopt;
    switch (array.type_id()) {
      case arrow::Type::TIME32:
      case arrow::Type::TIME64: {
        const auto unit = static_cast<const arrow::TimeType&>(*array.type()).unit();
        return DayBounds(array, 86400 * kPerSecond[static_cast<int>(unit)], false);
      }
      case arrow::Type::DATE64: return DayBounds(array, 86400000, true);
      default: return std::nullopt;
    }
  }

  bool refused(std::int64_t row) const {
    const std::int64_t v = narrow_ ? static_cast<const std::int32_t*>(values_)[row]
                                   : static_cast<const std::int64_t*>(values_)[row];
    return (whole_days_ ? v % ticks_ != 0 : v < 0 || v >= ticks_) && array_.IsValid(row);
  }

 private:
  DayBounds(const arrow::Array& array, std::int64_t ticks, bool whole_days)
      : array_(array), ticks_(ticks), whole_days_(whole_days), narrow_(array.type_id() == arrow::Type::TIME32) {
    const std::int64_t width = narrow_ ? 4 : 8;
    values_ = array.data()->buffers[1]->data() + array.offset() * width;
  }

  const arrow::Array& array_;
  std::int64_t ticks_;
  bool whole_days_;
  bool narrow_;
  const void* values_ = nullptr;
};

// The library's cast of `source` (`library_rows`), with the rows of a
// time-of-day or date64 target that its type forbids null under `safe`, as
// every row that does not convert is; without `safe` they refuse the cast.
ArrayResult cast_rows(const std::shared_ptr<arrow::Array>& source, const std::shared_ptr<arrow::DataType>& target,
                      bool safe, MaterializationBudget& budget, arrow::compute::ExecContext& context) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> cast, library_rows(source, target, safe, budget, context));
  const std::int64_t length = cast->length();
  if (length == 0) return cast;
  const std::optional<DayBounds> bounds = DayBounds::of(*cast);
  if (!bounds.has_value()) return cast;
  std::int64_t first = 0;
  while (first < length && !bounds->refused(first)) ++first;
  if (first == length) return cast;
  if (!safe) return from_status(cast->ValidateFull());
  TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
  auto keep = arrow::AllocateBitmap(length, memory_pool());
  if (!keep.ok()) return from_status(keep.status());
  std::uint8_t* bits = (*keep)->mutable_data();
  arrow::bit_util::SetBitsTo(bits, 0, length, true);
  for (std::int64_t row = first; row < length; ++row) {
    if (bounds->refused(row)) arrow::bit_util::ClearBit(bits, row);
  }
  return null_rows(cast, bits, budget, context);
}

ArrowRecordError index_error(const char* message) { return rec::IncompatibleSchema{message}; }

// The value an unexposed row holds under a field that refuses nulls: one row
// of the data type's placeholder (null for all but unions), or none when it
// is null and the scattered nulls already stand for it.
RecordResult<std::shared_ptr<arrow::Array>> placeholder_column(const Field& field) {
  auto value = budget::null_placeholder(field.dtype());
  if (!value.ok()) return std::move(value).error();
  const Scalar& scalar = *value;
  if (scalar.is_null()) return std::shared_ptr<arrow::Array>();
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column,
                      serie::value::array_from_scalars(field, std::span<const Scalar>(&scalar, 1)));
  if (column->IsNull(0)) return std::shared_ptr<arrow::Array>();
  return column;
}

// Rows the mask leaves out take the placeholder's single value.
ArrayResult zip_placeholder(const std::shared_ptr<arrow::Array>& scattered, std::shared_ptr<arrow::Array> placeholder,
                            const RowMask& mask, const Field& field, MaterializationBudget& budget,
                            arrow::compute::ExecContext& context) {
  std::shared_ptr<arrow::Array> cast = scattered;
  if (field.dtype().contains_dictionary()) {
    TM_ASSIGN_OR_RETURN(auto aligned,
                        align_nested_dictionaries(field, cast, placeholder, std::nullopt, std::nullopt, budget));
    cast = std::move(aligned.first);
    placeholder = std::move(aligned.second);
  }
  if (!placeholder->type()->Equals(*cast->type())) {
    auto same = placeholder->View(cast->type());
    if (!same.ok()) return from_status(same.status());
    placeholder = std::move(*same);
  }
  const std::int64_t length = cast->length();
  const auto bits = arrow::Buffer::Wrap(mask->data(), static_cast<std::int64_t>(mask->size()));
  const auto condition = std::make_shared<arrow::BooleanArray>(length, bits, nullptr, 0);
  auto scalar = placeholder->GetScalar(0);
  if (!scalar.ok()) return from_status(scalar.status());
  auto zipped = arrow::compute::IfElse(condition, cast, *scalar, &context);
  if (!zipped.ok()) return from_status(zipped.status());
  return zipped->make_array();
}

// The masked cast by gather and scatter: the exposed rows are taken out into a
// compact array, cast there, and put back at their rows, the others null (or
// the placeholder under a field that refuses nulls). Answers no array when the
// library has no take for the source's or the target's layout.
ArrayResult gathered_cast(const std::shared_ptr<arrow::Array>& source, const std::shared_ptr<arrow::DataType>& target,
                          bool safe, const RowMask& mask, const Field& field, MaterializationBudget& budget,
                          arrow::compute::ExecContext& context) {
  const std::int64_t length = source->length();
  const auto n = static_cast<std::uint64_t>(length);
  const std::uint8_t* bits = mask->data();
  const auto selected = static_cast<std::uint64_t>(arrow::internal::CountSetBits(bits, 0, length));
  if (selected == 0) {
    // Nothing to convert: the library's cast is never called.
    TM_TRY(budget::datatype_memory(budget, field.dtype(), n, true));
    if (!field.nullable()) {
      TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> placeholder, placeholder_column(field));
      if (placeholder != nullptr) {
        TM_TRY(budget::expanded_slots(budget, field.dtype(), n, true));
        auto scalar = placeholder->GetScalar(0);
        if (!scalar.ok()) return from_status(scalar.status());
        auto repeated = arrow::MakeArrayFromScalar(**scalar, length, memory_pool());
        if (!repeated.ok()) return from_status(repeated.status());
        if ((*repeated)->type()->Equals(*target)) return std::move(*repeated);
        auto same = (*repeated)->View(target);
        if (!same.ok()) return from_status(same.status());
        return std::move(*same);
      }
    }
    auto nulls = arrow_records::null_array(target, length, memory_pool());
    if (!nulls.ok()) return from_status(nulls.status());
    return std::move(*nulls);
  }
  const MaterializationBudget entry = budget;
  const DataType index_type(DataTypeTag::UInt32);
  TM_TRY(budget::expanded_slots(budget, index_type, selected, true));
  TM_TRY(budget::expanded_slots(budget, index_type, n, true));
  TM_TRY(budget::expanded_slots(budget, field.dtype(), selected, true));
  TM_TRY(budget::expanded_slots(budget, field.dtype(), n, true));
  if (!field.nullable()) {
    TM_TRY(budget::expanded_slots(budget, field.dtype(), 1, true));
    TM_TRY(budget::expanded_slots(budget, field.dtype(), n, true));
  }
  TM_ASSIGN_OR_RETURN(std::vector<std::uint32_t> rows,
                      serie::arrow::reserve_exact<std::uint32_t>(selected, "cast index"));
  bool too_far = false;
  arrow::internal::VisitSetBitRunsVoid(bits, 0, length, [&](std::int64_t position, std::int64_t run) {
    if (too_far) return;
    if (static_cast<std::uint64_t>(position + run) > std::uint64_t{1} << 32) {
      too_far = true;
      return;
    }
    for (std::int64_t row = position; row < position + run; ++row) rows.push_back(static_cast<std::uint32_t>(row));
  });
  if (too_far) return index_error("masked Arrow cast source index exceeds UInt32");
  TM_TRY(budget::masked_cast_memory(*source, rows, field.dtype(), field.nullable() ? 2 : 3, budget));
  // The scatter list: an optional 32-bit position a row, charged as 8 bytes.
  TM_TRY(serie::arrow::charge_fixed_bytes(budget, n, 8));
  if (selected > std::uint64_t{1} << 32) return index_error("masked Arrow cast target index exceeds UInt32");
  auto positions = arrow::AllocateBuffer(length * 4, memory_pool());
  if (!positions.ok()) {
    return serie::arrow::masked_allocation_error("cast scatter", AllocationFailure::AllocatorError);
  }
  auto* position = reinterpret_cast<std::uint32_t*>((*positions)->mutable_data());
  std::uint32_t seen = 0;
  for (std::int64_t row = 0; row < length; ++row) {
    // An unselected row's entry is absent: its value is never read.
    position[row] = seen;
    seen += arrow::bit_util::GetBit(bits, row);
  }
  auto present = arrow::internal::CopyBitmap(memory_pool(), bits, 0, length);
  if (!present.ok()) return from_status(present.status());
  const auto scatter = std::make_shared<arrow::UInt32Array>(length, std::move(*positions), std::move(*present),
                                                            static_cast<std::int64_t>(n - selected));
  const auto gather = std::make_shared<arrow::UInt32Array>(
      static_cast<std::int64_t>(selected),
      arrow::Buffer::Wrap(rows.data(), static_cast<std::int64_t>(rows.size())), nullptr, 0);

  auto compact = take_rows(*source, *gather, context);
  if (!compact.ok()) {
    if (compact.status().IsNotImplemented()) return std::shared_ptr<arrow::Array>();
    return from_status(compact.status());
  }
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Array> cast, cast_rows(*compact, target, safe, budget, context));
  auto scattered = take_rows(*cast, *scatter, context);
  if (!scattered.ok()) {
    if (scattered.status().IsNotImplemented()) return std::shared_ptr<arrow::Array>();
    return from_status(scattered.status());
  }
  std::shared_ptr<arrow::Array> result = std::move(*scattered);
  if (!field.nullable()) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> placeholder, placeholder_column(field));
    if (placeholder != nullptr) {
      TM_ASSIGN_OR_RETURN(result, zip_placeholder(result, std::move(placeholder), mask, field, budget, context));
    }
  }
  // The charges so far only proved the work fits; the result keeps what it holds.
  budget = entry;
  const serie::arrow::SourceRange every[] = {{0, n}};
  TM_TRY(budget::array_memory_checked(*result, field.dtype(), serie::arrow::RowSelection::ranges(every), false,
                                      budget));
  return result;
}

}  // namespace

RecordResult<std::shared_ptr<arrow::Array>> masked_cast(const std::shared_ptr<arrow::Array>& source,
                                                        const std::shared_ptr<arrow::DataType>& target,
                                                        bool safe, const RowMask& mask, const Field& field,
                                                        MaterializationBudget& budget) {
  const std::int64_t length = source->length();
  TM_TRY(check_row_mask(mask, length, "masked cast row mask shorter than the array"));
  arrow::compute::ExecContext context(memory_pool());
  if (mask) {
    const MaterializationBudget entry = budget;
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> gathered,
                        gathered_cast(source, target, safe, mask, field, budget, context));
    if (gathered != nullptr) {
      TM_TRY(charge_alignment(budget, gathered, source, field));
      return gathered;
    }
    // The library takes no rows of this layout (views, run-end arrays): the
    // rows the mask leaves out are made null in place and the whole array cast.
    budget = entry;
  } else {
    if (source->type()->Equals(*target)) return source;
    // Every row of the target is a slot the cast fills.
    TM_TRY(budget::expanded_slots(budget, field.dtype(), static_cast<std::uint64_t>(length), true));
  }
  TM_TRY(charge_output(budget, *source, field, mask));
  std::shared_ptr<arrow::Array> input = source;
  if (mask) {
    TM_ASSIGN_OR_RETURN(input, null_rows(source, mask->data(), budget, context));
  }
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Array> cast, cast_rows(input, target, safe, budget, context));
  TM_TRY(charge_alignment(budget, cast, source, field));
  return cast;
}

}  // namespace tessmar::cast
