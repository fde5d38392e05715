// One local file, read and written with positional calls on one descriptor
// kept while open. The length is bookkeeping published at `flush`/`close`
// and at the end of the handle's life; the capacity is bookkeeping too
// (grown geometrically, nothing padded on disk, so a crash before `flush`
// leaves no trailing zeros). A whole replacement (a cut to 0 followed by
// writes; any `replace_whole`, of a new or empty file too) goes to a
// sibling temporary file renamed over the target when published, so a
// failure, a crash or a dropped handle leaves the stored file whole (or no
// file at all).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "iobase/io_handle.h"
#include "iobase/once_cell.h"
#include "iomedia/record_leaf.h"
#include "uri/uri.h"

namespace tessmar::local {

class LocalFile final : public iomedia::RecordLeaf {
 public:
  /// A file handle for a platform path; its location is the path's file
  /// URL (whose refusal is returned). Opens nothing.
  static Result<std::unique_ptr<LocalFile>> from_path(std::string_view path);
  /// A file handle for a file URL (the platform path's refusal is returned).
  static Result<std::unique_ptr<LocalFile>> from_url(const Url& location);
  /// Publishes a pending length (a failure is logged as a warning); drops
  /// an unpublished replacement.
  ~LocalFile() override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  /// What `pread` answers, read without waiting: none where it would wait on
  /// another call of the handle or on storage (bytes outside the page cache),
  /// before anything is open, and where fewer bytes came than the length
  /// promises (the waiting read then settles what that means).
  std::optional<std::size_t> pread_cached(std::uint64_t offset, std::span<char> buffer) const;
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override;
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  Status replace_whole(std::string_view data) override;
  /// The private sibling a whole replacement would use, written as a stream
  /// on a descriptor of its own (reads of the handle keep the stored file)
  /// and renamed over the target at `commit`, after which the handle holds
  /// the new file; none where a replacement is written in place, and for a
  /// new file whose folder is missing (a write that fails then leaves no
  /// folder behind).
  Result<std::unique_ptr<iobase::StagedReplacement>> stage_replacement() override;
  /// An exclusive advisory lock (`flock`) on the stored file, which every
  /// record commit through a `LocalFile` takes, in this process or another,
  /// so commits into one file run one after another; a descriptor this
  /// handle keeps open on a file since replaced under its name, with no
  /// write of its own pending, is closed, so the commit reads what is
  /// stored now. None for a file not there yet and where no lock can be
  /// had; a second hold taken on the thread that holds the file fails
  /// rather than wait for itself. For a file not there yet, `keeps_stored`
  /// makes the hold's publication of a new file refuse to replace one
  /// another writer created meanwhile ("expected to create a file at ...,
  /// got an existing file"), so the rows that writer stored are not lost.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;
  /// Closes a descriptor left open on a file no longer under the path (or
  /// of another length than this handle last saw), when nothing this handle
  /// wrote is pending in it.
  void drop_replaced_descriptor() const;

  /// `drop_replaced_descriptor`: whole-value reads, byte appends and record
  /// reads start from the file the path names now; the positional calls keep
  /// reading the file as it was opened.
  void refresh_stored() const override { drop_replaced_descriptor(); }

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  std::optional<std::int64_t> modified_time() const override;
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override { declared_ = std::move(media_type); }

  Status flush() override;
  Status open() override;
  bool opened() const override;
  Status close() override;

  std::optional<iobase::IOBase> parent() const override;
  Result<iobase::IOBase> joinpath(std::string_view path) const override;
  /// File whenever a status query of the path succeeds (a directory there
  /// too); unknown when it fails.
  IOKind kind() const override;
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the leaf form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

  /// The platform path.
  const std::string& path() const { return path_; }
  const std::optional<MediaType>& declared() const { return declared_; }
  /// Closes what is open without publishing; a replacement is discarded.
  /// Runs before the file is emptied or unlinked, so that nothing stale is
  /// written back afterwards.
  void discard_state();
  void release() { discard_state(); }
  /// Whether content or length changed since the last publish.
  bool dirty() const;

 private:
  // A sibling temporary file and what moving it over its target needs.
  struct Replacement {
    std::string temporary;   // the replacement file, while one is written
    std::string target;      // the file the replacement goes over
    mode_t target_mode = 0;
    bool keep_mode = false;  // a new file keeps the mode it was created with
  };
  struct State {
    int fd = -1;
    bool writable = false;
    std::uint64_t length = 0;    // the logical length reads and writes see
    std::uint64_t on_disk = 0;   // the bytes the descriptor's file holds
    std::uint64_t capacity = 0;  // grown by writes and `reserve`, exact after a publish
    bool pending = false;        // a length not yet published (dirty)
    Replacement replacement;     // its temporary set while one is written
  };
  class StagedFile;

  LocalFile(std::string path, Url location) : path_(std::move(path)), location_(std::move(location)) {}
  // Opens the file unless open: for writing it is created (with its
  // parents); for reading a missing file leaves nothing open.
  Status ensure_open(State& state, bool for_write) const;
  Status publish(State& state);
  // Creates the sibling of a replacement where one can be made, answering
  // its descriptor; none where the file is written in place. `whole` (a
  // complete new value follows) stages a new or empty file too, and
  // `make_parents` the missing parents of a new one (else none is staged).
  using OpenedReplacement = std::optional<std::pair<int, Replacement>>;
  Result<OpenedReplacement> open_replacement(bool whole, bool make_parents) const;
  // Stages a replacement where one can be made (`open_replacement`).
  Status begin_replacement(State& state, bool whole);
  // Moves the sibling written through `fd` over its target.
  // With `exclusive` the replacement never goes over a file at its name.
  static Status move_over(int fd, const Replacement& replacement, bool exclusive);
  // Publishes a replacement under the creation rule of `exclusive_create_`.
  Status move_over_created(int fd, const Replacement& replacement) const;
  // At least doubles the capacity, to no less than 64 KiB, when `needed`
  // exceeds it.
  static void grow(State& state, std::uint64_t needed);
  void release_locked(State& state) const;

  std::string path_;
  Url location_;
  std::optional<MediaType> declared_;
  iobase::OnceCell<MediaType> inferred_;
  // Shared by positional reads of an open descriptor, which only need it to
  // stay open and the length to hold still; everything that opens, writes,
  // resizes, publishes or closes takes it alone.
  mutable std::shared_mutex lock_;
  mutable State state_;
  // Set while a commit that keeps the stored rows holds a file not there yet
  // and has not created it: its creation, in place or by a rename, fails
  // where another writer's file is there by then.
  mutable std::atomic<bool> exclusive_create_{false};
  // The lock such a commit takes on the file once it created it.
  mutable std::unique_ptr<iobase::CommitHold> created_hold_;
};

/// What publishing a file under a second name answered.
enum class LinkOutcome { Linked, NameTaken, Unsupported };

/// Gives the file at `from` the further name `to` as a hard link, which never
/// replaces a file already there: two writers publishing one name cannot both
/// succeed. `Unsupported` where the file system keeps no links (the caller
/// falls back to a plain write); any other failure is an error.
Result<LinkOutcome> link_new_name(const std::string& from, const std::string& to);

}  // namespace tessmar::local
