// A bound term answered over record batches and batch streams.
#include <arrow/array.h>
#include <arrow/compute/api.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "error/arrow_status.h"
#include "expression/arrow.h"
#include "expression/arrow_internal.h"
#include "expression/bound.h"
#include "parallel/cpu_tasks.h"

namespace tessmar {
namespace {

namespace va = expression::arrow;

bool is_literal_true(const BoundNode& node) {
  return node.kind == BoundNode::Kind::Literal && node.value.as_bool() == std::optional<bool>(true);
}

// Whether answering the node calls into a registered function: those run
// once per batch, in the caller's order, never side by side.
bool calls_user_function(const BoundNode& node) {
  if (node.kind == BoundNode::Kind::Function && node.function && node.function->is_user()) return true;
  for (const BoundNode& operand : node.operands) {
    if (calls_user_function(operand)) return true;
  }
  for (const BoundStep& step : node.steps) {
    if (step.predicate && calls_user_function(*step.predicate)) return true;
  }
  return false;
}

// Filters every batch of the wrapped reader when it is pulled.
class FilterReader final : public arrow::RecordBatchReader {
 public:
  FilterReader(Bound bound, std::shared_ptr<arrow::RecordBatchReader> source)
      : bound_(std::move(bound)), source_(std::move(source)), schema_(source_->schema()) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    std::shared_ptr<arrow::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(source_->ReadNext(&batch));
    if (batch == nullptr) {
      *out = nullptr;
      return arrow::Status::OK();
    }
    RecordResult<std::shared_ptr<arrow::RecordBatch>> kept = bound_.filter_batch(batch);
    if (!kept.ok()) return record_error_status(ArrowRecordError::from_core(kept.error().into_error()));
    *out = std::move(kept).value();
    return arrow::Status::OK();
  }

  arrow::Status Close() override { return source_->Close(); }

 private:
  Bound bound_;
  std::shared_ptr<arrow::RecordBatchReader> source_;
  std::shared_ptr<arrow::Schema> schema_;
};

}  // namespace

RecordResult<std::shared_ptr<arrow::Array>> Bound::evaluate_batch(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  const va::BatchContext context = va::BatchContext::make(schema_, batch);
  TM_ASSIGN_OR_RETURN(va::ColumnValue answer, va::evaluate_node(root_, context));
  return va::expand_answer(answer, batch->num_rows());
}

RecordResult<std::shared_ptr<arrow::BooleanArray>> Bound::filter_mask(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  if (!is_predicate()) return va::incompatible("expected a boolean term to filter with, got " + field().dtype().display());
  if (auto joined = mask_side_by_side(batch)) return std::move(*joined);
  return mask_of(batch);
}

// A large batch's mask answered over row slices side by side, each slice's
// bits copied to its place: every row's answer reads that row alone, so the
// bits are the whole batch's. None where the batch is answered whole, and
// when a slice fails (the whole answer then words the failure as always).
std::optional<std::shared_ptr<arrow::BooleanArray>> Bound::mask_side_by_side(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  const std::int64_t n = batch->num_rows();
  const std::vector<va::RowSlice> slices = va::side_by_side_slices(n);
  if (slices.empty() || !reads_rows() || calls_user_function(root_)) return std::nullopt;
  auto bits = arrow::AllocateEmptyBitmap(n, memory_pool());
  if (!bits.ok()) return std::nullopt;
  std::uint8_t* out = (*bits)->mutable_data();
  std::vector<char> failed(slices.size(), 0);
  parallel::run_cpu_tasks(slices.size(), [&](std::size_t i) {
    const va::RowSlice& slice = slices[i];
    RecordResult<std::shared_ptr<arrow::BooleanArray>> part = mask_of(batch->Slice(slice.begin, slice.length));
    if (!part.ok() || (*part)->length() != slice.length) {
      failed[i] = 1;
      return;
    }
    // Slices start on whole bytes and end on them (the last aside), so no
    // two write one byte.
    arrow::internal::CopyBitmap((*part)->values()->data(), (*part)->offset(), slice.length, out, slice.begin);
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
  return std::make_shared<arrow::BooleanArray>(n, std::move(*bits), nullptr, 0);
}

RecordResult<std::shared_ptr<arrow::BooleanArray>> Bound::mask_of(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> answer, evaluate_batch(batch));
  const std::int64_t n = answer->length();
  if (answer->type_id() == arrow::Type::NA) {
    auto none = arrow::AllocateEmptyBitmap(n, memory_pool());
    if (!none.ok()) return va::arrow_failure(none.status());
    return std::make_shared<arrow::BooleanArray>(n, std::move(*none), nullptr, 0);
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> boolean, va::require_boolean_operand(answer));
  if (boolean->null_bitmap_data() == nullptr) return boolean;
  // A mask carries no validity bitmap, not even one without nulls.
  if (boolean->null_count() == 0) {
    return std::make_shared<arrow::BooleanArray>(n, boolean->values(), nullptr, 0, boolean->offset());
  }
  // Unknown is not selected: the value bits where present.
  auto selected = arrow::internal::BitmapAnd(memory_pool(), boolean->values()->data(), boolean->offset(),
                                             boolean->null_bitmap_data(), boolean->offset(), n, 0);
  if (!selected.ok()) return va::arrow_failure(selected.status());
  return std::make_shared<arrow::BooleanArray>(n, std::move(*selected), nullptr, 0);
}

RecordResult<std::shared_ptr<arrow::RecordBatch>> Bound::filter_batch(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  if (is_literal_true(root_)) return batch;
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> mask, filter_mask(batch));
  if (mask->true_count() == batch->num_rows()) return batch;
  return va::filter_rows(batch, mask);
}

std::shared_ptr<arrow::RecordBatchReader> Bound::filter_reader(Bound bound,
                                                               std::shared_ptr<arrow::RecordBatchReader> reader) {
  if (is_literal_true(bound.root())) return reader;
  return std::make_shared<FilterReader>(std::move(bound), std::move(reader));
}

}  // namespace tessmar
