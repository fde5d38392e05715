// The folder handle of an object store: one key prefix in a bucket (or the
// whole bucket or container), listed page by page, walked recursively,
// cleared in batches and removed with its bucket where it is one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iobase/io_handle.h"
#include "iomedia/record_tree.h"
#include "s3/client/objects.h"
#include "uri/uri.h"

namespace tessmar::s3 {

/// One listed thing: an object with its size, or a common prefix.
struct ListingEntry {
  std::string key;
  std::optional<std::uint64_t> size;  ///< none for a common prefix
};

/// The pages of one listing, fetched one at a time as they are used.
class ObjectListing {
 public:
  ObjectListing(std::shared_ptr<StoreClient> client, std::string bucket, std::string prefix,
                std::optional<std::string> delimiter);
  /// The next entry; none at the end; a failed page once, then the end.
  Result<std::optional<ListingEntry>> next();

 private:
  Status next_page();
  std::shared_ptr<StoreClient> client_;
  std::string bucket_;
  std::string prefix_;
  std::optional<std::string> delimiter_;
  std::optional<std::string> token_;
  std::uint16_t page_size_;
  bool exhausted_ = false;
  std::deque<ListingEntry> entries_;
};

class S3Folder final : public iomedia::RecordTree {
 public:
  static Result<std::unique_ptr<S3Folder>> with_client(std::shared_ptr<StoreClient> client, Url location);
  static Result<std::unique_ptr<S3Folder>> from_location(std::string_view text, StoreOptions options);
  static Result<std::unique_ptr<S3Folder>> from_parts(Provider provider, std::string_view container,
                                                      std::string_view key, StoreOptions options);

  Result<std::size_t> pread(std::uint64_t, std::span<char>) const override { return std::size_t{0}; }
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override { return 0; }
  std::uint64_t capacity() const override { return 0; }
  Status reserve(std::uint64_t) override { return ok_status(); }
  /// 0 makes sure the bucket exists (at a bucket root); any other size is refused.
  Status truncate(std::uint64_t size) override;
  Result<std::string> read_bytes() const override { return std::string(); }
  Result<std::string> read_range_bytes(std::uint64_t, std::uint64_t) const override { return std::string(); }
  /// No bytes make sure the bucket exists; bytes are refused after that.
  Status replace_whole(std::string_view data) override;

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  const MediaType& media_type() const override;
  void set_media_type(MediaType) override {}

  std::optional<iobase::IOBase> parent() const override;
  /// A folder for a joined path ending in "/", else a path resolved on first use.
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  IOKind kind() const override { return IOKind::Directory; }
  bool is_atomic() const override { return false; }
  /// Deletes every object under the prefix, in batches.
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the folder form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

  /// Deletes the bucket of a folder at its root; nothing below it.
  Status delete_bucket() const;
  /// The backend listing, read page by page as it is pulled: the objects and
  /// common prefixes under "/", or with `recursive` every object below and
  /// the folders between; private names ("." first) left out unless asked for.
  iobase::ChildListing list(bool recursive, bool include_private) const;
  /// The listing, or the glob a location holding a glob segment spells.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  /// A pattern whose first piece is a glob lists only the keys that start
  /// with the piece's literal head.
  Result<iobase::ChildListing> glob(std::string_view pattern, bool include_private) const override;
  bool is_tabular() const override;
  /// Marks a folder a listing made: a directory whatever its name holds.
  void mark_listed() { listed_ = true; }

  const std::string& bucket() const { return bucket_; }
  const std::string& prefix() const { return prefix_; }
  const Url& location() const { return location_; }
  const std::shared_ptr<StoreClient>& client() const { return client_; }
  std::string display() const;

 private:
  S3Folder(std::shared_ptr<StoreClient> client, Url location, std::string bucket, std::string prefix)
      : client_(std::move(client)), location_(std::move(location)), bucket_(std::move(bucket)), prefix_(std::move(prefix)) {}

  std::shared_ptr<StoreClient> client_;
  Url location_;
  std::string bucket_;
  std::string prefix_;
  bool listed_ = false;
};

/// The folder that holds a location, sharing the client; none when there is
/// no parent or it names no container.
std::optional<iobase::IOBase> folder_above(const std::shared_ptr<StoreClient>& client, const Url& location);

/// The handle of a listed entry below a folder's location: a folder for a
/// common prefix (no size), an object knowing its size otherwise.
Result<iobase::IOBase> child_handle(const std::shared_ptr<StoreClient>& client, const Url& location,
                                    std::string_view relative, std::optional<std::uint64_t> size);

/// What a listing of a folder's keys holds: the folder's client, location
/// and prefix, and the pages of the keys below it that start with `narrowed`.
struct FolderCursor {
  FolderCursor(const S3Folder& folder, bool include_private, std::string_view narrowed,
               std::optional<std::string> delimiter);
  std::shared_ptr<StoreClient> client;
  Url location;
  std::string prefix;
  bool include_private;
  ObjectListing listing;
};

/// Every object below a folder at any depth, each folder between them once,
/// just before its first child; pages are fetched as the walk needs them.
/// `narrowed` lists only the keys below the folder that start with it.
class FolderWalk final : public iobase::ChildIterator {
 public:
  FolderWalk(const S3Folder& folder, bool include_private, std::string_view narrowed = {});
  /// The next handle; none at the end.
  iobase::ListingItem next() override;

 private:
  FolderCursor at_;
  std::vector<std::string> directories_;
  std::deque<Result<iobase::IOBase>> queue_;
};

}  // namespace tessmar::s3
