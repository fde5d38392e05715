#include "media/merge/gather.h"

#include <arrow/array.h>
#include <arrow/array/concatenate.h>
#include <arrow/buffer.h>
#include <arrow/builder.h>
#include <arrow/compute/api_vector.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <cstring>
#include <vector>

#include "arrow/root_schema.h"
#include "budget/budget.h"
#include "cast/dictionary_unify.h"
#include "error/arrow_record_error.h"
#include "field/field.h"
#include "media/merge/spill.h"
#include "serie/arrow/conversion.h"
#include "serie/arrow/selection.h"

namespace tessmar::media::merge {
namespace {

template <class Builder, class T>
Result<std::shared_ptr<arrow::Array>> index_array(std::span<const T> indices) {
  Builder builder;
  // No rows: nothing appended (an empty span may hold no pointer to copy from).
  arrow::Status built = indices.empty() ? arrow::Status::OK()
                                        : builder.AppendValues(indices.data(), static_cast<std::int64_t>(indices.size()));
  std::shared_ptr<arrow::Array> out;
  if (built.ok()) built = builder.Finish(&out);
  if (!built.ok()) return status_error(built);
  return out;
}

// The rows by runs of consecutive indices, through the gather of serie data,
// which keeps views and nested run-end children whole. One step's budget.
template <class T>
Result<std::shared_ptr<arrow::Array>> gather_by_runs(const std::shared_ptr<arrow::Array>& column,
                                                     std::span<const T> rows) {
  std::vector<serie::arrow::SourceRange> ranges;
  for (const T row : rows) {
    const auto at = static_cast<std::uint64_t>(row);
    if (!ranges.empty() && ranges.back().end == at) {
      ++ranges.back().end;
    } else {
      ranges.push_back({at, at + 1});
    }
  }
  Result<Field> field = arrow_records::field_from_arrow(*arrow::field("column", column->type()));
  if (!field.ok()) return field.error();
  MaterializationBudget budget;
  RecordResult<std::shared_ptr<arrow::ArrayData>> gathered =
      serie::arrow::gather_runs(column->data(), field->dtype(), ranges, budget);
  if (!gathered.ok()) return gathered.error().into_error();
  return arrow::MakeArray(std::move(gathered).value());
}

// Arrow's take, else the gather by runs where take has no kernel for the layout.
template <class Builder, class T>
Result<std::shared_ptr<arrow::Array>> take_rows(const std::shared_ptr<arrow::Array>& column, std::span<const T> rows) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> indices, (index_array<Builder, T>(rows)));
  arrow::Result<std::shared_ptr<arrow::Array>> taken = arrow::compute::Take(*column, *indices);
  if (taken.ok()) return std::move(taken).ValueUnsafe();
  if (!taken.status().IsNotImplemented()) return status_error(taken.status());
  return gather_by_runs(column, rows);
}

// Plain fixed-width values (no bits, no dictionary indices, no extension):
// copied bytes stay meaningful across the two arrays.
bool patchable(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::NA:
    case arrow::Type::BOOL:
    case arrow::Type::DICTIONARY:
    case arrow::Type::EXTENSION: return false;
    default: return arrow::is_fixed_width(type.id()) && type.num_fields() == 0;
  }
}

// Whether the values and validity buffers hold every row the array shows:
// bytes are copied straight from them, with no kernel to check them first.
bool buffers_cover(const arrow::ArrayData& data) {
  if (data.buffers.size() != 2 || data.buffers[1] == nullptr) return false;
  const std::int64_t width = static_cast<const arrow::FixedWidthType&>(*data.type).byte_width();
  const std::int64_t rows = data.offset + data.length;
  if (data.buffers[1]->size() < rows * width) return false;
  return data.buffers[0] == nullptr || data.buffers[0]->size() * 8 >= rows;
}

