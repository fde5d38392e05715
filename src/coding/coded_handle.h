// The coded handle: the decoded bytes of an inner handle through one content
// coding. Reads stream and decode the inner handle's bytes; an operation
// that needs the whole value (opening, any write) decodes it into memory,
// and flushing or closing encodes it again and writes it back whole. With
// the identity coding it is exactly the inner handle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "coding/coded_write.h"
#include "coding/content_coding.h"
#include "iobase/io_handle.h"

namespace tessmar::coding {

class DecodingSource;
class KeptSource;

class CodedHandle final : public iobase::IOHandle {
 public:
  /// A coded handle over `inner`, writing back at `level` (0 to 9). Its media
  /// type is the inner one without its outermost encoding when that is the
  /// coding's own. HTTP's deflate makes a zlib handle that reads raw DEFLATE
  /// too, when the stored bytes open with no zlib header; it writes zlib.
  CodedHandle(iobase::IOBase inner, ContentCoding coding, std::uint8_t level);
  ~CodedHandle() override;

  /// Gzip, zlib, Zstandard or identity: never raw DEFLATE.
  ContentCoding coding() const { return coding_; }
  /// The coding the handle was made for: deflate for a zlib handle that
  /// reads raw DEFLATE too, else `coding()`.
  ContentCoding requested_coding() const { return raw_fallback_ ? ContentCoding::Deflate : coding_; }
  /// Whether the stored bytes are read as raw DEFLATE now: a handle made for
  /// deflate whose stored bytes open with no zlib header. A failing look is
  /// answered false; the read that follows meets the failure.
  bool reads_raw_deflate() const;
  std::uint8_t level() const { return level_; }
  const iobase::IOBase& inner() const { return *inner_; }
  /// Whether reads decode the stored bytes now (a coding other than
  /// identity, and no decoded value held in memory).
  bool streams_decoded() const { return !identity() && !value_.buffer; }
  /// The decoded length the stored bytes announce when they are held in
  /// memory (a gzip length, a Zstandard content size), at most 1 GiB: a
  /// first capacity only, never trusted as the size.
  std::optional<std::uint64_t> announced_size() const;
  /// Gives the inner handle back; unpublished changes are dropped.
  iobase::IOBase take_inner() &&;
  /// Encodes the plain bytes written and not yet published and writes them
  /// to the inner handle (nothing asked of it when there are none). A
  /// failure keeps them pending, so the handle may publish again.
  Status publish();

  // The record surface: with the identity coding every operation is the
  // inner handle's own, errors included; any other coding answers for the
  // decoded bytes (a container when the inner handle is one), and its
  // writers write through this handle, never around the coding.
  Result<std::uint64_t> row_size() const override;
  Result<std::uint64_t> column_size() const override;
  Result<iobase::RecordOptions> record_options() const override;
  Result<Field> read_arrow_field(const iobase::RecordOptions& options) const override;
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override;
  Result<SerieReader> read_arrow(const iobase::RecordOptions* options) const override;
  Status write_arrow(SerieReader value, IOMode mode, const iobase::RecordOptions* options) override;
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;
  Status overwrite_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch,
                               const iobase::RecordOptions& options) override;
  Status write_container(std::shared_ptr<arrow::RecordBatchReader> reader,
                         const iobase::RecordOptions& options) override;
  Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                             const iobase::RecordOptions& options) override;
  Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                            const iobase::RecordOptions& options) override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  /// The decoded length; 0 when the stored bytes do not decode.
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  std::optional<std::string_view> memory_bytes() const override;
  std::optional<iobase::SharedBytes> shared_memory_bytes() const override;
  Result<std::string> read_bytes() const override;
  /// The decoded bytes straight into the caller's storage (the held value
  /// copied, or the stream decoded into it as it arrives).
  Status read_bytes_into(iobase::ReadTarget& out) const override;
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override;
  Result<iobase::Tail> read_tail(std::uint64_t length) const override;
  Status replace_whole(std::string_view data) override;
  /// The inner handle's hold; decoded bytes kept of the stored value, with
  /// no write of this handle's own among them, are dropped.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;
  void refresh_stored() const override;
  /// Identity hands the bytes on to the inner handle; a coding encodes them.
  Status adopt_whole(iobase::SharedBytes data) override;

  Uri uri() const override;
  std::optional<Url> url() const override;
  bool has_fs_binding() const override;
  const fs::FsBinding* fs_binding() const override;
  /// A decoding handle copies its decoded bytes, so it counts as unbound.
  const fs::FsBinding* copy_binding() const override;
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override;

  Status flush() override;
  Status open() override;
  bool opened() const override;
  Status close() override;

  /// The footer statistics of one stored Parquet file, after the leaf check
  /// of its record options: the identity coding asks the inner handle, the
  /// others are containers when the inner handle is one.
  Result<parquet::ParquetFileStatistics> read_parquet_statistics() const override;
  Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const override;
  std::optional<iobase::IOBase> parent() const override;
  /// The inner handle's child, as it is: not coded.
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  IOKind kind() const override;
  bool is_container() const override;
  bool is_atomic() const override;
  /// The inner handle's children, never coded again.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  /// The walk over the inner handle; the identity coding answers the inner glob.
  Result<iobase::ChildListing> glob(std::string_view pattern, bool include_private) const override;
  /// Rows when the decoded media type names a record encoding, or the inner
  /// handle is a table, or a folder holding a record-encoded file.
  bool is_tabular() const override;

  Status clear() override;
  Status remove(bool recursive) override;

 private:
  friend class KeptSource;
  bool identity() const { return coding_ == ContentCoding::Identity; }
  // A source of decoded bytes at `position`: the kept one when it stands at
  // or before it and nobody else holds it, else a fresh one.
  Result<std::unique_ptr<DecodingSource>> source_at(std::uint64_t position, bool& kept) const;
  // Keeps a source for the next read, unless another read holds the slot.
  // `generation` is the one the source was made in: a source made before the
  // stored bytes changed is dropped.
  void keep(std::unique_ptr<DecodingSource> source, std::uint64_t generation) const;
  // Fills the buffer from the decoded bytes at `position`.
  Result<std::size_t> streamed_read(std::uint64_t position, std::span<char> buffer) const;
  // Every decoded byte, read in windows straight into the answer.
  Result<std::string> decode_whole() const;
  // At most `length` decoded bytes from the start, decoded into the target.
  Status decode_into(iobase::ReadTarget& out, std::uint64_t length) const;
  Status materialise();
  void forget_cursor();

  std::unique_ptr<iobase::IOBase> inner_;
  MediaType media_;
  DecodedValue value_;
  ContentCoding coding_;
  bool raw_fallback_;
  std::uint8_t level_;
  // Where the last streamed read ended, so sequential reads decode once.
  // Only ever tried: its holder may be calling into Python.
  mutable std::mutex cursor_lock_;
  mutable std::unique_ptr<DecodingSource> cursor_;
  // Moves on whenever the stored or held bytes may change.
  std::uint64_t generation_ = 0;
};

}  // namespace tessmar::coding
