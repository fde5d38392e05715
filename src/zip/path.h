// The folder and path handles of an archive, and its listings as handles.
// A path decides per operation whether it is a folder or a member; its
// member operations go through one member leaf it keeps, so positional
// writes gather there until its flush or close commits them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iobase/io_handle.h"
#include "iobase/once_cell.h"
#include "iomedia/record_tree.h"
#include "uri/uri.h"
#include "zip/archive.h"
#include "zip/leaf.h"

namespace tessmar::zip {

/// A folder of an archive ("" is its root).
class ZipFolder final : public iomedia::RecordTree {
 public:
  ZipFolder(std::shared_ptr<ZipArchive> archive, std::string path);

  const std::shared_ptr<ZipArchive>& archive() const { return archive_; }
  const std::string& path() const { return path_; }

  Result<std::size_t> pread(std::uint64_t, std::span<char>) const override { return std::size_t{0}; }
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override { return 0; }
  std::uint64_t capacity() const override { return 0; }
  Status reserve(std::uint64_t capacity) override;
  /// To 0: makes sure the folder exists (the root: a written archive);
  /// other lengths are refused.
  Status truncate(std::uint64_t size) override;
  /// Makes sure the folder exists, then refuses content that is not empty.
  Status replace_whole(std::string_view data) override;
  Result<std::string> read_bytes() const override { return std::string(); }
  Result<std::string> read_range_bytes(std::uint64_t, std::uint64_t) const override { return std::string(); }

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  const MediaType& media_type() const override;
  void set_media_type(MediaType) override {}
  std::vector<iobase::PartitionPair> partitions() const override;

  Status flush() override { return archive_->flush(); }
  Status open() override { return archive_->open(); }
  /// Whether the archive holds its directory.
  bool opened() const override { return archive_->directory_loaded(); }
  Status close() override { return archive_->close(); }

  std::optional<iobase::IOBase> parent() const override;
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// The names below, read from the archive's directory at the first pull.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  /// The members below whose path relative to this folder matches: listed at
  /// the depth the pattern needs, never resolved by name.
  Result<iobase::ChildListing> glob(std::string_view pattern, bool include_private) const override;
  IOKind kind() const override { return IOKind::Directory; }
  bool is_tabular() const override;
  /// Removes every member below the folder and compacts the archive.
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the folder form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

  /// The archive's listing below this folder, with no glob road.
  iobase::ChildListing list(bool recursive, bool include_private) const;
  /// Marks a folder a listing made: it lists its members, never the glob its path may spell.
  void mark_listed() { listed_ = true; }

 private:
  std::shared_ptr<ZipArchive> archive_;
  std::string path_;
  Url location_;
  bool listed_ = false;
};

/// A path inside an archive, its role not yet known: a member, a folder or nothing.
class ZipPath final : public iomedia::RecordTree {
 public:
  /// The path handle of a normalised member path; `source` is the text it
  /// came from (a fragment or a joined path), whose trailing "/" and glob
  /// characters the kind still reads. Empty: the path itself.
  static ZipPath for_member(std::shared_ptr<ZipArchive> archive, std::string path, std::string_view source = {});

  const std::shared_ptr<ZipArchive>& archive() const { return archive_; }
  const std::string& path() const { return path_; }

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  /// 0 for a folder.
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override { return size(); }
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  Result<std::uint64_t> append_bytes(std::string_view data) override;
  Status replace_whole(std::string_view data) override;
  /// The member's (`ZipLeaf::hold_for_commit`); none for a folder.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;
  Result<std::string> read_bytes() const override;
  Result<std::string> read_range_bytes(std::uint64_t offset, std::uint64_t length) const override;
  Status read_bytes_into(iobase::ReadTarget& out) const override { return read_bytes_through_string(out); }
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override {
    return read_range_through_string(offset, length, out);
  }
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  /// The member's commit once the member role is built; else the archive's write-back.
  Status flush() override;
  Status close() override { return flush(); }

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override;
  std::vector<iobase::PartitionPair> partitions() const override;

  std::optional<iobase::IOBase> parent() const override;
  /// Joined as a folder of the same path, whatever the path is.
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// Directory for a glob, a trailing "/" or a listed folder; file for a
  /// member; unknown otherwise (a failed lookup included).
  IOKind kind() const override;
  /// A folder's container read; a member's records as `ZipLeaf` reads them.
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override;
  /// The listing and glob of the folder at this member path, whatever is there.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  Result<iobase::ChildListing> glob(std::string_view pattern, bool include_private) const override;
  bool is_tabular() const override;
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the resolving form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

 private:
  ZipPath(std::shared_ptr<ZipArchive> archive, std::string path);
  /// The folder test; a failed one counts as a member.
  bool is_folder() const;
  /// The member role, built on first need and kept.
  ZipLeaf& member();

  std::shared_ptr<ZipArchive> archive_;
  std::string path_;
  Url location_;
  bool trailing_slash_ = false;
  bool glob_ = false;
  std::optional<MediaType> declared_;
  iobase::OnceCell<MediaType> inferred_;
  std::unique_ptr<ZipLeaf> member_;
};

/// The handles below a folder path, built as they are taken: a `ZipFolder`
/// for a folder, a `ZipLeaf` for a member file. A failed listing is the
/// only item.
class ZipChildren {
 public:
  ZipChildren(std::shared_ptr<ZipArchive> archive, Result<std::vector<ZipChild>> listing);
  std::optional<Result<iobase::IOBase>> next();
  std::size_t remaining() const;

 private:
  std::shared_ptr<ZipArchive> archive_;
  std::vector<ZipChild> items_;
  std::optional<Error> error_;
  std::size_t at_ = 0;
};

/// Lists a folder path of the archive as handles.
ZipChildren children(const std::shared_ptr<ZipArchive>& archive, std::string_view path, bool recursive,
                     bool include_private);

}  // namespace tessmar::zip
