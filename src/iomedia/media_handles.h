// Record media over any handle: `Text` fixes plain-text records, `Ipc`,
// `Parquet` and `Avro` keep what an open read (the IPC root field and
// counts, the Parquet footer, the Avro container's root field and rows)
// until `close`, and `Media` holds one of them and forwards every operation
// to it. One design serves all four: every byte, naming and hierarchy
// operation is the inner handle's, and an operation that may change the
// stored bytes empties the caches first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "field/field.h"
#include "iobase/io_handle.h"
#include "iobase/once_cell.h"

namespace parquet {
class FileMetaData;
}  // namespace parquet

namespace tessmar::text {
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::media::records {
struct AvroSummary;
}  // namespace tessmar::media::records

namespace tessmar::iomedia {

/// The top-level columns a root field holds: the fields of a struct or
/// union, 1 for the serie kinds and maps, 2 for run-end encoded, 0 for any
/// other data type and for no field.
std::uint64_t root_column_count(const Field* root);

namespace detail {
struct NoCaches {
  void clear() {}
};
struct IpcCaches {
  // The root of reads (absent when the stream declares no schema), its
  // logical rows and its top-level columns.
  iobase::OnceCell<std::optional<Field>> root_field;
  iobase::OnceCell<std::uint64_t> row_count;
  iobase::OnceCell<std::uint64_t> column_count;
  void clear() {
    root_field.reset();
    row_count.reset();
    column_count.reset();
  }
};
struct ParquetCaches {
  // The decoded footer; null when the inner handle holds no bytes.
  iobase::OnceCell<std::shared_ptr<const ::parquet::FileMetaData>> footer;
  iobase::OnceCell<std::uint64_t> column_count;
  void clear() {
    footer.reset();
    column_count.reset();
  }
};
struct AvroCaches {
  // The stored container's summary; null when the inner handle holds no bytes.
  iobase::OnceCell<std::shared_ptr<const media::records::AvroSummary>> summary;
  void clear() { summary.reset(); }
};
template <iobase::RecordEncoding E>
using CachesOf = std::conditional_t<
    E == iobase::RecordEncoding::Ipc, IpcCaches,
    std::conditional_t<E == iobase::RecordEncoding::Parquet, ParquetCaches,
                       std::conditional_t<E == iobase::RecordEncoding::Avro, AvroCaches, NoCaches>>>;
}  // namespace detail

/// A handle read and written as records of one encoding. It owns its record
/// options and its inner handle; the schema-bearing encodings keep set-once
/// caches while opened (filled outside any lock, the first stored value
/// wins), and emptying them or changing the opened flag takes the handle
/// mutably.
template <iobase::RecordEncoding E>
class RecordMediaHandle final : public iobase::IOHandle {
 public:
  static constexpr iobase::RecordEncoding kEncoding = E;

  /// Wraps `inner` without touching it; options of another encoding are
  /// taken as this encoding's defaults.
  RecordMediaHandle(iobase::IOBase inner, iobase::RecordOptions options);
  ~RecordMediaHandle() override;

  const iobase::IOBase& inner() const { return *inner_; }
  const iobase::RecordOptions& options() const { return options_; }
  /// Whether the inner handle's role is a container (directory, table,
  /// namespace, catalog): the rows then lie beneath it and the writes take
  /// the folder roads; a memory, file or unknown role holds one container.
  bool is_dir() const;
  /// Gives the inner handle back and spends this one.
  iobase::IOBase into_inner() &&;

