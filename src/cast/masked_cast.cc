#include "cast/masked_cast.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "arrow/pool.h"
#include "budget/cast_output.h"
#include "budget/dictionary_alignment.h"
#include "datatype/datatype.h"
#include "error/arrow_status.h"
#include "field/field.h"

namespace tessmar::cast {

namespace {

using ArrayResult = RecordResult<std::shared_ptr<arrow::Array>>;

ArrowRecordError from_status(const arrow::Status& status) { return rec::Arrow{arrow_status_text(status)}; }

// Whether a dictionary sits anywhere in the data type.
bool holds_dictionary(const DataType& dtype) {
  switch (dtype.tag()) {
    case DataTypeTag::Dictionary: return true;
    case DataTypeTag::Serie:
    case DataTypeTag::SerieView:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::LargeSerieView: return holds_dictionary(dtype.item().dtype());
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: return holds_dictionary(dtype.entries().dtype());
    case DataTypeTag::RunEndEncoded: return holds_dictionary(dtype.run_end().values.dtype());
    case DataTypeTag::Struct:
      for (const Field& child : dtype.children()) {
        if (holds_dictionary(child.dtype())) return true;
      }
      return false;
    case DataTypeTag::Union:
      for (const UnionMember& member : dtype.members()) {
        if (holds_dictionary(member.field.dtype())) return true;
      }
      return false;
    default: return false;
  }
}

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
  if (!holds_dictionary(field.dtype()) || !result->type()->Equals(*source->type())) return {};
  return budget::dictionary_alignment_memory(result, source, field.dtype(), budget);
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
    return arrow::MakeArray(std::move(masked));
  }
  TM_TRY(budget::charge_buffer(budget, static_cast<std::uint64_t>(length), 8));
  TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
  auto indices = arrow::AllocateBuffer(length * 8, memory_pool());
  if (!indices.ok()) return from_status(indices.status());
  auto* index = reinterpret_cast<std::int64_t*>((*indices)->mutable_data());
  for (std::int64_t row = 0; row < length; ++row) index[row] = row;
  auto validity = arrow::internal::CopyBitmap(memory_pool(), keep, 0, length);
  if (!validity.ok()) return from_status(validity.status());
  std::shared_ptr<arrow::Buffer> index_buffer = std::move(*indices);
  auto positions = std::make_shared<arrow::Int64Array>(length, std::move(index_buffer), std::move(*validity),
                                                       arrow::kUnknownNullCount);
  auto gathered = arrow::compute::Take(*source, *positions, arrow::compute::TakeOptions::Defaults(), &context);
  if (!gathered.ok()) return from_status(gathered.status());
  return std::move(*gathered);
}

// Collects the rows of `source[offset, offset + length)` that fail the cast
// on their own, halving failing slices: about 2k·log2(n) casts for k bad rows.
// Only `Invalid` (a value the cast refuses) splits; any other refusal is the
// answer. The depth is at most 63 halvings.
arrow::Status failing_rows(const arrow::Array& source, std::int64_t offset, std::int64_t length,
                           const std::shared_ptr<arrow::DataType>& target,
                           const arrow::compute::CastOptions& options, arrow::compute::ExecContext& context,
                           std::vector<std::int64_t>& rows) {
  if (length == 0) return arrow::Status::OK();
  const std::shared_ptr<arrow::Array> slice = source.Slice(offset, length);
  if (slice->null_count() == length) return arrow::Status::OK();
  auto cast = arrow::compute::Cast(*slice, target, options, &context);
  if (cast.ok()) return arrow::Status::OK();
  if (!cast.status().IsInvalid()) return cast.status();
  if (length == 1) {
    rows.push_back(offset);
    return arrow::Status::OK();
  }
  const std::int64_t half = length / 2;
  ARROW_RETURN_NOT_OK(failing_rows(source, offset, half, target, options, context, rows));
  return failing_rows(source, offset + half, length - half, target, options, context, rows);
}

}  // namespace

RecordResult<std::shared_ptr<arrow::Array>> masked_cast(const std::shared_ptr<arrow::Array>& source,
                                                        const std::shared_ptr<arrow::DataType>& target,
                                                        bool safe, const RowMask& mask, const Field& field,
                                                        MaterializationBudget& budget) {
  const std::int64_t length = source->length();
  if (mask && static_cast<std::uint64_t>(mask->size()) * 8 < static_cast<std::uint64_t>(length)) {
    return ArrowRecordError(rec::Internal{"masked cast row mask shorter than the array"});
  }
  TM_TRY(charge_output(budget, *source, field, mask));
  arrow::compute::ExecContext context(memory_pool());
  std::shared_ptr<arrow::Array> input = source;
  if (mask) {
    TM_ASSIGN_OR_RETURN(input, null_rows(source, mask->data(), budget, context));
  }
  // The library's safe cast refuses what it cannot convert exactly; under our
  // `safe` those rows become null instead, so the refusal is only the answer
  // when `safe` is off.
  const arrow::compute::CastOptions options = arrow::compute::CastOptions::Safe(target);
  auto cast = arrow::compute::Cast(*input, target, options, &context);
  if (cast.ok()) {
    TM_TRY(charge_alignment(budget, *cast, source, field));
    return std::move(*cast);
  }
  if (!safe || !cast.status().IsInvalid()) return from_status(cast.status());
  std::vector<std::int64_t> rows;
  if (auto status = failing_rows(*input, 0, length, target, options, context, rows); !status.ok()) {
    return from_status(status);
  }
  // No single row fails: the refusal concerns the array as a whole (such as
  // offsets that overflow the target), and nulling rows cannot mend it.
  if (rows.empty()) return from_status(cast.status());
  TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(length)));
  auto keep = arrow::AllocateBitmap(length, memory_pool());
  if (!keep.ok()) return from_status(keep.status());
  std::uint8_t* bits = (*keep)->mutable_data();
  arrow::bit_util::SetBitsTo(bits, 0, length, true);
  for (const std::int64_t row : rows) arrow::bit_util::ClearBit(bits, row);
  TM_ASSIGN_OR_RETURN(input, null_rows(input, bits, budget, context));
  auto retried = arrow::compute::Cast(*input, target, options, &context);
  if (!retried.ok()) return from_status(retried.status());
  TM_TRY(charge_alignment(budget, *retried, source, field));
  return std::move(*retried);
}

}  // namespace tessmar::cast
