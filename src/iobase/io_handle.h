// The storage-handle interface every stored or in-memory resource is reached
// through. Each kind implements the base operations; the derived ones
// (exact reads, whole reads and writes, appends, predicates, digests, the
// write-mode dispatch) are written once here over the base operations of the
// same handle. Operations that change the resource take the handle mutably;
// all others read it shared, and a kind that updates something it holds
// under shared access guards that itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/util/type_fwd.h>

#include "coding/content_coding.h"
#include "digest/digest.h"
#include "error/error.h"
#include "iobase/byte_stream.h"
#include "iobase/hierarchy/listing.h"
#include "iobase/record_options.h"
#include "iobase/stream.h"
#include "iokind/iokind.h"
#include "iomode/iomode.h"
#include "media_type/media_type.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {
class Field;
class Scalar;
class SerieReader;
class Uri;
class Url;
}  // namespace tessmar

namespace tessmar::parquet {
struct ParquetFileStatistics;
struct ParquetGeospatialStatistics;
}  // namespace tessmar::parquet

namespace tessmar::fs {
struct FsBinding;
}  // namespace tessmar::fs

namespace tessmar::iobase {

class IOBase;
class ReadTarget;

/// The file-system name of handles bound to no file system.
inline constexpr const char* kUnboundFilesystem = "memory";

/// Bytes in memory and what keeps them alive and unchanged (none when empty).
struct SharedBytes {
  std::string_view bytes;
  std::shared_ptr<const void> owner;

  /// The string's bytes, moved into an owner of their own (no copy).
  static SharedBytes adopt(std::string bytes);
};

/// The checks a write mode makes before a record write: merge needs key
/// columns and every other mode refuses them (at "$.merge_by"); readonly
/// and random are refused at "$.mode" naming `operation`.
Status check_write_mode(IOMode mode, const RecordOptions& options, std::string_view operation);

/// An error that must travel where an input-output error is expected: kept
/// whole, so its kind and text reach the boundary unchanged.
inline Error into_io_error(IoKind /*kind*/, Error error) { return error; }

/// A Hive partition pair of a location path: key and value.
using PartitionPair = std::pair<std::string, std::string>;

/// A whole new content written front to back beside the stored value, which
/// it replaces only at `commit`. Until then reads through the handle see the
/// stored value; a writer dropped uncommitted removes what it staged and
/// leaves the stored value as it was. The handle must outlive it.
class StagedReplacement : public ByteWriter {
 public:
  /// Hands every byte written to storage and moves them over the stored
  /// value; once. A failure leaves the stored value as it was.
  virtual Status commit() = 0;
};

/// What keeps the other record commits into one stored value out while a
/// commit reads its rows back and replaces them: they wait until it is
/// dropped, through any handle, in this process or another.
class CommitHold {
 public:
  virtual ~CommitHold() = default;
};

/// The end of a resource: its whole size and its last bytes.
struct Tail {
  std::uint64_t size = 0;
  std::string bytes;
};

/// The storage-handle interface.
class IOHandle {
 public:
  virtual ~IOHandle();

  // --- record surface -------------------------------------------------
  // The first twenty operations, in their fixed order: forwarding kinds rely
  // on it. The generic ones (the writes by mode, the one-batch writes,
  // `write_arrow`, `read_arrow`) are written once here over the kind's
  // media type and its own reader and writer operations; the rest refuse
  // with `Unsupported` until the kind offers them. A reader or batch handed
  // in is released on every path.

