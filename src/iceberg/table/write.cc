// The table write: the partition groups of a layout written as data files
// by the partitioned writers, one manifest listing them, the manifests of
// carried files, and the data commit that publishes everything as one
// snapshot. A commit that fails is checked against the stored metadata
// once before the write's files may go: a published snapshot is a success.
#include "iceberg/table/write_plan.h"

#include <arrow/api.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "error/arrow_status.h"
#include "fs/location.h"
#include "iceberg/manifest/writers.h"
#include "iceberg/statistics/data_file.h"
#include "iceberg/table/data_commit.h"
#include "iceberg/staging/data_files.h"
#include "iceberg/staging/staging.h"
#include "iceberg/table/table.h"
#include "log/log.h"
#include "media_type/media_type.h"

namespace tessmar::iceberg {
namespace {

// Turns the partition groups of a layout into data files, lists them in manifests and commits the
// result as one snapshot. The schema, spec, options and sort order are resolved before staging
// opens, so a table that cannot be written is refused before any file exists. One snapshot id then
// ties the steps together: it names the staging record and the manifests, goes into the commit and
// is what a failed commit is looked up by. The context and the commit request share the staging
// record, which is told to keep the files when the stored metadata names the snapshot or cannot be
// read. Compaction comes last and cannot undo the write.
constexpr std::string_view kWriteLog = "tessmar::iceberg::table";
// The largest signed 32-bit value. Manifest rows hold their file counts in that type, so a count
// is compared with this limit before it is cast.
constexpr std::uint64_t kMaxCommitFiles = 2147483647ULL;

Error driver_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

}  // namespace

// Gives the folder of one partition tuple, or an empty string for a spec without fields. The path
// is checked segment by segment, so that it cannot step out of the data folder: "a=1/../b" is
// refused at its second segment.
Result<std::string> table::partition_folder(const PartitionSpec& spec, std::span<const Scalar> values) {
  if (spec.fields().empty()) return std::string();
  TM_ASSIGN_OR_RETURN(std::string path, partition::storage_path(spec, values));
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    // For the last segment end is npos, and substr cuts the oversized length down to what is left.
    // After a trailing slash start equals the path's size, which substr allows: "a=1/" gives an
    // empty segment and is refused.
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos) {
      return driver_error("expected partition path segments below data/, got " + path);
    }
    // Tested after the segment check, so that the last segment is checked too.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

// Lists the carried files again in new manifests, one for each partition spec among them, because
// a manifest is staged under a single spec. Groups keep the order in which their specs first
// appear; no carried files give no manifests.
Result<std::vector<manifest::ManifestFile>> Table::write_carried_manifests(
    const std::vector<CarriedFile>& carried, std::int64_t sequence_number, const WriteContext& context) const {
  struct SpecGroup {
    PartitionSpec spec;
    std::vector<manifest::ManifestEntry> entries;
  };
  std::vector<SpecGroup> groups;
  for (const CarriedFile& file : carried) {
    const std::int32_t spec_id = file.spec.spec_id();
    auto found = std::find_if(groups.begin(), groups.end(),
                              [spec_id](const SpecGroup& g) { return g.spec.spec_id() == spec_id; });
    if (found == groups.end()) {
      groups.push_back(SpecGroup{file.spec, {}});
      // Looked up again because push_back may have moved the vector's storage and left the old
      // iterator dangling.
      found = std::prev(groups.end());
    }
    found->entries.push_back(table::existing_entry(file.entry));
  }
  std::vector<manifest::ManifestFile> rows;
  for (std::size_t n = 0; n < groups.size(); ++n) {
    const SpecGroup& group = groups[n];
    if (group.entries.size() > kMaxCommitFiles) {
      return driver_error("expected fewer than " + std::to_string(kMaxCommitFiles) + " existing files in a manifest, got " +
                         std::to_string(group.entries.size()));
    }
    std::int64_t rows_sum = 0;
    for (const manifest::ManifestEntry& entry : group.entries) {
      // The builtin returns true when the sum does not fit, and the function then leaves at once,
      // so a wrapped total never reaches a manifest row.
      if (__builtin_add_overflow(rows_sum, entry.data_file.metrics.record_count, &rows_sum)) {
        return driver_error("expected existing row count fitting i64, overflowed at " + entry.data_file.path);
      }
    }
    // Numbering starts at 1 because write_with uses m0 for the newly added files. Under snapshot
    // 77 the carried groups become 77-m1.avro, 77-m2.avro and so on, beside 77-m0.avro.
    const std::string name = std::to_string(context.snapshot_id) + "-m" + std::to_string(n + 1) + ".avro";
    TM_ASSIGN_OR_RETURN(manifest::ManifestFile row,
                        staging::stage_manifest(*this, name, group.spec, group.entries, sequence_number, context));
    row.existing_files_count = static_cast<std::int32_t>(group.entries.size());
    row.existing_rows_count = rows_sum;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::size_t> Table::write(WriteLayout layout, std::string_view operation, std::optional<CarriedBase> carried) {
  return write_with(std::move(layout), operation, std::move(carried), staging::write_data_files);
}

// Takes the writer as a parameter; write passes the standard one. The result is the number of data
// files written, not of rows.
Result<std::size_t> Table::write_with(WriteLayout layout, std::string_view operation,
                                      std::optional<CarriedBase> carried, const GroupWriter& writer) {
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  TM_ASSIGN_OR_RETURN(const PartitionSpec* default_spec, metadata_.default_partition_spec());
  const PartitionSpec spec = *default_spec;
  // Called for its status alone: a spec that rows cannot be placed under ends the write here.
  TM_TRY(partition::place_row(spec));
  TM_ASSIGN_OR_RETURN(WriteOptions options, IcebergOptions::write_options(options_, metadata_));
  TM_TRY(table::require_data_mime_type(options.data_mime_type));
  TM_ASSIGN_OR_RETURN(const SortOrder* order, metadata_.default_sort_order());
  TM_ASSIGN_OR_RETURN(SortKeys keys, table::sort_keys(*order, spec.fields(), *current));
  TM_ASSIGN_OR_RETURN(const std::int64_t sequence_number, table::next_sequence_number(metadata_));

  WriteContext context;
  context.sort_order_id = keys.sort_order_id;
  // Files are named "{location}/{relative}": one separator, whatever the location ends with.
  context.location = metadata_.location;
  while (!context.location.empty() && context.location.back() == '/') context.location.pop_back();
  // A copy of its own, so that the context does not depend on the pointer obtained from the
  // metadata.
  context.schema = std::make_shared<const Field>(*current);
  context.sort_keys = std::move(keys.keys);
  context.snapshot_id = table::new_snapshot_id();
  TM_ASSIGN_OR_RETURN(context.staging, table::open_staging(options.staging, has_remote_root(), context.snapshot_id));
  // The group count must be read before the groups are cleared below, and the options before they
  // are moved into the context.
  context.threads_per_group = table::threads_per_group(options.write_parallelism, layout.groups.size());
  context.merge = layout.merge;
  context.options = std::move(options);
  // The location may carry credentials, so log lines use this masked form.
  const std::string masked = fs::location::mask_credentials(context.location);
  TM_LOG(Debug, kWriteLog,
         "writing an iceberg " + std::string(operation) + " snapshot " + std::to_string(context.snapshot_id) +
             " to " + masked + " in " + std::to_string(layout.groups.size()) + " partition groups");

  DataCommit request;
  request.operation = std::string(operation);
  request.snapshot_id = context.snapshot_id;
  request.staging = context.staging;

  std::vector<GroupWriteTask> tasks;
  tasks.reserve(layout.groups.size());
  // All tasks are built before the first group is written, so one refused partition path stops the
  // write with no data file started. Each task owns its group and a root handle of its own.
  for (PartitionGroup& group : layout.groups) {
    TM_ASSIGN_OR_RETURN(std::string path, table::partition_folder(spec, group.partition));
    TM_ASSIGN_OR_RETURN(iobase::IOBase root, root_.joinpath("."));
    tasks.push_back(GroupWriteTask{std::move(group), std::move(path), std::move(root)});
  }
  layout.groups.clear();
  TM_ASSIGN_OR_RETURN(std::vector<manifest::DataFile> files, table::write_groups(std::move(tasks), context, writer));

  // The totals, and the file count below, are taken while the list is whole; the manifest loop
  // moves each file out of it.
  TM_ASSIGN_OR_RETURN(request.added_records, manifest::sum_record_count(files));
  TM_ASSIGN_OR_RETURN(request.added_files_size, manifest::sum_file_size(files));
  TM_LOG(Info, kWriteLog,
         "wrote " + std::to_string(request.added_records) + " rows as " + std::to_string(files.size()) +
             " iceberg data files (" + std::to_string(request.added_files_size) + " bytes) for the " +
             request.operation + " snapshot " + std::to_string(request.snapshot_id) + " of " + masked);
  if (files.size() > kMaxCommitFiles) return table::too_many_files_error(files.size());
  const std::size_t written = files.size();
  request.added_data_files = static_cast<std::uint32_t>(written);

  // A write without files stages no m0 manifest but still goes on to the commit, for instance to
  // publish carried files.
  if (!files.empty()) {
    std::vector<manifest::ManifestEntry> entries;
    entries.reserve(files.size());
    for (manifest::DataFile& file : files) {
      manifest::ManifestEntry entry;
      entry.status = manifest::EntryStatus::Added;
      entry.snapshot_id = request.snapshot_id;
      entry.data_file = std::move(file);
      entries.push_back(std::move(entry));
    }
    TM_ASSIGN_OR_RETURN(manifest::ManifestFile row,
                        staging::stage_manifest(*this, std::to_string(request.snapshot_id) + "-m0.avro", spec, entries,
                                                sequence_number, context));
    row.added_files_count = static_cast<std::int32_t>(entries.size());
    row.added_rows_count = request.added_records;
    request.new_manifest = std::move(row);
  }
  if (carried) {
    TM_ASSIGN_OR_RETURN(std::vector<manifest::ManifestFile> rewritten,
                        write_carried_manifests(carried->data_files, sequence_number, context));
    std::vector<manifest::ManifestFile> base = std::move(carried->manifests);
    // The manifests kept as they are come first, the rewritten ones after them.
    std::move(rewritten.begin(), rewritten.end(), std::back_inserter(base));
    request.kept_manifests = std::move(base);
  }
  const bool replace = operation == "replace";

  if (Status committed = commit_data(request); !committed.ok()) {
    // If the snapshot turns out to be stored, this returns ok and the write goes on as a success;
    // otherwise the commit's own error is returned.
    TM_TRY(confirm_failed_commit(*context.staging, request.snapshot_id, committed.error()));
  }
  // The snapshot is already published, so a failed compaction is only logged. Returning its error
  // would tell the caller that the rows were not written, and a repeated append would then double
  // them.
  if (Status compacted = compact_after_commit(replace); !compacted.ok()) {
    TM_LOG(Warn, kWriteLog, "automatic compaction of " + masked + " failed: " + compacted.error().display());
  }
  return written;
}

// Settles a failed commit by reading the stored metadata once. If it lists the snapshot, the files
// are kept, the handle adopts that document and the answer is ok. If it cannot be read, the files
// are kept as unconfirmed and the original failure is returned. If it is readable without the
// snapshot, only the failure is returned.
Status Table::confirm_failed_commit(StagingRecord& staging, std::int64_t snapshot_id, const Error& failure) {
  // The metadata write may have stored its document before failing (a
  // timeout, a torn upload): the snapshot is then the table's, and so are
  // the files it names.
  Result<std::optional<CurrentDocument>> current = [&]() -> Result<std::optional<CurrentDocument>> {
    // The lambda catches the macro's early return, so a read error lands in current instead of
    // replacing the commit's failure as the answer.
    TM_ASSIGN_OR_RETURN(iobase::IOBase folder, metadata_folder(root_));
    return read_current_metadata(folder);
  }();
  std::optional<TableMetadata> stored;
  if (current.ok() && *current && (*current)->content) {
    Result<TableMetadata> parsed = TableMetadata::from_json(*(*current)->content);
    if (parsed.ok()) stored = std::move(parsed).value();
  }
  // A document that exists but has no content or does not parse counts as unknown, like a failed
  // read. Finding no document at all is a clear answer: nothing was published.
  if (!current.ok() || (current->has_value() && !stored)) {
    staging.keep_unconfirmed(snapshot_id);
    return failure;
  }
  if (stored) {
    for (const Snapshot& snapshot : stored->snapshots) {
      if (snapshot.snapshot_id != snapshot_id) continue;
      staging.keep();
      const std::string name = (*current)->name;
      const std::uint32_t version = (*current)->version;
      // This moves away the list the loop is walking, so the function has to return right after
      // it.
      replace_state(std::move(*stored), version, name);
      return ok_status();
    }
  }
  return failure;
}

// Passes no carried base, so the commit request gets no kept manifests from here. The file count
// is dropped and only the status reaches the caller.
Status Table::append_reader(std::shared_ptr<arrow::RecordBatchReader> batches) {
  TM_ASSIGN_OR_RETURN(WriteLayout layout, write_layout(std::move(batches)));
  TM_ASSIGN_OR_RETURN(const std::size_t written, write(std::move(layout), "append"));
  (void)written;
  return ok_status();
}

}  // namespace tessmar::iceberg
