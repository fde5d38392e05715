/*
 * Regroups a stream of record batches into readers of a fixed row count. next() first lets
 * fill_group() use up the carried batch, pulls another when the group is still short, and ends
 * with flush_group(). Between calls filled_ is the row total of batches_ and stays below the
 * commit size.
 */
#include "media/commit_splitter.h"

#include <algorithm>
#include <utility>

#include <arrow/record_batch.h>

#include "error/arrow_record_error.h"
#include "iobase/record_options.h"

namespace tessmar::media {
namespace {

Error zero_commit_row_size() {
  return Error(err::InvalidRecord{"$.commit_row_size", "expected commit_row_size to be a non-zero row count, got 0"});
}

// A group reader answers the declared schema, not one taken from its batches,
// so a group of slices looks to the writer exactly like the source.
std::shared_ptr<arrow::RecordBatchReader> group_reader(std::vector<std::shared_ptr<arrow::RecordBatch>> batches,
                                                       std::shared_ptr<arrow::Schema> schema) {
  return *arrow::RecordBatchReader::Make(std::move(batches), std::move(schema));
}

}  // namespace

CommitSplitter::CommitSplitter(CommitSplitter&&) noexcept = default;
CommitSplitter& CommitSplitter::operator=(CommitSplitter&&) noexcept = default;
CommitSplitter::~CommitSplitter() = default;

Result<CommitSplitter> CommitSplitter::create(std::optional<std::uint64_t> commit_row_size,
                                              std::shared_ptr<arrow::RecordBatchReader> source) {
  std::shared_ptr<arrow::Schema> schema = source->schema();
  // An unset size does not compare equal to 0, so it passes.
  if (commit_row_size == std::uint64_t{0}) return zero_commit_row_size();
  CommitSplitter splitter;
  splitter.commit_row_size_ = commit_row_size;
  splitter.schema_ = std::move(schema);
  splitter.source_ = std::move(source);
  return splitter;
}

Result<CommitSplitter> CommitSplitter::create(const iobase::RecordOptions& options,
                                              std::shared_ptr<arrow::RecordBatchReader> source) {
  return create(options.commit_row_size, std::move(source));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> CommitSplitter::next() {
  if (finished_) return std::shared_ptr<arrow::RecordBatchReader>();
  if (!commit_row_size_) {
    finished_ = true;
    return std::exchange(source_, nullptr);
  }
  while (true) {
    // Leftover rows go first: with size 3, one batch of 7 rows yields two groups before the source
    // is pulled again.
    if (std::shared_ptr<arrow::RecordBatchReader> group = fill_group()) return group;
    std::shared_ptr<arrow::RecordBatch> batch;
    const arrow::Status pulled = source_->ReadNext(&batch);
    if (!pulled.ok()) {
      finished_ = true;
      filled_ = 0;
      batches_.clear();
      carry_.reset();
      return ArrowRecordError::from_arrow_error(pulled).into_error();
    }
    if (batch == nullptr) {
      finished_ = true;
      return flush_group();
    }
    // Skipped so that no group contains an empty batch.
    if (batch->num_rows() == 0) continue;
    carry_ = std::move(batch);
    carry_offset_ = 0;
  }
}

std::shared_ptr<arrow::RecordBatchReader> CommitSplitter::fill_group() {
  // Emptied here and put back below only if rows are left over.
  std::shared_ptr<arrow::RecordBatch> carry = std::move(carry_);
  if (carry == nullptr) return nullptr;
  const std::int64_t rows = carry->num_rows();
  const auto remaining = static_cast<std::uint64_t>(std::max<std::int64_t>(rows - carry_offset_, 0));
  if (remaining == 0) return nullptr;
  // Cannot wrap or be 0, since filled_ is reset as soon as it reaches the size.
  const std::uint64_t space = *commit_row_size_ - filled_;
  const std::uint64_t take = std::min(remaining, space);
  if (carry_offset_ == 0 && take == static_cast<std::uint64_t>(rows)) {
    batches_.push_back(std::move(carry));
  } else {
    batches_.push_back(carry->Slice(carry_offset_, static_cast<std::int64_t>(take)));
    // With size 3 and 2 rows filled, a batch of 2 has space 1: one row is sliced off, the group
    // completes, and the batch is carried on at offset 1. The next call slices its last row and
    // keeps no carry.
    if (space < remaining) {
      carry_ = std::move(carry);
      carry_offset_ += static_cast<std::int64_t>(take);
    }
  }
  filled_ += take;
  if (filled_ != *commit_row_size_) return nullptr;
  filled_ = 0;
  return group_reader(std::exchange(batches_, {}), schema_);
}

std::shared_ptr<arrow::RecordBatchReader> CommitSplitter::flush_group() {
  // When the rows divide evenly, such as 6 by 3, no empty last group follows.
  if (filled_ == 0) return nullptr;
  filled_ = 0;
  return group_reader(std::exchange(batches_, {}), schema_);
}

}  // namespace tessmar::media