  Result<std::uint64_t> row_size() const override;
  Result<std::uint64_t> column_size() const override;
  Result<iobase::RecordOptions> record_options() const override;
  Result<parquet::ParquetFileStatistics> read_parquet_statistics() const override;
  Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const override;
  /// The declared root when the options carry one, without reading; else the
  /// stored root under the options' root name: an open IPC medium of no
  /// declared root of its own keeps it in its cell, Parquet reads it from its
  /// footer cell and Avro from its summary. Nothing stored fails as the
  /// encoding's reader does ("an IPC stream has no schema message", the
  /// Parquet footer read's error, the Avro header read's error).
  Result<Field> read_arrow_field(const iobase::RecordOptions& options) const override;
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override;
  /// Plain text: the inner handle's `read_arrow` (a document as its rows, any
  /// other medium under the options given or its media type's defaults);
  /// the other encodings: the generic read.
  Result<SerieReader> read_arrow(const iobase::RecordOptions* options) const override;
  /// Every write checks the options' encoding first: options of another
  /// encoding are refused at "$.encoding" with the reader dropped unpulled,
  /// nothing asked of the inner handle and no cell touched. The writes then
  /// take the folder road when `is_dir`, else the one stored container's.
  ///
  /// The overwrite leaves the cells of what it wrote: an open IPC medium
  /// keeps the root its last commit wrote, Parquet and Avro read their
  /// footer or summary again. After a failure past the encoding check the
  /// IPC cells are empty and the others read again.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;
  /// The reader's rows as the one whole container, through the inner
  /// handle's whole write. Avro takes the options' block codec, and their
  /// sync marker or else sixteen fresh random bytes on every write, never
  /// those of the container it replaces. Afterwards an open IPC medium holds
  /// the root it wrote (derived from the reader's schema before writing)
  /// and Parquet and Avro read their footer or summary again at once. A
  /// write that stored its rows succeeds even when that read fails: the cell
  /// stays empty and the next read reports it, since failing would make a
  /// retried append store its rows twice.
  Status write_container(std::shared_ptr<arrow::RecordBatchReader> reader,
                         const iobase::RecordOptions& options) override;
  /// Appends and merges leave the cells to the whole writes of their
  /// commits: one that writes nothing leaves them as they were.
  Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                             const iobase::RecordOptions& options) override;
  Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                            const iobase::RecordOptions& options) override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  std::optional<std::string_view> memory_bytes() const override;
  std::optional<iobase::SharedBytes> shared_memory_bytes() const override;
  Result<std::string> read_bytes() const override;
  Result<std::string> read_range_bytes(std::uint64_t offset, std::uint64_t length) const override;
  Status read_bytes_into(iobase::ReadTarget& out) const override;
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override;
  Result<iobase::Tail> read_tail(std::uint64_t length) const override;
  /// The inner handle's whole write, so a failed one leaves the old value.
  Status replace_whole(std::string_view data) override;
  Status adopt_whole(iobase::SharedBytes data) override;
  /// The inner handle's staged replacement; its commit empties the caches.
  Result<std::unique_ptr<iobase::StagedReplacement>> stage_replacement() override;
  /// The inner handle's hold; the caches are emptied, so the commit reads
  /// the value stored now.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;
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

  Status flush() override;
  Status open() override;
  bool opened() const override;
  Status close() override;

  std::optional<iobase::IOBase> parent() const override;
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// The inner handle's children, plain handles of the storage below; the
  /// glob and the partition filter walk them through this handle.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  IOKind kind() const override;
  bool is_container() const override;
  bool is_atomic() const override;
  bool is_tabular() const override { return true; }

  Status clear() override;
  Status remove(bool recursive) override;

 private:
  static constexpr bool kCaches = E != iobase::RecordEncoding::Text;
  void clear_caches() { caches_.clear(); }
  // A closed medium reads the inner handle's value as stored now; an opened
  // one answers from what it read at open.
  void refresh_closed() const;
  // The fact from its cell while opened, else computed (and kept while opened).
  template <class T, class F>
  Result<T> fetch(const iobase::OnceCell<T>& cell, F&& compute) const;
  // Parquet: the footer, null when the inner handle holds no bytes.
  Result<std::shared_ptr<const ::parquet::FileMetaData>> cached_footer() const;
  Result<std::shared_ptr<const ::parquet::FileMetaData>> load_footer() const;
  // Avro: the container's summary, null when the inner handle holds no bytes.
  Result<std::shared_ptr<const media::records::AvroSummary>> cached_summary() const;
  Result<std::shared_ptr<const media::records::AvroSummary>> load_summary() const;
  Status reload_caches();
  // After a record write: IPC empties its cells, Parquet and Avro read
  // their facts again while opened. A write that stored its rows answers success even
  // when the re-read fails (the next read reports it): failing would make a
  // retried append store its rows twice.
  Status after_write(Status wrote);
  // Clear settles an open medium's cells: a cleared handle holds nothing,
  // which Parquet and Avro know without reading; a failed clear reads again.
  void after_clear(bool cleared);

