// Snapshot expiry: which snapshots and references the retention rules no
// longer keep, removed from the metadata through the model. Files stay.
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "iceberg/metadata_rebuild.h"
#include "iceberg/official/table_metadata.h"
#include "iceberg/snapshot.h"
#include "iceberg/table_metadata.h"

namespace tessmar::iceberg {
namespace {

constexpr std::string_view kGcEnabled = "gc.enabled";
constexpr std::string_view kMinSnapshotsToKeep = "history.expire.min-snapshots-to-keep";
constexpr std::string_view kMaxSnapshotAgeMs = "history.expire.max-snapshot-age-ms";
constexpr std::string_view kMaxRefAgeMs = "history.expire.max-ref-age-ms";

// The codec error carries a byte offset, and these refusals have no input position, so 0 is
// passed.
Error expiry_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// Subtraction that saturates instead of wrapping. Overflow with a negative `b` runs off the top
// and gives the largest value; with a positive `b` it runs off the bottom and gives the smallest.
// A far-off timestamp or limit thus stays on its own side of every later comparison, where a
// wrapped result would turn old into new.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Only the keys this call needs go to the model's parser, so that a bad value
// of another key is never read; the first property of a key counts.
Result<official::TableProperties> needed_properties(const TableMetadata& md, bool retain_count, bool age_cutoff,
                                                     bool ref_age) {
  std::map<std::string, std::string> needed;
  for (const auto& [key, value] : md.properties) {
    const bool wanted = key == kGcEnabled || (retain_count && key == kMinSnapshotsToKeep) ||
                        (age_cutoff && key == kMaxSnapshotAgeMs) || (ref_age && key == kMaxRefAgeMs);
    // `emplace` leaves a key that is already there untouched, which is how the first of two equal
    // keys wins; assignment would let the last one win.
    if (wanted) needed.emplace(key, value);
  }
  auto read = official::TableProperties::from(needed);
  if (!read.ok()) return read.error().into_error();
  return std::move(*read);
}

// One history to follow from `head` through the parent links. The first `keep` positions stay
// whatever their age; later ones stay only with a timestamp at or after `cutoff`, in milliseconds.
struct WalkEntry {
  std::int64_t head;
  std::uint64_t keep;
  std::int64_t cutoff;
};

// An entry whose id does not read as a 64-bit integer gives an empty optional, which equals no id,
// so it is passed over.
bool has_entry_for(const ScalarList& entries, std::int64_t snapshot_id) {
  return std::any_of(entries.begin(), entries.end(), [snapshot_id](const Scalar& entry) {
    return snapshot::int64_of(entry.lookup("snapshot-id")) == snapshot_id;
  });
}

}  // namespace

// Decides everything from the unchanged metadata first and assigns `*this` only after the rebuild
// has succeeded, so an error leaves the table as it was. The answer holds the removed snapshot ids
// in ascending order; it can be empty even though aged references were removed.
Result<std::vector<std::int64_t>> TableMetadata::expire_snapshots(std::optional<std::int64_t> older_than_ms,
                                                                  std::optional<std::uint64_t> retain_last,
                                                                  std::span<const std::int64_t> snapshot_ids,
                                                                  const metadata::Clock& clock) {
  // The table-wide reference age matters only if some reference other than main sets none of its
  // own.
  const bool ref_age = std::any_of(refs.begin(), refs.end(), [](const auto& pair) {
    return pair.first != official::kMainBranch && !pair.second.max_ref_age_ms;
  });
  TM_ASSIGN_OR_RETURN(const official::TableProperties properties,
                      needed_properties(*this, !retain_last, !older_than_ms, ref_age));
  if (!properties.gc_enabled) return expiry_error("Cannot expire snapshots: gc.enabled is false");
  if (retain_last && *retain_last == 0) return expiry_error("expected retain_last to be at least 1, got 0");

  const std::int64_t now = std::max<std::int64_t>(clock(), 0);
  // `older_than_ms` is a point in time, while the property is an age: with now 1000 and an age of
  // 300 the cutoff is 700.
  const std::int64_t cutoff = older_than_ms ? *older_than_ms : minus(now, properties.max_snapshot_age_ms);
  const std::uint64_t retain = retain_last ? *retain_last : properties.min_snapshots_to_keep;

  // The map points into `snapshots`, so that vector must not change before the last lookup.
  std::unordered_map<std::int64_t, const Snapshot*> by_id;
  by_id.reserve(snapshots.size());
  for (const Snapshot& snapshot : snapshots) by_id.emplace(snapshot.snapshot_id, &snapshot);

  std::vector<std::string> expired_refs;
  for (const auto& [name, reference] : refs) {
    if (name == official::kMainBranch) continue;
    const auto found = by_id.find(reference.snapshot_id);
    // Without its snapshot a reference has no timestamp to measure, so it is not aged out.
    if (found == by_id.end()) continue;
    const std::int64_t limit = reference.max_ref_age_ms.value_or(properties.max_ref_age_ms);
    // A reference is as old as the snapshot it names, and an age equal to the limit still keeps
    // it.
    if (minus(now, found->second->timestamp_ms) > limit) expired_refs.push_back(name);
  }
  std::sort(expired_refs.begin(), expired_refs.end());
  const auto ref_expired = [&expired_refs](const std::string& name) {
    return std::binary_search(expired_refs.begin(), expired_refs.end(), name);
  };

  std::vector<const std::pair<std::string, SnapshotRef>*> retained_refs;
  std::unordered_set<std::int64_t> protected_ids;
  for (const auto& pair : refs) {
    if (ref_expired(pair.first)) continue;
    retained_refs.push_back(&pair);
    protected_ids.insert(pair.second.snapshot_id);
  }
  // The current snapshot is protected even if no reference names it.
  if (current_snapshot_id) protected_ids.insert(*current_snapshot_id);

  std::unordered_set<std::int64_t> expired;
  for (const std::int64_t id : snapshot_ids) {
    if (protected_ids.contains(id)) {
      if (current_snapshot_id == id) return expiry_error("cannot expire current snapshot " + std::to_string(id));
      std::string names;
      for (const auto& [name, reference] : refs) {
        if (reference.snapshot_id != id) continue;
        if (!names.empty()) names += ", ";
        names += name;
      }
      return expiry_error("cannot expire snapshot " + std::to_string(id) + "; retained refs [" + names +
                          "] still name it");
    }
    // Unknown ids are dropped here. A known one stays marked whatever the count and age rules
    // below say, because they only add to this set.
    if (by_id.contains(id)) expired.insert(id);
  }

  std::unordered_set<std::int64_t> walked;
  std::unordered_set<std::int64_t> retained = protected_ids;
  std::vector<WalkEntry> walks;
  for (const auto* pair : retained_refs) {
    const SnapshotRef& reference = pair->second;
    if (!reference.is_branch()) {
      // A tag does not lead to its parents. They are judged as unreferenced snapshots below unless
      // a branch reaches them.
      walked.insert(reference.snapshot_id);
      continue;
    }
    const std::uint64_t keep =
        reference.min_snapshots_to_keep ? static_cast<std::uint64_t>(*reference.min_snapshots_to_keep) : retain;
    const std::int64_t branch_cutoff =
        reference.max_snapshot_age_ms ? minus(now, *reference.max_snapshot_age_ms) : cutoff;
    walks.push_back(WalkEntry{reference.snapshot_id, keep, branch_cutoff});
  }
  // When no retained branch starts at the current snapshot, its history gets a walk of its own
  // under the call's general rules.
  if (current_snapshot_id && std::none_of(walks.begin(), walks.end(), [this](const WalkEntry& entry) {
        return entry.head == *current_snapshot_id;
      })) {
    walks.push_back(WalkEntry{*current_snapshot_id, retain, cutoff});
  }
  for (const WalkEntry& entry : walks) {
    std::optional<std::int64_t> at = entry.head;
    // The count bounds the walk, so a cycle in the parent links ends it.
    for (std::uint64_t position = 0; at && position < snapshots.size(); ++position) {
      const auto found = by_id.find(*at);
      if (found == by_id.end()) break;
      walked.insert(*at);
      // The walk goes on past a snapshot that fails both tests, since timestamps need not fall
      // along the parent links and an older ancestor may still qualify. With `keep` 2, positions 0
      // and 1 stay by count.
      if (position < entry.keep || found->second->timestamp_ms >= entry.cutoff) retained.insert(*at);
      at = found->second->parent_snapshot_id;
    }
  }
  for (const Snapshot& snapshot : snapshots) {
    // The general cutoff applies only to snapshots no walk reached; otherwise it could bring back
    // one that a branch's own stricter age had let go.
    if (!walked.contains(snapshot.snapshot_id) && snapshot.timestamp_ms >= cutoff) {
      retained.insert(snapshot.snapshot_id);
    }
  }
  for (const Snapshot& snapshot : snapshots) {
    if (!retained.contains(snapshot.snapshot_id)) expired.insert(snapshot.snapshot_id);
  }
  // Returning before the rebuild keeps the last-updated time from moving when nothing changes.
  if (expired.empty() && expired_refs.empty()) return std::vector<std::int64_t>{};

  std::vector<std::int64_t> ids(expired.begin(), expired.end());
  std::sort(ids.begin(), ids.end());
  std::vector<std::int64_t> with_statistics;
  std::vector<std::int64_t> with_partition_statistics;
  for (const std::int64_t id : ids) {
    if (has_entry_for(statistics, id)) with_statistics.push_back(id);
    if (has_entry_for(partition_statistics, id)) with_partition_statistics.push_back(id);
  }

  metadata::RebuildSteps steps;
  for (const std::string& name : expired_refs) {
    // The reference capture is sound because `name` is an element of `expired_refs`, which
    // outlives the rebuild. The statistics steps copy `id` instead, as that loop variable ends
    // with each pass.
    steps.changes.emplace_back([&name](official::TableMetadataBuilder& builder) { return builder.remove_ref(name); });
  }
  if (!ids.empty()) {
    steps.changes.emplace_back([&ids](official::TableMetadataBuilder& builder) { return builder.remove_snapshots(ids); });
  }
  for (const std::int64_t id : with_statistics) {
    steps.changes.emplace_back([id](official::TableMetadataBuilder& builder) { return builder.remove_statistics(id); });
  }
  for (const std::int64_t id : with_partition_statistics) {
    steps.changes.emplace_back(
        [id](official::TableMetadataBuilder& builder) { return builder.remove_partition_statistics(id); });
  }
  // The rebuild stamps the time this call compared the ages against.
  TM_ASSIGN_OR_RETURN(TableMetadata next, metadata::rebuild(*this, std::move(steps), [now] { return now; }));
  *this = std::move(next);
  return ids;
}

}  // namespace tessmar::iceberg
