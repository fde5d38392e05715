#include "expression/plan.h"

#include <arrow/record_batch.h>

#include <algorithm>

namespace tessmar::expression {
namespace {

class OffsetLimitReader final : public arrow::RecordBatchReader {
 public:
  OffsetLimitReader(std::shared_ptr<arrow::RecordBatchReader> reader, std::uint64_t offset,
                    std::optional<std::uint64_t> limit)
      : skip_(offset), left_(limit), reader_(std::move(reader)), schema_(reader_->schema()) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    out->reset();
    while (left_ != std::uint64_t{0}) {
      std::shared_ptr<arrow::RecordBatch> batch;
      ARROW_RETURN_NOT_OK(reader_->ReadNext(&batch));
      if (batch == nullptr) return arrow::Status::OK();
      const auto rows = static_cast<std::uint64_t>(batch->num_rows());
      if (skip_ > 0 && rows <= skip_) {
        skip_ -= rows;
        continue;
      }
      std::uint64_t take = rows - skip_;
      if (left_) take = std::min(take, *left_);
      if (skip_ > 0 || take < rows) {
        batch = batch->Slice(static_cast<std::int64_t>(skip_), static_cast<std::int64_t>(take));
      }
      skip_ = 0;
      if (left_) *left_ -= take;
      *out = std::move(batch);
      return arrow::Status::OK();
    }
    return arrow::Status::OK();
  }

  arrow::Status Close() override { return reader_->Close(); }

 private:
  std::uint64_t skip_;
  std::optional<std::uint64_t> left_;
  std::shared_ptr<arrow::RecordBatchReader> reader_;
  std::shared_ptr<arrow::Schema> schema_;
};

}  // namespace

std::shared_ptr<arrow::RecordBatchReader> Plan::offset_limit_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                                                    std::uint64_t offset,
                                                                    std::optional<std::uint64_t> limit) {
  return std::make_shared<OffsetLimitReader>(std::move(reader), offset, limit);
}

}  // namespace tessmar::expression
