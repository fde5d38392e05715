// Compaction: the current snapshot's data files grouped by spec and
// partition tuple; a group of two or more files of which one is below the
// target size is read back whole and written again through the ordinary
// write path, as one "replace" snapshot carrying everything else. The
// automatic form runs after a data commit once enough of them have passed
// since the last replace.
#include <arrow/api.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "expression/bound.h"
#include "iceberg/table/rewrite.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"
#include "log/log.h"

namespace tessmar::iceberg {
namespace {

constexpr std::string_view kCompactLog = "tessmar::iceberg::table";
// 512 × 1024 × 1024 bytes, used when neither the options nor the metadata set a size.
constexpr std::int64_t kDefaultTargetSize = 536870912;

struct FileGroup {
  std::int32_t spec_id = 0;
  ScalarList partition;
  std::vector<scan::ScanTask> files;
};

// Compares by position and stops at the first difference; tuples of different lengths are never
// the same.
bool same_tuple(const ScalarList& a, const ScalarList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Scalar::compare(a[i], b[i]) != 0) return false;
  }
  return true;
}

// Keeps groups and the files within them in the order of first appearance. The spec id is part of
// the key because equal tuples under different specs need not describe the same partition. Each
// file searches the groups from the start, so the cost grows with files times groups.
std::vector<FileGroup> group_files(std::vector<scan::ScanTask> tasks) {
  std::vector<FileGroup> groups;
  for (scan::ScanTask& task : tasks) {
    const std::int32_t spec_id = task.spec->spec_id();
    const ScalarList& partition = task.entry.data_file.partition;
    auto found = std::find_if(groups.begin(), groups.end(), [&](const FileGroup& group) {
      return group.spec_id == spec_id && same_tuple(group.partition, partition);
    });
    if (found == groups.end()) {
      // The tuple is copied into the group because the reference points into the task, which is
      // moved away below.
      groups.push_back(FileGroup{spec_id, partition, {}});
      // The push may reallocate the vector and invalidate the iterator, so it is fetched anew.
      found = std::prev(groups.end());
    }
    found->files.push_back(std::move(task));
  }
  return groups;
}

}  // namespace

Result<std::int64_t> Table::compaction_target_size() const {
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> size,
                      IcebergOptions::target_file_size_bytes(options_, metadata_));
  if (!size) return kDefaultTargetSize;
  // File sizes are signed, so a larger setting is clamped; a plain cast could turn negative, and
  // then no file would count as too small.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

Result<Compaction> Table::compact() {
  TM_TRY(table::refuse_row_id_rewrite(metadata_.format_version, "compaction"));
  TM_ASSIGN_OR_RETURN(const std::int64_t target, compaction_target_size());
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan_where({}));
  std::vector<FileGroup> groups = group_files(std::move(plan.tasks));

  scan::PlannedScan rewrite;
  // The tasks have already been moved into the groups, so the data files that stay as they are get
  // added one by one below.
  CarriedBase carried = table::carried_of(plan);
  for (FileGroup& group : groups) {
    // One small file is enough to rewrite the whole group: with a target of 512 MiB, files of 600
    // and 10 MiB are both rewritten. A lone small file is carried over, as are two files of
    // exactly the target size.
    const bool undersized =
        group.files.size() >= 2 && std::any_of(group.files.begin(), group.files.end(), [&](const scan::ScanTask& task) {
          return task.entry.data_file.file_size_in_bytes < target;
        });
    for (scan::ScanTask& task : group.files) {
      if (undersized) {
        rewrite.tasks.push_back(std::move(task));
      } else {
        carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
      }
    }
  }
  const std::string& location = metadata_.location;
  if (rewrite.tasks.empty()) {
    TM_LOG(Info, kCompactLog, "compaction of " + location + " found nothing to rewrite; no snapshot committed");
    return Compaction{};
  }
  // These pointers lead into the tasks of the rewrite, so the size and the count are taken before
  // the tasks are handed to the reader.
  std::vector<const manifest::DataFile*> files;
  files.reserve(rewrite.tasks.size());
  for (const scan::ScanTask& task : rewrite.tasks) files.push_back(&task.entry.data_file);
  TM_ASSIGN_OR_RETURN(const std::int64_t bytes, table::compacted_byte_size(files));
  const std::uint64_t before = rewrite.tasks.size();
  TM_LOG(Debug, kCompactLog,
         "compacting " + location + ": rewriting " + std::to_string(before) + " files of " + std::to_string(bytes) +
             " bytes");
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  TM_ASSIGN_OR_RETURN(ScanReader rows, read_data_files(std::move(rewrite), schema, std::nullopt, {}, false));
  TM_ASSIGN_OR_RETURN(WriteLayout layout, write_layout(std::move(rows), false));
  // The carried files go along so that the new snapshot still holds everything that was not
  // rewritten. compact_after_commit searches the snapshots for this operation name, so the two
  // must agree.
  TM_ASSIGN_OR_RETURN(const std::size_t after, write(std::move(layout), "replace", std::move(carried)));
  TM_LOG(Info, kCompactLog,
         "compacted " + location + ": " + std::to_string(before) + " files of " + std::to_string(bytes) +
             " bytes rewritten as " + std::to_string(after));
  return Compaction{before, static_cast<std::uint64_t>(after), bytes};
}

Status Table::compact_after_commit(bool replace) {
  if (replace || metadata_.format_version == FormatVersion::V3) return ok_status();
  TM_ASSIGN_OR_RETURN(const IcebergOptions options, effective_options());
  if (!options.compact_after_commits || *options.compact_after_commits == 0) return ok_status();
  if (metadata_.snapshots.empty()) return ok_status();
  // Counts back from the end of the list to the last replace snapshot, or over the whole list if
  // there is none. With a setting of 3, an append, a replace and two appends count 2 and nothing
  // happens; one more append starts a compaction.
  std::uint32_t since = 0;
  for (auto it = metadata_.snapshots.rbegin(); it != metadata_.snapshots.rend(); ++it) {
    const bool compaction = std::any_of(it->summary.begin(), it->summary.end(), [](const auto& entry) {
      return entry.first == "operation" && entry.second == "replace";
    });
    if (compaction) break;
    // Stops at the maximum instead of wrapping to 0, which would make the threshold look unmet.
    if (since < std::numeric_limits<std::uint32_t>::max()) ++since;
  }
  if (since < *options.compact_after_commits) return ok_status();
  Result<Compaction> compacted = compact();
  if (compacted.ok()) return ok_status();
  // A lost race leaves no replace snapshot: the next data commit tries again.
  if (compacted.error().display().find("got beaten") != std::string::npos) return ok_status();
  return compacted.error();
}

}  // namespace tessmar::iceberg