Result<std::shared_ptr<arrow::Array>> patch_fixed_width(const arrow::ArrayData& held, const arrow::ArrayData& incoming,
                                                        std::span<const RowReplacement> replaced) {
  const std::int64_t width = static_cast<const arrow::FixedWidthType&>(*held.type).byte_width();
  const std::int64_t length = held.length;
  auto values = arrow::AllocateBuffer(length * width);
  if (!values.ok()) return status_error(values.status());
  std::uint8_t* out = (*values)->mutable_data();
  const std::uint8_t* source = held.buffers[1]->data() + held.offset * width;
  const std::uint8_t* taken = incoming.buffers[1]->data() + incoming.offset * width;
  std::memcpy(out, source, static_cast<std::size_t>(length * width));
  for (const auto& [row, from] : replaced) {
    std::memcpy(out + row * width, taken + static_cast<std::int64_t>(from) * width, static_cast<std::size_t>(width));
  }
  std::shared_ptr<arrow::Buffer> validity;
  const bool held_nulls = held.buffers[0] != nullptr && held.MayHaveNulls();
  const bool incoming_nulls = incoming.buffers[0] != nullptr && incoming.MayHaveNulls();
  if (held_nulls || incoming_nulls) {
    auto bitmap = arrow::AllocateBitmap(length);
    if (!bitmap.ok()) return status_error(bitmap.status());
    std::uint8_t* bits = (*bitmap)->mutable_data();
    if (held_nulls) {
      arrow::internal::CopyBitmap(held.buffers[0]->data(), held.offset, length, bits, 0);
    } else {
      arrow::bit_util::SetBitsTo(bits, 0, length, true);
    }
    const std::uint8_t* incoming_bits = incoming_nulls ? incoming.buffers[0]->data() : nullptr;
    for (const auto& [row, from] : replaced) {
      const bool valid =
          incoming_bits == nullptr || arrow::bit_util::GetBit(incoming_bits, incoming.offset + static_cast<std::int64_t>(from));
      arrow::bit_util::SetBitTo(bits, row, valid);
    }
    validity = std::move(bitmap).ValueUnsafe();
  }
  const std::int64_t null_count = validity == nullptr ? 0 : arrow::kUnknownNullCount;
  return arrow::MakeArray(
      arrow::ArrayData::Make(held.type, length, {std::move(validity), std::move(values).ValueUnsafe()}, null_count));
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> pick_rows(const std::shared_ptr<arrow::Array>& column,
                                                std::span<const std::uint32_t> rows) {
  // One run of consecutive rows (how spilled new rows mostly come back) is a
  // slice sharing the column's buffers.
  bool consecutive = !rows.empty() && static_cast<std::int64_t>(rows.back()) < column->length();
  for (std::size_t k = 1; consecutive && k < rows.size(); ++k) consecutive = rows[k] == rows[k - 1] + 1;
  if (consecutive) return column->Slice(rows.front(), static_cast<std::int64_t>(rows.size()));
  return take_rows<arrow::UInt32Builder>(column, rows);
}

Result<std::shared_ptr<arrow::Array>> replace_rows(const std::shared_ptr<arrow::Array>& held,
                                                   const std::shared_ptr<arrow::Array>& incoming,
                                                   std::span<const RowReplacement> replaced) {
  const arrow::ArrayData& h = *held->data();
  const arrow::ArrayData& in = *incoming->data();
  if (patchable(*h.type) && h.type->Equals(*in.type) && buffers_cover(h) && buffers_cover(in)) {
    return patch_fixed_width(h, in, replaced);
  }
  // Other layouts: the incoming rows a held batch takes are picked first, so
  // the cost follows the batch and its replacements, never the whole chunk.
  std::vector<std::uint32_t> picks;
  std::vector<std::uint64_t> rows(static_cast<std::size_t>(h.length));
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
  const auto length = static_cast<std::uint64_t>(h.length);
  for (const auto& [row, from] : replaced) {
    std::uint64_t& slot = rows[row];
    if (slot >= length) {
      picks[slot - length] = from;  // a later row of the key wins
    } else {
      slot = length + picks.size();
      picks.push_back(from);
    }
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> picked, pick_rows(incoming, picks));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> both, join_two(held, picked));
  // Held offsets plus incoming positions can pass u32.
  return take_rows<arrow::UInt64Builder>(both, std::span<const std::uint64_t>(rows));
}

Result<std::shared_ptr<arrow::Array>> join_two(const std::shared_ptr<arrow::Array>& first,
                                               const std::shared_ptr<arrow::Array>& second) {
  auto both = arrow::Concatenate({first, second});
  if (!both.ok() && both.status().IsInvalid()) {
    // The library unifies no dictionary holding a null value (a cast into a
    // dictionary makes null the values no row names): the two sides are
    // brought onto one vocabulary of the values their rows hold first.
    TM_ASSIGN_OR_RETURN(const Field guide, Field::from_arrow_field(arrow::field("c", first->type()), 0));
    if (!guide.dtype().contains_dictionary()) return status_error(both.status());
    MaterializationBudget budget;
    RecordResult<cast::AlignedPair> aligned =
        cast::align_nested_dictionaries(guide, first, second, cast::ExposureMask(), cast::ExposureMask(), budget);
    if (!aligned.ok()) return aligned.error().into_error();
    both = arrow::Concatenate({aligned->first, aligned->second});
  }
  if (!both.ok()) return status_error(both.status());
  return std::move(*both);
}

Result<std::shared_ptr<arrow::RecordBatch>> join_batches(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  auto joined = arrow::ConcatenateRecordBatches(batches);
  if (joined.ok() || !joined.status().IsInvalid() || batches.empty()) {
    if (!joined.ok()) return status_error(joined.status());
    return std::move(*joined);
  }
  // Column by column, each joined batch after batch as two are.
  const std::shared_ptr<arrow::Schema>& schema = batches.front()->schema();
  std::int64_t rows = 0;
  for (const auto& batch : batches) rows += batch->num_rows();
  arrow::ArrayVector columns;
  columns.reserve(static_cast<std::size_t>(schema->num_fields()));
  for (int c = 0; c < schema->num_fields(); ++c) {
    arrow::ArrayVector parts;
    parts.reserve(batches.size());
    for (const auto& batch : batches) parts.push_back(batch->column(c));
    auto column = arrow::Concatenate(parts);
    if (column.ok()) {
      columns.push_back(std::move(*column));
      continue;
    }
    std::shared_ptr<arrow::Array> acc = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
      TM_ASSIGN_OR_RETURN(acc, join_two(acc, parts[i]));
    }
    columns.push_back(std::move(acc));
  }
  return arrow::RecordBatch::Make(schema, rows, std::move(columns));
}

}  // namespace tessmar::media::merge
