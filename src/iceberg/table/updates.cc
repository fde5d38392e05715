// The table operations that commit metadata only: property updates and
// snapshot expiry, each through the commit loop; and the option readout.
#include <algorithm>
#include <string>
#include <utility>

#include "fs/location.h"
#include "iceberg/table/metadata_content.h"
#include "iceberg/table/table.h"
#include "log/log.h"

namespace tessmar::iceberg {

Result<IcebergOptions> Table::options() const { return options::resolve_all(options_, metadata_); }

Status Table::update_properties(const std::vector<std::pair<std::string, std::string>>& updates,
                                const std::vector<std::string>& removals) {
  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  // Applied afresh on whatever metadata the loop adopted, so the other
  // writer's properties survive and the later commit wins a shared key.
  return commit(policy, false, [&updates, &removals](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    for (const auto& [key, value] : updates) TM_TRY(next.set_property(key, value));
    for (const std::string& key : removals) TM_TRY(next.remove_property(key));
    return next;
  });
}

Result<std::vector<std::int64_t>> Table::expire_snapshots(std::optional<std::int64_t> older_than_ms,
                                                          std::optional<std::uint64_t> retain_last,
                                                          const std::vector<std::int64_t>& snapshot_ids) {
  TableMetadata dry = metadata_;
  TM_TRY(dry.expire_snapshots(older_than_ms, retain_last, snapshot_ids));
  if (TableMetadata::same_content(dry, metadata_)) return std::vector<std::int64_t>{};

  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  std::vector<std::int64_t> removed;
  // The manifest lists of the attempt that commits, for the log below.
  std::vector<std::pair<std::int64_t, std::string>> lists;
  TM_TRY(commit(policy, false, [&](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    TM_ASSIGN_OR_RETURN(removed, next.expire_snapshots(older_than_ms, retain_last, snapshot_ids));
    lists.clear();
    for (const Snapshot& snapshot : table.metadata().snapshots) {
      if (std::binary_search(removed.begin(), removed.end(), snapshot.snapshot_id)) {
        lists.emplace_back(snapshot.snapshot_id, snapshot.manifest_list);
      }
    }
    return next;
  }));
  // Expiry deletes no file: the orphans it leaves are reported here.
  const std::string location = fs::location::mask_credentials(metadata_.location);
  for (const auto& [id, list] : lists) {
    TM_LOG(Debug, "tessmar::iceberg::table",
           "snapshot " + std::to_string(id) + " of " + location + " expired; its manifest list " +
               fs::location::mask_credentials(list) + " stays on storage");
  }
  TM_LOG(Info, "tessmar::iceberg::table",
         "expired " + std::to_string(removed.size()) + " iceberg snapshots of " + location);
  return removed;
}

}  // namespace tessmar::iceberg
