// The handle enum: one owned value carrying any handle kind. Base operations
// go to the held kind with one visit; the derived ones are the interface's
// own, run over these forwarding operations, so a kind's replacement of a
// derived operation is never reached through it. No lock, no cache.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "holder/buffer.h"
#include "iobase/io_handle.h"

namespace tessmar::holder {
class Buffered;
struct BufferedOptions;
}  // namespace tessmar::holder

namespace tessmar::local {
class LocalFolder;
class LocalPath;
class LocalFile;
}  // namespace tessmar::local

namespace tessmar::fs {
class FsFolder;
class FsPath;
class FsFile;
}  // namespace tessmar::fs
namespace tessmar::s3 {
class S3Folder;
class S3Path;
class S3File;
}  // namespace tessmar::s3
namespace tessmar::zip {
class ZipFolder;
class ZipPath;
class ZipLeaf;
}  // namespace tessmar::zip

namespace tessmar::coding {
class CodedHandle;
}  // namespace tessmar::coding

namespace tessmar::iomedia {
template <iobase::RecordEncoding E>
class RecordMediaHandle;
using Text = RecordMediaHandle<iobase::RecordEncoding::Text>;
class Media;
}  // namespace tessmar::iomedia

namespace tessmar::iobase {

/// The handle kinds, in their fixed order; the kinds of later storage
/// families take the numbers between.
enum class HandleKind : std::uint8_t {
  Buffer = 0,
  LocalFolder = 1,
  LocalPath = 2,
  LocalFile = 3,
  FsFolder = 4,
  FsPath = 5,
  FsFile = 6,
  S3Folder = 7,
  S3Path = 8,
  S3File = 9,
  ZipFolder = 10,
  ZipPath = 11,
  ZipLeaf = 12,
  Buffered = 13,
  Coded = 14,
  Text = 15,
  Media = 16,
};

class IOBase final : public IOHandle {
 public:
  IOBase(holder::Buffer buffer);                       // NOLINT: every kind is an IOBase
  IOBase(std::unique_ptr<holder::Buffered> buffered);  // NOLINT
  IOBase(std::unique_ptr<local::LocalFolder> kind);     // NOLINT
  IOBase(std::unique_ptr<local::LocalPath> kind);       // NOLINT
  IOBase(std::unique_ptr<local::LocalFile> kind);       // NOLINT
  IOBase(std::unique_ptr<fs::FsFolder> kind);           // NOLINT
  IOBase(std::unique_ptr<fs::FsPath> kind);             // NOLINT
  IOBase(std::unique_ptr<fs::FsFile> kind);             // NOLINT
  IOBase(std::unique_ptr<s3::S3Folder> kind);           // NOLINT
  IOBase(std::unique_ptr<s3::S3Path> kind);             // NOLINT
  IOBase(std::unique_ptr<s3::S3File> kind);             // NOLINT
  IOBase(std::unique_ptr<zip::ZipFolder> folder);      // NOLINT
  IOBase(std::unique_ptr<zip::ZipPath> path);          // NOLINT
  IOBase(std::unique_ptr<zip::ZipLeaf> leaf);          // NOLINT
  IOBase(std::unique_ptr<coding::CodedHandle> coded);  // NOLINT
  IOBase(std::unique_ptr<iomedia::Text> text);         // NOLINT
  IOBase(std::unique_ptr<iomedia::Media> media);       // NOLINT
  /// A page cache over the handle; a page cache given here has its pages
  /// dropped and its held handle wrapped again, never a cache over a cache.
  static IOBase buffered(IOBase inner, const holder::BufferedOptions& options);
  /// The handle presenting the bytes of `inner` decoded through `coding`,
  /// written back at `level` (0 to 9); identity presents them as they are.
  static IOBase with_coding(IOBase inner, ContentCoding coding, std::uint8_t level);
  /// `convert` applied below a page cache, and a new, empty cache of the
  /// same settings around its answer; applied to any other handle as it is.
  /// So a cache stays outermost, and no cached page outlives a change of
  /// what it caches.
  static IOBase under_cache(IOBase handle, const std::function<IOBase(IOBase)>& convert);
  ~IOBase() override;
  IOBase(IOBase&&) noexcept;
  IOBase& operator=(IOBase&&) noexcept;

