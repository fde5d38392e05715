// The files one table write puts on storage, until the commit that publishes
// them keeps them, and the local staging of a file bound for remote storage:
// written into a private staging folder of the write, uploaded to its final
// handle in one request (or one multipart upload), then removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "holder/io_base.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/manifest/manifest_file.h"
#include "media_type/media_type.h"

namespace tessmar {
class Field;
}

namespace tessmar::iceberg {

class PartitionSpec;
class Table;
struct WriteContext;

/// The staging record of one table write: the optional local staging
/// folder, the files placed in the table's storage so far (relative path
/// and handle, in recording order, behind "the iceberg staging record"
/// lock) and the kept flag. Released unkept, it deletes those files, the
/// last recorded first; released either way, it removes the staging folder.
class StagingRecord {
 public:
  /// A record staging below `folder` (a local path whose last segment is
  /// the write's own staging folder name), or writing straight to the final
  /// handles without one. Nothing is created yet.
  explicit StagingRecord(std::optional<std::string> folder = std::nullopt);
  /// Releases the record when nobody did.
  ~StagingRecord();
  StagingRecord(const StagingRecord&) = delete;
  StagingRecord& operator=(const StagingRecord&) = delete;

  /// The local staging folder, when the write stages.
  const std::optional<std::string>& folder() const { return folder_; }
  /// Whether `keep` ran.
  bool kept() const;

  /// Appends (relative path, handle); a poisoned record drops the handle
  /// and fails with `staging::poisoned_error`.
  [[nodiscard]] Status record_file(std::string relative_path, iobase::IOBase handle);
  /// Takes the first entry of exactly `relative_path` out of the list and
  /// deletes its file (a failure is logged at warning, never returned); a
  /// path never recorded does nothing. Fails only on a poisoned record.
  [[nodiscard]] Status remove_file(std::string_view relative_path);
  /// Sets the kept flag, then forgets every entry without deleting it; a
  /// poisoned record only skips the forgetting.
  void keep();
  /// Keeps every recorded file because the commit of `snapshot_id` could
  /// not be confirmed, logging "the iceberg file {path} was kept: the commit
  /// of snapshot {id} could not be confirmed" at warning once per file.
  void keep_unconfirmed(std::int64_t snapshot_id);
  /// Ends the record: unkept, every recorded file is deleted, last recorded
  /// first (each failure logged at warning, a missing file passed over);
  /// then the staging folder goes with everything below it (a link in its
  /// place is unlinked, never followed). Runs once; later calls do nothing.
  void release();

  /// The relative paths recorded, in order; fails on a poisoned record.
  [[nodiscard]] Result<std::vector<std::string>> paths() const;
  /// The staging folder, made the first time a file is staged: created
  /// exclusively (an existing one is refused, never reused) with mode 0700,
  /// its parent folders made as needed. Fails without a staging folder.
  [[nodiscard]] Result<std::string> ensure_folder();
  /// Marks the record as if a writer had failed while holding its lock.
  void poison();

  // The names earlier callers used, kept as forwards.
  [[nodiscard]] Status register_file(std::string relative_path, iobase::IOBase handle) {
    return record_file(std::move(relative_path), std::move(handle));
  }
  [[nodiscard]] Status discard_beaten(std::string_view relative_path) { return remove_file(relative_path); }
  void mark_committed() { keep(); }
  bool committed() const { return kept(); }

 private:
  struct Entry {
    std::string path;
    iobase::IOBase handle;
  };
  std::optional<std::string> folder_;
  mutable std::mutex mutex_;
  // Guards the making of the staging folder, apart from the list.
  std::mutex folder_mutex_;
  bool kept_ = false;
  bool poisoned_ = false;
  bool released_ = false;
  bool folder_made_ = false;
  std::vector<Entry> entries_;
};

namespace staging {

/// "the iceberg staging record was poisoned by a panicking writer".
Error poisoned_error();

/// Writes one file's content into the handle it is given.
using WriteStep = std::function<Status(iobase::IOBase& handle)>;

/// Places one file at `destination` (consumed) under `relative_path`: with
/// a staging folder the step writes a private staged copy (O_EXCL and
/// O_NOFOLLOW, mode 0600) that is uploaded and then deleted; without one it
/// writes the destination directly. A failed write, flush or upload discards
/// the destination (`discard_written`). On success the destination is
/// recorded in `record`; answers the file's size in bytes.
[[nodiscard]] Result<std::uint64_t> stage_file(iobase::IOBase destination, std::string_view relative_path,
                                               StagingRecord& record, const MediaType& media_type,
                                               const WriteStep& write_step);

/// A local-file handle on `path` with its file URL and no declared media
/// type; writing it creates the file.
[[nodiscard]] Result<iobase::IOBase> local_file_handle(std::string_view path);

/// Uploads the local file at `local_path` (`size` bytes) to `destination`:
/// an object-store object in one request below the store's single-request
/// limit (a zero-byte file too), else one multipart upload streamed from
/// the file; any other handle gets the bytes as its whole content.
[[nodiscard]] Status upload_staged_file(iobase::IOBase& destination, std::string_view local_path, std::uint64_t size);

/// Drops what was written into `destination` (an object-store object drops
/// its unsent bytes, any other handle deletes its resource), ignoring the
/// outcome; answers `error`.
Error discard_written(iobase::IOBase destination, Error error);

/// Writes the manifest "metadata/{name}" of `entries` under `spec` through
/// the context's staging record and answers its manifest-list row: path,
/// length, spec id, data content, `sequence_number`, the smaller of it and
/// the entries' data sequence numbers, the context's snapshot id, the six
/// counts present and 0 (the caller sets them) and the partition summaries.
[[nodiscard]] Result<manifest::ManifestFile> stage_manifest(const Table& table, std::string_view name,
                                                            const PartitionSpec& spec,
                                                            const std::vector<manifest::ManifestEntry>& entries,
                                                            std::int64_t sequence_number, const WriteContext& context);

}  // namespace staging

namespace manifest {

/// The partition summaries of a manifest's entries, one per field of
/// `spec` in order: contains null, contains NaN (floating fields only) and
/// the single-value bounds of the other values; NaN never becomes a bound.
[[nodiscard]] Result<std::vector<PartitionFieldSummary>> partition_summaries(const PartitionSpec& spec,
                                                                            const Field& schema,
                                                                            const std::vector<ManifestEntry>& entries);

}  // namespace manifest

}  // namespace tessmar::iceberg
