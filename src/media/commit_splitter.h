// Cutting an incoming record stream into the commit groups of a write: each
// group holds exactly `commit_row_size` rows (the last may hold fewer) and is
// written before the next one is pulled, so a failure later in the stream
// leaves the earlier groups committed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar::iobase {
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::media {

/// Hands out the commit groups of one source, one reader per group. Batches
/// are never copied: a batch that fits a group is moved in whole, one that
/// crosses a group boundary is cut into zero-copy slices. Owned by the one
/// write that drives it; takes no lock.
class CommitSplitter {
 public:
  /// A splitter over `source` cutting groups of `commit_row_size` rows; none
  /// makes the whole source the one group. A size of 0 is refused at
  /// "$.commit_row_size" and the source is released unread.
  [[nodiscard]] static Result<CommitSplitter> create(std::optional<std::uint64_t> commit_row_size,
                                                     std::shared_ptr<arrow::RecordBatchReader> source);
  /// The same with the `commit_row_size` of the write's options.
  [[nodiscard]] static Result<CommitSplitter> create(const iobase::RecordOptions& options,
                                                     std::shared_ptr<arrow::RecordBatchReader> source);

  CommitSplitter(CommitSplitter&&) noexcept;
  CommitSplitter& operator=(CommitSplitter&&) noexcept;
  ~CommitSplitter();

  /// The next group, or null at the end. A group of the cut road answers the
  /// source's declared schema; without a size the group is the source itself,
  /// handed out unpulled. An error of the source discards the unfinished group
  /// and is answered once; after an error or the end only the end follows.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatchReader>> next();

 private:
  CommitSplitter() = default;
  /// Places rows of the carry into the group being filled; the full group's
  /// reader when that completes it, else null.
  std::shared_ptr<arrow::RecordBatchReader> fill_group();
  /// The rows collected so far as a group, or null when there are none.
  std::shared_ptr<arrow::RecordBatchReader> flush_group();

  std::optional<std::uint64_t> commit_row_size_;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches_;
  std::shared_ptr<arrow::RecordBatch> carry_;
  std::int64_t carry_offset_ = 0;
  std::uint64_t filled_ = 0;
  std::shared_ptr<arrow::Schema> schema_;
  std::shared_ptr<arrow::RecordBatchReader> source_;
  bool finished_ = false;
};

}  // namespace tessmar::media