  iobase::RecordOptions options_;
  std::unique_ptr<iobase::IOBase> inner_;
  bool opened_ = false;
  detail::CachesOf<E> caches_;
};

using Ipc = RecordMediaHandle<iobase::RecordEncoding::Ipc>;
using Parquet = RecordMediaHandle<iobase::RecordEncoding::Parquet>;
using Avro = RecordMediaHandle<iobase::RecordEncoding::Avro>;
using Text = RecordMediaHandle<iobase::RecordEncoding::Text>;

/// The plain-text medium under its own text settings.
std::unique_ptr<Text> text_over(iobase::IOBase inner, text::TextOptions options);

/// The plain-text medium over a handle, under `options` or the default text
/// settings; a handle that is plain text already has its settings replaced
/// when options are given, never a second text layer. A page cache stays
/// outermost, emptied.
iobase::IOBase into_text(iobase::IOBase handle, std::optional<text::TextOptions> options);
/// The record medium of the encoding the base of `media_type` names (Arrow
/// IPC stream or file, Parquet, Avro, or plain text under the default text
/// settings), below any page cache, which stays outermost, emptied; a record
/// medium already, or any other type, comes back as it is.
iobase::IOBase into_media_by_type(iobase::IOBase handle, const MediaType& media_type);
/// `into_media_by_type` with the handle's own media type.
iobase::IOBase into_media(iobase::IOBase handle);
/// Whether the handle, below any page cache, is plain text or a record medium.
bool is_record_medium(const iobase::IOBase& handle);
/// The handle a plain-text or record medium wraps, the medium's caches
/// dropped; any other handle comes back as it is.
iobase::IOBase media_inner(iobase::IOBase handle);

/// The selector: one record medium, forwarding every operation to it.
class Media final : public iobase::IOHandle {
 public:
  using Held = std::variant<std::unique_ptr<Ipc>, std::unique_ptr<Parquet>, std::unique_ptr<Avro>, std::unique_ptr<Text>>;
  explicit Media(Held held);
  ~Media() override;
  Media(Media&&) noexcept;
  Media& operator=(Media&&) noexcept;

  static Media ipc(iobase::IOBase inner, iobase::RecordOptions options);
  static Media parquet(iobase::IOBase inner, iobase::RecordOptions options);
  /// The Parquet medium under the default record options; never touches the handle.
  static Media parquet_with_default_options(iobase::IOBase inner);
  static Media avro(iobase::IOBase inner, iobase::RecordOptions options);
  static Media text(iobase::IOBase inner, text::TextOptions options);

  /// The encoding of the medium held.
  iobase::RecordEncoding encoding() const;
  /// Gives the inner handle of the held medium back and spends this one.
  iobase::IOBase into_inner() &&;
  /// The inner handle of the held medium.
  const iobase::IOBase& inner() const;

