// The handle of one object on Amazon S3, Google Cloud Storage or Azure Blob
// Storage: reads by ranged requests, writes staged in memory and uploaded
// whole when the handle flushes, closes, appends or is written whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "iobase/once_cell.h"
#include "iomedia/record_leaf.h"
#include "s3/client/objects.h"
#include "uri/uri.h"

namespace tessmar::s3 {

// One stored container: its record operations are the leaf's, over the
// object's bytes.
class S3File final : public iomedia::RecordLeaf {
 public:
  /// The handle of the object a location names, sharing the client.
  static Result<std::unique_ptr<S3File>> with_client(std::shared_ptr<StoreClient> client, Url location);
  /// A handle with its own client built from the options.
  static Result<std::unique_ptr<S3File>> from_location(std::string_view text, StoreOptions options);
  static Result<std::unique_ptr<S3File>> from_parts(Provider provider, std::string_view container,
                                                    std::string_view key, StoreOptions options);
  /// Publishes staged bytes not yet uploaded, as `flush` would; a failure is dropped.
  ~S3File() override;
  /// The handle knowing the object's size (a listed object), so `size` sends nothing.
  void with_known_size(std::uint64_t size);
  /// Drops staged bytes and cached metadata; nothing is published.
  Status discard_state();
  /// Whether the object's bytes are held in memory.
  bool is_staged() const;
  /// Replaces the object with the `size` bytes `reader` gives, dropping the
  /// bytes the handle holds: one request below the single-request limit (a
  /// zero-byte object too), else one multipart upload streamed from the
  /// reader. The handle then stands for the stored object.
  Status upload_from(iobase::ByteReader& reader, std::uint64_t size);
  /// The length from which an upload goes in parts: the lesser of the
  /// client's multipart threshold and the provider's single-request limit.
  std::uint64_t single_request_limit() const;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  /// Staged bytes, else one GET of the whole object streamed into the target.
  Status read_bytes_into(iobase::ReadTarget& out) const override;
  /// Staged bytes, nothing past a size the open handle knows, else one
  /// ranged GET (refreshed and resent by the client as its errors ask).
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override;
  /// Unless staged or the size is known, one suffix-range GET answers both
  /// (Azure, which takes no suffix range, asks the size first).
  Result<iobase::Tail> read_tail(std::uint64_t length) const override;
  Result<std::uint64_t> append_bytes(std::string_view data) override;
  Status replace_whole(std::string_view data) override;
  /// Unstaged, one ranged request for exactly the window.
  Result<Digest> read_range_digest(std::uint64_t offset, std::uint64_t length,
                                   DigestAlgorithm algorithm) const override;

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
  /// File for unpublished staged bytes or a listed object, else what the
  /// metadata says (a request unless open): unknown when missing.
  IOKind kind() const override;
  /// An object holds no other resources: answered without a request.
  bool is_container() const override { return false; }
  /// Stores an empty object.
  Status clear() override;
  /// Deletes the object; a missing one is no error.
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the leaf form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;
  /// An object takes no lock: the commit learns the version it reads (one
  /// metadata request, before its first, where it keeps the stored rows), reads only that
  /// version and uploads only over it (or where no object is, for one that
  /// was missing), each upload naming the version the last one stored. A
  /// writer that stored the object meanwhile makes the commit fail, its
  /// object left as it stored it. Commits through this one handle take turns.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;

  const std::string& bucket() const { return bucket_; }
  const std::string& key() const { return key_; }
  const std::shared_ptr<StoreClient>& client() const { return client_; }
  /// The location as messages and displays show it.
  std::string display() const;
  /// What the store says of the object: none when it does not exist.
  Result<std::optional<ObjectMeta>> metadata() const;

 private:
  enum class Known : std::uint8_t { Unfetched, Absent, Known };
  struct State {
    std::optional<std::string> staged;
    bool dirty = false;
    /// The stored object the staged bytes were read from: their upload
    /// replaces only that one (or, for none, stores where none is yet).
    /// Empty where they were not read, or the store named no version.
    std::optional<WriteCondition> staged_from;
    Known metadata = Known::Unfetched;
    ObjectMeta meta;
    bool open = false;
    /// The size a listing gave, until the handle learns or writes another.
    std::optional<std::uint64_t> listed_size;
    /// While a record commit holds the handle: whether its requests name a
    /// stored version (an overwrite's first upload names none), and which
    /// one (none: no object was there).
    bool pinned = false;
    bool conditional = false;
    std::optional<std::string> version;
    /// Whether the pinned version is known yet: it is asked for before the
    /// commit's first request, so a commit refused before it sends nothing.
    bool version_known = false;
    /// The pinned version's size (0 for none): the commit's sizes and reads agree.
    std::uint64_t pinned_size = 0;
  };
  class CommitTurn;

  S3File(std::shared_ptr<StoreClient> client, Url location, std::string bucket, std::string key)
      : client_(std::move(client)), location_(std::move(location)), bucket_(std::move(bucket)), key_(std::move(key)) {}
  // Fills the staged bytes with the stored object unless staged (lock held).
  Status ensure_staged(State& state) const;
  // Uploads staged dirty bytes (lock held).
  Status upload_staged(State& state);
  std::uint64_t byte_size(State& state) const;
  std::string content_type() const;
  // Records an object length a ranged read learned.
  void learn_length(std::uint64_t length) const;
  // The version a pinned commit's reads name; empty when they name none (lock held).
  Result<std::string> read_version(State& state) const;
  // The condition of a pinned commit's upload; none when it names none (lock held).
  Result<std::optional<WriteCondition>> write_condition(State& state) const;
  // Learns the stored version a pinned commit names, once (lock held).
  Status learn_version(State& state) const;
  // Names what an upload stored as the version the commit's next upload replaces (lock held).
  void stored_version(State& state, StoredObject stored, std::uint64_t size);
  // The version a condition names for the object the metadata describes.
  std::optional<std::string> version_of(const ObjectMeta& meta) const;
  void end_commit();

  std::shared_ptr<StoreClient> client_;
  Url location_;
  std::string bucket_;
  std::string key_;
  std::optional<MediaType> declared_;
  iobase::OnceCell<MediaType> inferred_;
  mutable std::mutex lock_;
  mutable State state_;
  // Commits through this handle, one at a time.
  std::mutex commit_lock_;
  std::condition_variable commit_turn_;
  bool committing_ = false;
  std::thread::id committer_;
};

}  // namespace tessmar::s3
