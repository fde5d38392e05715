// One local directory: listed and walked, never opened; it holds nothing but
// its location.
#pragma once

#include <optional>
#include <string_view>

#include "iobase/io_handle.h"
#include "iomedia/record_tree.h"
#include "uri/uri.h"

namespace tessmar::local {

class LocalFolder final : public iomedia::RecordTree {
 public:
  explicit LocalFolder(Url location) : location_(std::move(location)) {}
  /// A folder at a file URL; refused when the URL names no platform path.
  static Result<LocalFolder> from_url(Url location);

  /// Reads nothing.
  Result<std::size_t> pread(std::uint64_t, std::span<char>) const override { return std::size_t{0}; }
  /// Refuses every call, even of no bytes: a directory holds no bytes.
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override { return 0; }
  std::uint64_t capacity() const override { return 0; }
  Status reserve(std::uint64_t) override { return ok_status(); }
  /// 0 creates the directory with its missing parents; any other size is refused.
  Status truncate(std::uint64_t size) override;
  Result<std::string> read_bytes() const override { return std::string(); }
  Result<std::string> read_range_bytes(std::uint64_t, std::uint64_t) const override { return std::string(); }

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  std::optional<std::int64_t> modified_time() const override;
  const MediaType& media_type() const override;
  /// Folders answer the directory media type whatever is declared.
  void set_media_type(MediaType) override {}

  std::optional<iobase::IOBase> parent() const override;
  /// A folder for a joined path ending in "/" or naming a directory, else a file.
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// The directory's entries, read at the first pull and sorted by name;
  /// the glob of the location's pattern when it holds one.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  IOKind kind() const override { return IOKind::Directory; }
  bool is_atomic() const override { return false; }
  /// Whether a record-encoded file lies below (private names never seen).
  bool is_tabular() const override;
  /// Removes every entry below and keeps the directory; absence is success.
  Status clear() override;
  /// With `recursive` the whole tree goes (links unlinked, never followed);
  /// without it only an empty directory.
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the folder form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

  /// Creates the directory with its missing parents.
  Status create_all() const;
  /// Removes the directory itself only; absence is success.
  Status remove_empty() const;
  /// The child handle of a location: a folder when its path ends in "/" or
  /// names a directory, else a file.
  static Result<iobase::IOBase> from_local_url(Url location);

  const Url& location() const { return location_; }

  /// The directory listing itself, with no glob road: with `recursive` a
  /// depth-first walk that enters no folder already on its descent.
  iobase::ChildListing list(bool recursive, bool include_private) const;
  /// The device and inode a listing found this folder under, when one did.
  const std::optional<iobase::DescentKey>& listed_key() const { return listed_key_; }
  void set_listed_key(iobase::DescentKey key) { listed_key_ = key; }

 private:
  Url location_;
  std::optional<iobase::DescentKey> listed_key_;
};

/// The entries of a local directory, read at once and sorted by name; a
/// missing directory lists nothing.
iobase::ChildListing list_directory(const Url& location, bool include_private);

}  // namespace tessmar::local
