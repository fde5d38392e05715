// Metadata-only commits that move references or change the schema. Each is
// an unbound change: the commit loop applies it again to whatever version
// another writer published first, so that writer's changes survive.
#include <optional>
#include <string>

#include "fs/location.h"
#include "iceberg/schema_update.h"
#include "iceberg/table/table.h"
#include "log/log.h"

namespace tessmar::iceberg {
namespace {

constexpr std::string_view kCommitLog = "tessmar::iceberg::table";

Error ref_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

}  // namespace

Status Table::create_ref(std::string_view name, std::int64_t snapshot_id, std::string_view type) {
  // The retry policy is settled once from this table's options and metadata, before the first
  // attempt.
  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  SnapshotRef reference;
  reference.snapshot_id = snapshot_id;
  reference.type = std::string(type);
  return commit(policy, false, [&](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    // Checked inside the change, so a ref of the same name that another writer has just published
    // is refused and not overwritten.
    TM_TRY(next.check_ref_absent(name));
    TM_TRY(next.with_ref(name, reference));
    return next;
  });
}

Status Table::remove_ref(std::string_view name) {
  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  // Lives outside the change and is assigned again on each run, so after a retry it reflects the
  // version the commit was built on.
  std::optional<SnapshotRef> removed;
  TM_TRY(commit(policy, false, [&](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    TM_ASSIGN_OR_RETURN(removed, next.remove_ref(name));
    // Returning an error here yields no metadata to publish. The message lists the refs of the
    // version just tried, which may differ from those in metadata_.
    if (!removed) {
      std::string names;
      for (const auto& [held, reference] : next.refs) {
        if (!names.empty()) names += ", ";
        names += held;
      }
      return ref_error("expected a branch or tag this table has, got " + std::string(name) + "; it has [" + names +
                       "]");
    }
    return next;
  }));
  // A commit that succeeds without leaving a removed ref here is reported as an error, not as a
  // removal.
  if (!removed) return ref_error("expected the committed removal to record the ref, got none");
  return ok_status();
}

Status Table::fast_forward(std::string_view name, std::int64_t snapshot_id) {
  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  return commit(policy, false, [&](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    TM_TRY(next.fast_forward(name, snapshot_id));
    return next;
  });
}

Result<std::int32_t> Table::evolve_schema(const Field& schema) {
  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  // Set inside the change, because add_schema runs again on a retry and may give another id; the
  // last one is logged and returned.
  std::int32_t id = 0;
  TM_TRY(commit(policy, false, [&](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    TM_ASSIGN_OR_RETURN(id, next.add_schema(schema));
    TM_TRY(next.evolve_schema(id));
    return next;
  }));
  // A location can carry credentials, so it is masked before it reaches the log.
  TM_LOG(Info, kCommitLog,
         "evolved iceberg schema of " + fs::location::mask_credentials(metadata_.location) + " to id " +
             std::to_string(id));
  return id;
}

Status Table::update_schema(const SchemaUpdate& update) {
  // An empty update returns before the commit, so it publishes no new version.
  if (update.size() == 0) return ok_status();
  TM_ASSIGN_OR_RETURN(const CommitRetryPolicy policy, IcebergOptions::commit_retry_policy(options_, metadata_));
  return commit(policy, false, [&](const Table& table) -> Result<TableMetadata> {
    TableMetadata next = table.metadata();
    // The steps are replayed here and not turned into a schema beforehand, since a finished schema
    // would leave out columns added by another writer.
    TM_ASSIGN_OR_RETURN(Field evolved, update.play_on(next));
    // Adding comes first because evolve_schema needs the id it returns.
    TM_ASSIGN_OR_RETURN(const std::int32_t id, next.add_schema(std::move(evolved)));
    TM_TRY(next.evolve_schema(id));
    return next;
  });
}

}  // namespace tessmar::iceberg