  /// The handle that answers for this value: a kind answers itself, a
  /// selector the value it holds, one level down.
  virtual const IOHandle& handle() const { return *this; }
  virtual IOHandle& handle_mut() { return *this; }
  /// The logical rows of the stored value.
  virtual Result<std::uint64_t> row_size() const;
  /// The children of the stored root field.
  virtual Result<std::uint64_t> column_size() const;
  /// The record settings of the encoding the media type names.
  virtual Result<RecordOptions> record_options() const;
  /// The footer statistics of a Parquet leaf, no row decoded.
  virtual Result<parquet::ParquetFileStatistics> read_parquet_statistics() const;
  /// The bounds and geometry types of one geometry column, by a scan.
  virtual Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const;
  /// The non-null struct root field the rows read as.
  virtual Result<Field> read_arrow_field(const RecordOptions& options) const;
  /// The stored rows as a stream of batches. The stream reads through this
  /// handle, which must outlive it.
  virtual Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(const RecordOptions& options) const;
  /// The stored rows as a `SerieReader`: a structured text document as its
  /// rows in windows of documents, any other medium as its batch stream
  /// (options derived from the media type when none are given). Both read
  /// through this handle as they are pulled, so it must outlive them.
  virtual Result<SerieReader> read_arrow(const RecordOptions* options) const;
  /// Writes any value: a structured text document whole (overwrite only,
  /// options unread), any other medium through `write_arrow_reader` (options
  /// derived from the media type when none are given).
  virtual Status write_arrow(SerieReader value, IOMode mode, const RecordOptions* options);
  /// Writes the batches by mode (after `iomedia::check_write_mode`);
  /// readonly and random are refused at "$.mode".
  virtual Status write_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, IOMode mode,
                                    const RecordOptions& options);
  virtual Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                        const RecordOptions& options);
  /// Writes the batches as this leaf's one whole stored container.
  virtual Status write_container(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options);
  /// Replaces the stored rows with one batch, through a one-batch reader.
  virtual Status overwrite_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options);
  /// Writes one batch by mode (after `iomedia::check_write_mode`).
  virtual Status write_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, IOMode mode,
                                   const RecordOptions& options);
  virtual Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options);
  virtual Status append_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options);
  virtual Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options);
  virtual Status merge_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options);

  // --- positional bytes and sizing -------------------------------------

  /// Copies at most the buffer's length from the offset: the count, 0 at or
  /// past the end; moves no position.
  virtual Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const = 0;
  /// The bytes from a position in batches over `pread`; a batch size of 0 is
  /// refused ("byte stream batch_size must be greater than zero").
  virtual Result<ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const;
  /// Writes at the offset, zero-filling any gap; may write fewer bytes.
  virtual Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) = 0;
  /// The bytes held now; a kind that cannot find out answers its fallback.
  virtual std::uint64_t size() const = 0;
  /// The size where a write places bytes after the end: a failed lookup is
  /// an error here, so nothing lands at offset 0 over stored bytes.
  virtual Result<std::uint64_t> try_size() const { return size(); }
  /// The allocation behind the resource, never below `size`.
  virtual std::uint64_t capacity() const = 0;
  /// Grows the allocation so `capacity` bytes fit; never changes `size`.
  virtual Status reserve(std::uint64_t capacity) = 0;
  /// Cuts the resource to `size` bytes (growth fills zeros).
  virtual Status truncate(std::uint64_t size) = 0;
  /// The bytes a byte stream of this handle would present, when the handle
  /// holds them in memory as one span; streamed consumers may read them in
  /// place instead of copying them batch by batch. None by default.
  virtual std::optional<std::string_view> memory_bytes() const { return std::nullopt; }
  /// The bytes `memory_bytes` answers with an owner that keeps them alive
  /// and unchanged while held (the handle's later changes go to storage of
  /// its own): a reader may keep them past the call instead of copying them.
  /// None by default.
  virtual std::optional<SharedBytes> shared_memory_bytes() const { return std::nullopt; }
  /// Fills the whole buffer from the offset, or fails naming the shortfall.
  Status pread_exact(std::uint64_t offset, std::span<char> buffer) const;
  /// Every byte here; a resource that does not exist reads as empty. By
  /// default `read_bytes_into` a string.
  virtual Result<std::string> read_bytes() const;
  /// What exists of the range, at most `length` bytes. By default
  /// `read_range_into` a string.
  virtual Result<std::string> read_range_bytes(std::uint64_t offset, std::uint64_t length) const;
  /// Every byte here into storage the caller owns, which holds exactly them
  /// after: the same road as `read_bytes`. By default the range from 0 on.
  virtual Status read_bytes_into(ReadTarget& out) const;
  /// What exists of the range into storage the caller owns: the same road
  /// as `read_range_bytes`. By default through `pread`, bounded by the
  /// size, all of it held up front unless a caller-supplied file system
  /// reported it; a resource ending before its size fails naming the shortfall.
  virtual Status read_range_into(std::uint64_t offset, std::uint64_t length, ReadTarget& out) const;
  /// The size and at most the last `length` bytes, ending at that size. By
  /// default `try_size`, then `read_range_bytes`; a remote kind may answer
  /// both from one request.
  virtual Result<Tail> read_tail(std::uint64_t length) const;
  /// Writes every byte or fails naming the shortfall.
  Status pwrite_all(std::uint64_t offset, std::string_view data);
  /// Writes after the last byte; answers the offset the data landed at.
  virtual Result<std::uint64_t> append_bytes(std::string_view data);
  /// Replaces the whole content: truncate to 0, write at 0, flush.
  Status write_bytes(std::string_view data) { return replace_whole(data); }
  /// `write_bytes` of bytes handed over with their owner: a kind holding
  /// its bytes in memory keeps them as they are instead of copying them.
  Status write_bytes(SharedBytes data) { return adopt_whole(std::move(data)); }
  /// The whole content as one JSON, JSON Lines, YAML or TOML document
  /// (coding and byte-order mark sniffed, format and charset from the media
  /// type, at most 64 MiB of text), shaped to the field when one is given.
  Result<Scalar> read_scalar(const Field* field = nullptr) const;
  /// Replaces the whole content with one value as the document the media
  /// type names; nothing is written unless the whole document was built.
  Status write_scalar(const Scalar& value);
  /// The step behind `write_bytes`; a kind that can swap a whole new value
  /// in at once, so a failure leaves the stored value whole, does so.
  virtual Status replace_whole(std::string_view data);
  /// The step behind `write_bytes` of handed-over bytes; the bytes stay
  /// unchanged while the owner is held. By default `replace_whole` of them.
  virtual Status adopt_whole(SharedBytes data) { return replace_whole(data.bytes); }
  /// A whole replacement streamed into storage staged beside the stored
  /// value, for writers that would otherwise assemble the new content in
  /// memory first; none (the default) where the kind stages none, and the
  /// caller builds the bytes for `write_bytes`.
  virtual Result<std::unique_ptr<StagedReplacement>> stage_replacement();
  /// Held by a record commit that reads the stored rows back and writes the
  /// value again, from before its first read to after its last write: a
  /// kind whose stored value other handles and processes can replace keeps
  /// their commits out meanwhile and drops what it holds of a value since
  /// replaced, so the commit reads the rows stored now. With `keeps_stored`
  /// (appends and merges, whose new value holds the rows stored before) a
  /// value that is not there yet is created only where no other writer has
  /// created it meanwhile, else the commit fails. None (the default) where a
  /// kind holds nothing.
  virtual Result<std::unique_ptr<CommitHold>> hold_for_commit(bool keeps_stored);
  /// Run where a whole-value read, a byte append or a record read of one
  /// stored container starts: a kind that keeps the stored value open
  /// between calls lets go of one another handle or process has replaced
  /// or grown since, so the call starts from the value stored now. Nothing
  /// by default.
  virtual void refresh_stored() const {}

  // --- naming, binding and media type -----------------------------------

  /// The identifier the handle is addressed by.
  virtual Uri uri() const = 0;
  /// The location the handle addresses, when its identifier names one.
  virtual std::optional<Url> url() const = 0;
  /// The display text of `url`; none without a location.
  std::optional<std::string> url_text() const;
  /// Whether the handle is bound to a caller-supplied file system.
  virtual bool has_fs_binding() const { return false; }
  /// The binding to a caller-supplied file system; none by default.
  virtual const fs::FsBinding* fs_binding() const { return nullptr; }
  /// The binding a copy reads or writes the stored file through: the
  /// `fs_binding`, except where the handle presents other bytes than the
  /// stored ones (a decoding handle), which copies as unbound.
  virtual const fs::FsBinding* copy_binding() const { return fs_binding(); }
  /// The last-modified instant in nanoseconds since the epoch, when known.
  virtual std::optional<std::int64_t> modified_time() const { return std::nullopt; }
  /// The declared media type, else the one the kind infers.
  virtual const MediaType& media_type() const = 0;
  /// Declares what the bytes are; replaces an earlier declaration.
  virtual void set_media_type(MediaType media_type) = 0;
  /// The Hive partition pairs the location path spells, in path order.
  virtual std::vector<PartitionPair> partitions() const;
  /// The coding of the media type's outermost encoding; identity without one.
  /// A kind whose role is learned on first use learns it first.
  virtual ContentCoding codec() const { return media_type().outermost_encoding(); }

  // --- lifecycle ---------------------------------------------------------

  virtual Status flush() { return ok_status(); }
  virtual Status open() { return ok_status(); }
  virtual bool opened() const { return false; }
  bool closed() const { return !opened(); }
  virtual Status close() { return ok_status(); }

  // --- hierarchy and role --------------------------------------------------

  /// The containing resource; none where there is none.
  virtual std::optional<IOBase> parent() const = 0;
  /// The child the relative path names; refused by a handle that is no container.
  virtual Result<IOBase> joinpath(std::string_view path) const;
  /// The handles below, one level or every level with `recursive`, private
  /// names only with `include_private`: a lazy listing that never fails
  /// itself (a failure is its last item). A leaf answers the empty listing.
  virtual ChildListing children(bool recursive, bool include_private) const;
  /// The leaves below whose location spells every pair, in the listing's
  /// order: the partition filter over the recursive `children`.
  virtual ChildListing children_where(std::vector<PartitionPair> filters, bool include_private) const;
  /// The resources below that a glob pattern names, lazily; the call fails
  /// only through its eager work (the joins of a fixed part, the existence
  /// question of a literal pattern).
  virtual Result<ChildListing> glob(std::string_view pattern, bool include_private) const;
  /// The storage role.
  virtual IOKind kind() const = 0;
  /// Whether the storage role is a container kind (directory, table,
  /// namespace, catalog): the records then lie beneath the handle, not in
  /// its bytes. Never fails: a role that cannot be learned is no container.
  /// A kind that knows it is no container without learning its role (an
  /// object, whose role costs a request) answers without asking `kind`.
  virtual bool is_container() const { return is_container_kind(kind()); }
  /// One whole byte value: the media type's base is neither tabular nor a directory.
  virtual bool is_atomic() const;
  /// Rows and columns: the media type's base is one of the tabular types.
  virtual bool is_tabular() const;
  bool is_io() const { return is_atomic() || is_tabular(); }
  bool is_empty() const { return size() == 0; }

  // --- digests -------------------------------------------------------------

  /// The digest (seed 0) of every byte, streamed in 64 KiB batches; a
  /// container is refused with `NotAtomic`.
  Result<Digest> read_digest(DigestAlgorithm algorithm) const;
  /// The digest of at most `length` bytes from `offset`; a window past the end is cut.
  virtual Result<Digest> read_range_digest(std::uint64_t offset, std::uint64_t length,
                                           DigestAlgorithm algorithm) const;

  // --- maintenance and moves ----------------------------------------------

  /// Empties the contents and keeps the resource.
  virtual Status clear() = 0;
  /// Deletes the resource and any cached state.
  virtual Status remove(bool recursive) = 0;
  /// Moves this resource into the target through the two file-system
  /// bindings; refused unless both handles have one.
  Result<std::uint64_t> move_into(IOHandle& target);

  // --- copies and codings -------------------------------------------------

  /// Copies every byte here into the target; answers the count.
  virtual Result<std::uint64_t> copy_into(IOHandle& target) const;
  /// Writes every byte here into the target encoded in the coding at the
  /// level (0 to 9); answers the bytes written.
  virtual Result<std::uint64_t> compress_into(IOHandle& target, ContentCoding coding, std::int32_t level) const;
  /// Writes every byte here into the target decoded from the coding;
  /// answers the bytes written.
  virtual Result<std::uint64_t> decompress_into(IOHandle& target, ContentCoding coding) const;
  /// `compress_into` at the default level, 6.
  Result<std::uint64_t> compress_into_default(IOHandle& target, ContentCoding coding) const;
  /// `decompress_into` with the coding this handle's media type declares.
  Result<std::uint64_t> decompress_into_own(IOHandle& target) const { return decompress_into(target, codec()); }

 protected:
  /// The `*_into` reads of a kind whose own road answers a string: the
  /// target takes the string.
  Status read_bytes_through_string(ReadTarget& out) const;
  Status read_range_through_string(std::uint64_t offset, std::uint64_t length, ReadTarget& out) const;
  // The refusal of an operation this kind does not offer.
  static Error unsupported(const char* operation) {
    return Error(err::Unsupported{StaticText::from_static(operation), kUnboundFilesystem});
  }
};