  HandleKind handle_kind() const;
  const holder::Buffer* as_buffer() const { return std::get_if<holder::Buffer>(&held_); }
  holder::Buffer* as_buffer() { return std::get_if<holder::Buffer>(&held_); }
  const holder::Buffered* as_buffered() const;
  holder::Buffered* as_buffered();
  /// The held kind of the local and file-system families; null for any other.
  template <class Kind>
  const Kind* as() const {
    const auto* boxed = std::get_if<std::unique_ptr<Kind>>(&held_);
    return boxed != nullptr ? boxed->get() : nullptr;
  }
  template <class Kind>
  Kind* as() {
    auto* boxed = std::get_if<std::unique_ptr<Kind>>(&held_);
    return boxed != nullptr ? boxed->get() : nullptr;
  }
  const zip::ZipFolder* as_zip_folder() const;
  const zip::ZipPath* as_zip_path() const;
  const zip::ZipLeaf* as_zip_leaf() const;
  zip::ZipLeaf* as_zip_leaf();
  /// Takes the held handle out of a page cache; none for any other kind.
  std::optional<IOBase> take_cached() &&;

  const IOHandle& handle() const override;
  IOHandle& handle_mut() override;
  Result<std::uint64_t> row_size() const override;
  Result<std::uint64_t> column_size() const override;
  Result<RecordOptions> record_options() const override;
  Result<parquet::ParquetFileStatistics> read_parquet_statistics() const override;
  Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const override;
  Result<Field> read_arrow_field(const RecordOptions& options) const override;
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(const RecordOptions& options) const override;
  Result<SerieReader> read_arrow(const RecordOptions* options) const override;
  Status write_arrow(SerieReader value, IOMode mode, const RecordOptions* options) override;
  Status write_container(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) override;
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const RecordOptions& options) override;
  Status overwrite_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options) override;
  Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) override;
  Status append_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options) override;
  Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) override;
  Status merge_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch, const RecordOptions& options) override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  std::optional<std::string_view> memory_bytes() const override;
  std::optional<SharedBytes> shared_memory_bytes() const override;
  Result<std::string> read_bytes() const override;
  Result<std::string> read_range_bytes(std::uint64_t offset, std::uint64_t length) const override;
  Status read_bytes_into(ReadTarget& out) const override;
  Status read_range_into(std::uint64_t offset, std::uint64_t length, ReadTarget& out) const override;
  Result<Tail> read_tail(std::uint64_t length) const override;
  Status replace_whole(std::string_view data) override;
  Status adopt_whole(SharedBytes data) override;
  Result<std::unique_ptr<StagedReplacement>> stage_replacement() override;
  Result<std::unique_ptr<CommitHold>> hold_for_commit(bool keeps_stored) override;
  void refresh_stored() const override;
  Result<std::uint64_t> append_bytes(std::string_view data) override;

  Uri uri() const override;
  std::optional<Url> url() const override;
  bool has_fs_binding() const override;
  const fs::FsBinding* fs_binding() const override;
  const fs::FsBinding* copy_binding() const override;
  std::optional<std::int64_t> modified_time() const override;
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override;
  std::vector<PartitionPair> partitions() const override;
  ContentCoding codec() const override;
  Result<Digest> read_range_digest(std::uint64_t offset, std::uint64_t length,
                                   DigestAlgorithm algorithm) const override;

  Status flush() override;
  Status open() override;
  bool opened() const override;
  Status close() override;

  std::optional<IOBase> parent() const override;
  Result<IOBase> joinpath(std::string_view path) const override;
  ChildListing children(bool recursive, bool include_private) const override;
  ChildListing children_where(std::vector<PartitionPair> filters, bool include_private) const override;
  Result<ChildListing> glob(std::string_view pattern, bool include_private) const override;
  IOKind kind() const override;
  bool is_container() const override;
  bool is_atomic() const override;
  bool is_tabular() const override;

  Status clear() override;
  Status remove(bool recursive) override;

 private:
  using Held = std::variant<holder::Buffer, std::unique_ptr<holder::Buffered>, std::unique_ptr<zip::ZipFolder>,
                            std::unique_ptr<zip::ZipPath>, std::unique_ptr<zip::ZipLeaf>,
                            std::unique_ptr<local::LocalFolder>, std::unique_ptr<local::LocalPath>,
                            std::unique_ptr<local::LocalFile>, std::unique_ptr<fs::FsFolder>,
                            std::unique_ptr<fs::FsPath>, std::unique_ptr<fs::FsFile>,
                            std::unique_ptr<coding::CodedHandle>, std::unique_ptr<iomedia::Text>,
                            std::unique_ptr<iomedia::Media>, std::unique_ptr<s3::S3Folder>,
                            std::unique_ptr<s3::S3Path>, std::unique_ptr<s3::S3File>>;
  template <class F>
  decltype(auto) visit(F&& f) const;
  template <class F>
  decltype(auto) visit(F&& f);

  Held held_;
};

}  // namespace tessmar::iobase
