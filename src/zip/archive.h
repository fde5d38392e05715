// A zip archive stored behind any storage handle, used as a folder tree: the
// directory loaded from the end of the archive, member lookups and folder
// tests, listings, removal, and the write-back that compacts removed members
// away under a fresh central directory. One archive object is shared by
// every zip handle that points into it; one mutex guards all of its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coding/content_coding.h"
#include "error/error.h"
#include "uri/uri.h"
#include "zip/format.h"

namespace tessmar::iobase {
class IOBase;
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::zip {

/// Where an interrupted compaction stands, so a retried write-back resumes
/// it exactly: bytes already moved are never read again from places the
/// move may have overwritten.
struct CompactionProgress {
  std::string key;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  /// The header as it is rewritten at `to` (its first bytes, patched).
  std::string header;
  std::uint64_t header_length = 0;
  bool header_written = false;
  /// Bytes after the rewritten header moved so far.
  std::uint64_t moved = 0;
  /// A chunk read but not yet known written.
  std::string pending;
};

/// The loaded directory of an archive.
struct ZipDirectory {
  std::string comment;
  std::map<std::string, ZipEntry> members;
  std::uint64_t central_directory_start = 0;
  std::uint64_t leading_bytes = 0;
  std::map<std::string, std::uint64_t> data_offsets;
  std::set<std::string> checked_names;
  std::uint64_t storage_end = 0;
  bool directory_changed = false;
  bool data_changed = false;
  std::optional<CompactionProgress> compaction;
};

/// A listing item: a path below the archive root and whether it is a folder.
struct ZipChild {
  std::string path;
  bool folder = false;
  friend bool operator==(const ZipChild&, const ZipChild&) = default;
};

/// The values a fresh entry of a member write starts from.
ZipEntry new_member_entry(std::string key, std::uint16_t method, std::int64_t modified);
/// What a rewrite keeps of the member it replaces: version made by,
/// external attributes and comment.
void keep_member_attributes(ZipEntry& entry, const ZipEntry& stored);
/// The current time in nanoseconds since the epoch; 0 before it.
std::int64_t now_nanos();

class ZipArchive {
 public:
  explicit ZipArchive(iobase::IOBase storage);
  /// An archive over any handle kind (a wrapper, or a handle of tests).
  explicit ZipArchive(std::unique_ptr<iobase::IOHandle> storage);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  /// The storage handle's location, else "mem://0/0x0".
  const Url& location() const { return location_; }
  std::uint64_t read_requests() const { return read_requests_.load(); }
  std::uint64_t write_requests() const { return write_requests_.load(); }

  // --- locking operations: each takes the mutex and loads the directory ---

  /// Loads the directory.
  Status open();
  /// Whether the directory is loaded now.
  bool directory_loaded();
  /// Writes pending changes back; the directory stays loaded.
  Status flush();
  /// `read_directory_for_change` under the mutex: what a change's checks
  /// then read is the directory stored now.
  Status load_for_change();
  /// Writes pending changes back, then drops the directory.
  Status close();
  /// A copy of the entry whose key equals `key` byte for byte.
  Result<std::optional<ZipEntry>> find_member_locked(std::string_view key);
  /// Whether a normalised path is a folder; the root always is.
  Result<bool> is_folder(std::string_view path);
  /// The children of a normalised folder path, in path order.
  Result<std::vector<ZipChild>> list_children(std::string_view path, bool recursive, bool include_private);
  /// Removes the member and the folder member of a path; answers whether one existed.
  Result<bool> unlink_member(std::string_view path);
  /// Removes an empty folder or a member and writes the archive back; the
  /// root removes the storage. `location` names the handle in messages.
  Status remove_path(const Url& location, std::string_view path);
  /// The parent of the archive's own storage handle.
  std::optional<iobase::IOBase> parent();
  /// Drops the directory and removes the storage.
  Status delete_storage();
  /// The absolute offset of a member's first data byte.
  Result<std::uint64_t> data_offset(const ZipEntry& entry);
  /// Reads a range of the storage (one counted request).
  Result<std::string> read_storage_range(std::uint64_t offset, std::uint64_t length);
  /// A positional read of the storage (one counted request).
  Result<std::size_t> pread_storage(std::uint64_t offset, std::span<char> buffer);

  /// The starting point a read at decoded offset `offset` may use: the
  /// compressed and decoded offsets of a checkpoint that the stored bytes
  /// confirm, else (0, 0). A table the bytes deny is dropped.
  Result<std::pair<std::uint64_t, std::uint64_t>> checkpoint_start(const ZipEntry& entry, std::uint64_t data_start,
                                                                   std::uint64_t offset);

  // --- with the mutex held by the caller ---

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  /// The storage handle (for callers that hold the lock, and tests).
  const iobase::IOHandle& storage() const { return *storage_; }
  /// The loaded directory, loaded when absent.
  Result<ZipDirectory*> read_directory();
  /// `read_directory` for a change: a loaded directory with no change of
  /// this archive pending is read again when the storage no longer ends
  /// where it did (another archive over the same storage wrote to it), so
  /// the change never writes a stale directory back over theirs.
  Result<ZipDirectory*> read_directory_for_change();
  /// Turns the pending changes into bytes on the storage.
  Status write_back();
  Result<std::uint64_t> data_offset_locked(const ZipEntry& entry);
  Result<std::string> read_storage_range_locked(std::uint64_t offset, std::uint64_t length);

  /// A member's location: the archive location with the member path as its
  /// fragment ("//" after a fragment it already has, for nested archives).
  static Url member_uri(const Url& location, std::string_view member);
  /// The display text of `member_uri`, credentials masked.
  static std::string member_display(const Url& location, std::string_view member);

  // --- member writes ---------------------------------------------------
  //
  // Members go in place over the stored central directory, as zipfile's
  // append mode does: a crash between a member's first byte and the
  // write-back that follows leaves the storage without a directory.

  /// The coding a new member gets (deflate) and its level (6, on 0-9).
  ContentCoding write_coding() const { return write_coding_; }
  std::uint8_t write_level() const { return write_level_; }
  /// Decoded bytes between checkpoints of a compressed member written here.
  std::uint64_t checkpoint_interval() const { return checkpoint_interval_; }

  /// Writes a member whole at the append position and records it in the
  /// loaded directory (the caller flushes). A failure after the first byte
  /// sent writes the unchanged directory back over the stray bytes.
  Result<ZipEntry> write_member(std::string_view path, std::string_view content, ContentCoding coding);
  /// With the lock held: writes a member without content from a prepared entry.
  Result<ZipEntry> write_empty_member(ZipEntry entry, ContentCoding coding);
  /// Empties a stored member (its attributes kept); a missing one is left missing.
  Status clear_member(std::string_view key, ContentCoding coding);
  /// Makes sure a folder exists: its folder member, or for the root a
  /// written (possibly empty) archive.
  Status ensure_folder(std::string_view path);
  /// Removes every member below a folder and writes the archive back.
  Status clear_folder(std::string_view path);

 private:
  friend class ZipMemberSink;
  /// The member key a write path names, or the refusal of the path, the
  /// coding or the name's length.
  Result<std::pair<std::string, std::uint16_t>> check_write(std::string_view path, ContentCoding coding) const;
  Result<ZipEntry> encode_member(ZipDirectory& dir, ZipEntry entry, std::string_view content, ContentCoding coding,
                                 std::uint64_t interval);
  void commit_entry(ZipDirectory& dir, ZipEntry entry, std::uint64_t data_start);

  Status compact(ZipDirectory& directory);
  Status move_member(ZipDirectory& directory, CompactionProgress& progress);

  std::mutex mutex_;
  std::optional<ZipDirectory> directory_;
  std::unique_ptr<iobase::IOHandle> storage_;
  std::atomic<std::uint64_t> read_requests_{0};
  std::atomic<std::uint64_t> write_requests_{0};
  Url location_;
  ContentCoding write_coding_ = ContentCoding::Deflate;
  std::uint8_t write_level_ = 6;
  std::uint64_t checkpoint_interval_ = 65536;
  /// The chunk buffer member writes reuse.
  std::string write_buffer_;
};

}  // namespace tessmar::zip