/// Exactly `n` bytes from `offset` through the handle's `pread`: at most
/// 64 MiB allocated up front, the rest grown as bytes arrive; a short read
/// fails naming the wanted count, the offset and the count got.
Result<std::string> read_exact(const IOHandle& handle, std::uint64_t offset, std::uint64_t n);

/// The error of a byte count no in-memory size can hold.
Error unaddressable(std::uint64_t count);

/// The stored size a write goes by: a resource not found (or absent) stores
/// nothing, any other failed lookup is kept, so no write lands at offset 0
/// over bytes it could not see.
Result<std::uint64_t> size_for_write(const IOHandle& handle);

/// Reads a shared handle front to back by position (behind a
/// `BufferedReader`, the buffered cursor the record readers use).
class HandleReader final : public ByteReader {
 public:
  explicit HandleReader(std::shared_ptr<const IOHandle> handle, std::uint64_t position = 0)
      : handle_(std::move(handle)), position_(position) {}
  Result<std::size_t> read(std::span<char> dest) override;
  /// The rest in one whole read (`read_bytes` from the start, else the
  /// range to the end).
  Status read_to_end(std::string& out) override;
  std::uint64_t position() const { return position_; }

 private:
  std::shared_ptr<const IOHandle> handle_;
  std::uint64_t position_;
};

/// Writes a handle front to back by position, every write one `pwrite` at
/// the position, which moves on by what landed; the handle is borrowed. A
/// failed write leaves the position where it was.
class PositionalWriter final : public ByteWriter {
 public:
  explicit PositionalWriter(IOHandle& handle, std::uint64_t position = 0) : handle_(&handle), position_(position) {}
  Result<std::size_t> write(std::string_view bytes) override;
  /// One positional write of the first non-empty slice (of no byte when all
  /// are empty); the rest waits for the next call.
  Result<std::size_t> write_vectored(std::span<const std::string_view> slices) override;
  Status flush() override { return handle_->flush(); }
  std::uint64_t position() const { return position_; }

 private:
  IOHandle* handle_;
  std::uint64_t position_;
};

}  // namespace tessmar::iobase
