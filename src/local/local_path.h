// One local location whose role is not known yet: it answers as a folder or
// a file by what is at the location when asked, and the operations that need
// one resolve into a `LocalFolder` or a `LocalFile` it keeps until `remove`.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "iobase/io_handle.h"
#include "iobase/once_cell.h"
#include "iomedia/record_tree.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::local {

class LocalFile;

/// What the location tests find: a directory-like location, a regular
/// file, or nothing.
enum class LocalRole : std::uint8_t { Directory, File, Nothing };

class LocalPath final : public iomedia::RecordTree {
 public:
  /// A path handle at a file URL; refused when it names no platform path.
  static Result<std::unique_ptr<LocalPath>> from_url(Url location);
  ~LocalPath() override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  Status replace_whole(std::string_view data) override;
  Result<std::unique_ptr<iobase::StagedReplacement>> stage_replacement() override;
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;
  /// The resolved file's; nothing for a folder or a location not resolved yet.
  void refresh_stored() const override;

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  std::optional<std::int64_t> modified_time() const override;
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override;

  Status flush() override;
  Status open() override;
  bool opened() const override;
  Status close() override;

  std::optional<iobase::IOBase> parent() const override;
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// A folder's listing when the location reads as a directory, else nothing.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  IOKind kind() const override;
  bool is_tabular() const override;
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the resolving form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

  /// The location tests, run afresh on every call.
  LocalRole role() const;
  /// The container test alone: a glob segment, a trailing "/", or a
  /// directory at the location.
  bool is_container() const;
  /// A file handle at this location carrying the declared media type.
  Result<std::unique_ptr<LocalFile>> to_local_file() const;
  /// A folder handle at this location.
  LocalFolder to_local_folder() const { return LocalFolder(location_); }
  const Url& location() const { return location_; }

 private:
  using Resolved = std::variant<std::monostate, LocalFolder, std::unique_ptr<LocalFile>>;
  explicit LocalPath(Url location) : location_(std::move(location)) {}
  // The resolved handle, made by the location tests when there is none;
  // called under the lock.
  Result<iobase::IOHandle*> resolve() const;

  iobase::OnceCell<MediaType> inferred_;
  mutable std::mutex lock_;
  mutable Resolved resolved_;
  std::optional<MediaType> declared_;
  Url location_;
};

}  // namespace tessmar::local
