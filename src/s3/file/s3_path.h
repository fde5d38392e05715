// An object-store location whose role is learned on first need: one listing
// of its key (two at most) decides between an object and a folder, and the
// handle built for it answers every later operation.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "iobase/io_handle.h"
#include "iobase/once_cell.h"
#include "iomedia/record_tree.h"
#include "s3/client/objects.h"
#include "uri/uri.h"

namespace tessmar::s3 {

class S3File;
class S3Folder;

class S3Path final : public iomedia::RecordTree {
 public:
  static Result<std::unique_ptr<S3Path>> with_client(std::shared_ptr<StoreClient> client, Url location);
  static Result<std::unique_ptr<S3Path>> from_location(std::string_view text, StoreOptions options);
  static Result<std::unique_ptr<S3Path>> from_parts(Provider provider, std::string_view container,
                                                    std::string_view key, StoreOptions options);
  ~S3Path() override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  Status read_bytes_into(iobase::ReadTarget& out) const override;
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override;
  Result<iobase::Tail> read_tail(std::uint64_t length) const override;
  Result<std::uint64_t> append_bytes(std::string_view data) override;
  Status replace_whole(std::string_view data) override;
  /// The object's (`S3File::hold_for_commit`); none for a folder.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override { declared_ = std::move(media_type); }

  Status flush() override;
  Status open() override;
  bool opened() const override;
  Status close() override;

  std::optional<iobase::IOBase> parent() const override;
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// File, directory or unknown (nothing stored there); unknown when the listing fails.
  IOKind kind() const override;
  bool is_atomic() const override;
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the resolving form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;
  /// The folder's listing once the role says container, else nothing.
  iobase::ChildListing children(bool recursive, bool include_private) const override;
  /// A pattern led by a glob piece lists the folder the role names.
  Result<iobase::ChildListing> glob(std::string_view pattern, bool include_private) const override;
  bool is_tabular() const override;
  /// A folder's coding is identity; an object's its media type's.
  ContentCoding codec() const override;

  /// What the location names: file, directory or unknown, or the listing's error.
  Result<IOKind> resolve() const;
  /// Forgets the listed role, so the next operation lists again.
  void reset_resolution() const;
  const std::shared_ptr<StoreClient>& client() const { return client_; }
  std::string display() const;

 private:
  using Resolved = std::variant<std::monostate, std::unique_ptr<S3File>, std::unique_ptr<S3Folder>>;
  S3Path(std::shared_ptr<StoreClient> client, Url location, std::string bucket, std::string key);
  Result<std::unique_ptr<S3File>> object_handle() const;
  // Whether the location reads as a folder before anything is asked.
  bool names_folder() const;
  // The resolved handle, building it (lock held); none for a read of nothing.
  Result<iobase::IOHandle*> resolved_for(bool write) const;

  std::shared_ptr<StoreClient> client_;
  Url location_;
  std::string bucket_;
  std::string key_;
  std::optional<MediaType> declared_;
  iobase::OnceCell<MediaType> inferred_;
  mutable std::mutex handle_lock_;
  mutable Resolved resolved_;
  mutable std::mutex kind_lock_;
  mutable std::optional<IOKind> cached_kind_;
};

}  // namespace tessmar::s3