  const IOHandle& handle() const override { return held(); }
  IOHandle& handle_mut() override { return held(); }
  Result<std::uint64_t> row_size() const override { return held().row_size(); }
  Result<std::uint64_t> column_size() const override { return held().column_size(); }
  Result<iobase::RecordOptions> record_options() const override { return held().record_options(); }
  Result<parquet::ParquetFileStatistics> read_parquet_statistics() const override;
  Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const override;
  Result<Field> read_arrow_field(const iobase::RecordOptions& options) const override {
    return held().read_arrow_field(options);
  }
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override {
    return held().read_arrow_reader(options);
  }
  Result<SerieReader> read_arrow(const iobase::RecordOptions* options) const override;
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override {
    return held().overwrite_arrow_reader(std::move(reader), options);
  }
  Status write_container(std::shared_ptr<arrow::RecordBatchReader> reader,
                         const iobase::RecordOptions& options) override {
    return held().write_container(std::move(reader), options);
  }
  Status overwrite_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch,
                               const iobase::RecordOptions& options) override {
    return held().overwrite_arrow_batch(std::move(batch), options);
  }
  Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                             const iobase::RecordOptions& options) override {
    return held().append_arrow_reader(std::move(reader), options);
  }
  Status append_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch,
                            const iobase::RecordOptions& options) override {
    return held().append_arrow_batch(std::move(batch), options);
  }
  Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                            const iobase::RecordOptions& options) override {
    return held().merge_arrow_reader(std::move(reader), options);
  }
  Status merge_arrow_batch(std::shared_ptr<arrow::RecordBatch> batch,
                           const iobase::RecordOptions& options) override {
    return held().merge_arrow_batch(std::move(batch), options);
  }

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override {
    return held().pread(offset, buffer);
  }
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override {
    return held().pwrite(offset, data);
  }
  std::uint64_t size() const override { return held().size(); }
  Result<std::uint64_t> try_size() const override { return held().try_size(); }
  std::uint64_t capacity() const override { return held().capacity(); }
  Status reserve(std::uint64_t capacity) override { return held().reserve(capacity); }
  Status truncate(std::uint64_t size) override { return held().truncate(size); }
  std::optional<std::string_view> memory_bytes() const override { return held().memory_bytes(); }
  std::optional<iobase::SharedBytes> shared_memory_bytes() const override { return held().shared_memory_bytes(); }
  Result<std::string> read_bytes() const override { return held().read_bytes(); }
  Status read_bytes_into(iobase::ReadTarget& out) const override { return held().read_bytes_into(out); }
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override {
    return held().read_range_into(offset, length, out);
  }
  Result<iobase::Tail> read_tail(std::uint64_t length) const override { return held().read_tail(length); }
  Result<std::string> read_range_bytes(std::uint64_t offset, std::uint64_t length) const override {
    return held().read_range_bytes(offset, length);
  }
  Status replace_whole(std::string_view data) override { return held().replace_whole(data); }
  Status adopt_whole(iobase::SharedBytes data) override { return held().adopt_whole(std::move(data)); }
  Result<std::unique_ptr<iobase::StagedReplacement>> stage_replacement() override {
    return held().stage_replacement();
  }
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override {
    return held().hold_for_commit(keeps_stored);
  }
  void refresh_stored() const override { held().refresh_stored(); }
  Result<std::uint64_t> append_bytes(std::string_view data) override { return held().append_bytes(data); }

  Uri uri() const override;
  std::optional<Url> url() const override;
  bool has_fs_binding() const override { return held().has_fs_binding(); }
  const fs::FsBinding* fs_binding() const override { return held().fs_binding(); }
  const fs::FsBinding* copy_binding() const override { return held().copy_binding(); }
  std::optional<std::int64_t> modified_time() const override { return held().modified_time(); }
  const MediaType& media_type() const override { return held().media_type(); }
  void set_media_type(MediaType media_type) override { held().set_media_type(std::move(media_type)); }

  Status flush() override { return held().flush(); }
  Status open() override { return held().open(); }
  bool opened() const override { return held().opened(); }
  Status close() override { return held().close(); }

  std::optional<iobase::IOBase> parent() const override;
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  iobase::ChildListing children(bool recursive, bool include_private) const override {
    return held().children(recursive, include_private);
  }
  /// The glob of the held medium: items are handles of the storage below.
  Result<iobase::ChildListing> glob(std::string_view pattern, bool include_private) const override;
  IOKind kind() const override { return held().kind(); }
  bool is_container() const override { return held().is_container(); }
  bool is_atomic() const override { return held().is_atomic(); }
  bool is_tabular() const override { return held().is_tabular(); }

  Status clear() override { return held().clear(); }
  Status remove(bool recursive) override { return held().remove(recursive); }

 private:
  const IOHandle& held() const;
  IOHandle& held();

  Held held_;
};

}  // namespace tessmar::iomedia
