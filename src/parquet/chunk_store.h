// The bytes a Parquet read may touch, fetched before the reader is built:
// the whole file, or the merged ranges of the column chunks it will decode.
// The reader never reaches back to the handle.
#pragma once

#include <arrow/io/interfaces.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "error/record_result.h"

namespace arrow {
class Buffer;
}  // namespace arrow

namespace parquet {
class FileMetaData;
}  // namespace parquet

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::parquet {

/// A span of file offsets, `end` exclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// Ranges closer than this are fetched together.
inline constexpr std::uint64_t kCoalescingGap = 1 << 20;

/// 0 to `count` - 1 (none for a count below 1): every row group or column.
std::vector<int> indices_below(int count);

/// The byte range the Parquet reader reads for each needed column chunk:
/// the row groups `row_groups` names (every one when none) and the leaf
/// columns `leaves` names (every one when none), within `file_length`.
/// A chunk starts at its dictionary page only when that is a real one
/// (0 < offset < data page offset); chunks of writers that under-reported
/// the dictionary header are padded as the reader pads them.
std::vector<ByteRange> column_chunk_ranges(const ::parquet::FileMetaData& footer,
                                           const std::optional<std::vector<int>>& row_groups,
                                           const std::optional<std::vector<int>>& leaves, std::uint64_t file_length);
/// Merged ranges are kept to this span where they do not overlap: a row
/// group starts decoding once its ranges are in, and buffers of this size
/// come back from the allocator rather than as fresh pages.
inline constexpr std::uint64_t kFetchSpan = std::uint64_t{8} << 20;

/// The ranges sorted and merged where one starts at most `gap` bytes after
/// the end of the one before and the merged range spans at most `span`
/// bytes (overlapping ranges merge whatever their span).
std::vector<ByteRange> coalesce(std::vector<ByteRange> ranges, std::uint64_t gap = kCoalescingGap,
                                std::uint64_t span = kFetchSpan);

/// The chunk store: ascending, disjoint chunks of the file, read by position
/// as slices of the chunk buffers (never copied). A read that no chunk
/// holds fails with the reader's end-of-input error naming it.
class FetchedRanges final : public arrow::io::RandomAccessFile {
 public:
  using Chunk = std::pair<std::uint64_t, std::shared_ptr<arrow::Buffer>>;
  FetchedRanges(std::vector<Chunk> chunks, std::uint64_t file_length, bool whole)
      : chunks_(std::move(chunks)), file_length_(file_length), whole_(whole) {}
  /// One chunk at 0 holding the whole file.
  static std::shared_ptr<FetchedRanges> whole_file(std::shared_ptr<arrow::Buffer> bytes);
  /// Each range read from the handle, one ranged read apiece.
  static Result<std::shared_ptr<FetchedRanges>> fetch(const iobase::IOHandle& handle,
                                                      const std::vector<ByteRange>& ranges,
                                                      std::uint64_t file_length);
  /// A store of `ranges` (ascending, disjoint) read later, one `fill` each;
  /// until then a read of a range fails as one no chunk holds.
  static std::shared_ptr<FetchedRanges> pending(const std::vector<ByteRange>& ranges, std::uint64_t file_length);
  /// Reads range `index` of a pending store from the handle. Called on one
  /// thread while others read ranges filled before; a filled range never
  /// changes.
  Status fill(const iobase::IOHandle& handle, std::size_t index);

  /// `length` bytes at `offset`, a slice of the chunk holding them.
  arrow::Result<std::shared_ptr<arrow::Buffer>> bytes(std::uint64_t offset, std::uint64_t length) const;
  bool whole() const { return whole_; }
  std::size_t chunk_count() const { return chunks_.size(); }

  arrow::Status Close() override;
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Seek(int64_t position) override;
  arrow::Result<int64_t> GetSize() override { return static_cast<int64_t>(file_length_); }
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Result<int64_t> ReadAt(int64_t position, int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(int64_t position, int64_t nbytes) override;

 private:
  std::vector<Chunk> chunks_;
  std::vector<std::uint64_t> ends_;
  mutable std::mutex filling_;
  std::uint64_t file_length_;
  bool whole_;
  int64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace tessmar::parquet
