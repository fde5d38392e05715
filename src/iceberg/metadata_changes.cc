// The changes of table metadata that go through the model: the rebuild they
// share, the preparation of a new version, references, and the additions of
// schemas and sort orders.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "iceberg/metadata_binding.h"
#include "iceberg/metadata_rebuild.h"
#include "iceberg/schema_change.h"
#include "iceberg/field_ids.h"
#include "iceberg/table_metadata.h"
#include "value/canonical.h"

namespace tessmar::iceberg {
namespace {

// Limit in bytes for names quoted in error messages, so a long reference name cannot swell them. A
// 70-byte name shows its first 64 bytes and an ellipsis.
constexpr std::size_t kNamePreviewBytes = 64;

Error change_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

std::string clipped(std::string_view text) { return quoted_form_cut(text, kNamePreviewBytes); }

Status refs_need_version_2(const TableMetadata& md) {
  if (md.format_version == FormatVersion::V1) return change_error("expected Iceberg v2 or v3 metadata for snapshot refs, got v1");
  return ok_status();
}

// Searches in list order and returns null for an unknown id. The pointer looks into md.snapshots,
// so it must not be used after the metadata is replaced.
const Snapshot* snapshot_of(const TableMetadata& md, std::int64_t snapshot_id) {
  for (const Snapshot& snapshot : md.snapshots) {
    if (snapshot.snapshot_id == snapshot_id) return &snapshot;
  }
  return nullptr;
}

// The rebuild with one change that sets the reference.
Result<TableMetadata> rebuilt_with_ref(const TableMetadata& md, std::string_view name,
                                       const SnapshotRef& reference, const metadata::Clock& clock) {
  // Validates the reference as well, so a bad one is refused before any rebuild starts.
  TM_ASSIGN_OR_RETURN(official::SnapshotReference model, metadata::official_reference(reference));
  metadata::RebuildSteps steps;
  // The step owns copies of the name and the model reference, so it does not depend on how long
  // the caller's view lives.
  steps.changes.emplace_back([name = std::string(name), model](official::TableMetadataBuilder& builder) {
    return builder.set_ref(name, model);
  });
  return metadata::rebuild(md, std::move(steps), clock);
}

bool parameterised(PartitionTransform::Kind kind) {
  return kind == PartitionTransform::Kind::Bucket || kind == PartitionTransform::Kind::Truncate;
}

// The parameter counts just for bucket and truncate: bucket[8] differs from bucket[16], while two
// identity fields match whatever their parameters hold.
bool same_sort_field(const SortField& a, const SortField& b) {
  return a.source_id == b.source_id && a.transform.kind == b.transform.kind &&
         (!parameterised(a.transform.kind) || a.transform.parameter == b.transform.parameter) &&
         a.direction == b.direction && a.null_order == b.null_order;
}

// The order ids are left out, so the same fields in the same sequence are equal under different
// ids. The sizes are compared first because this form of std::equal reads as many elements of b as
// a has.
bool same_sort_order(const SortOrder& a, const SortOrder& b) {
  return a.fields.size() == b.fields.size() &&
         std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), same_sort_field);
}

}  // namespace

namespace metadata {

// Writes the metadata entries of the earlier schema roots onto the rebuilt roots with the same
// schema id. A schema that is new in `next` finds no match and is left as it is. Should an id
// occur twice in `previous`, the first one counts.
Status carry_schema_metadata(const TableMetadata& previous, TableMetadata& next) {
  for (Field& schema : next.schemas) {
    const std::int32_t id = schema_id(schema);
    for (const Field& old : previous.schemas) {
      if (schema_id(old) != id) continue;
      std::vector<MetadataEntry> entries;
      entries.reserve(old.metadata_map().size());
      for (const auto& [key, value] : old.metadata_map()) entries.emplace_back(key, value);
      // Drops the cached projection only when an entry changes.
      TM_TRY(schema.update_metadata(entries));
      break;
    }
  }
  return ok_status();
}

// Takes the metadata through JSON into the model, applies the steps to a builder, and converts
// what it builds back into our type. `start` is only read and the result is a new value, so a
// caller that assigns it after success keeps its old state on any failure.
Result<TableMetadata> rebuild(const TableMetadata& start, RebuildSteps steps, const Clock& clock) {
  TM_ASSIGN_OR_RETURN(const Scalar document, TableMetadata::to_json(start));
  TM_ASSIGN_OR_RETURN(official::OfficialMetadata carried, official::to_official(document));
  // Manifests given by the steps replace those carried over under the same id.
  for (auto& [id, paths] : steps.direct_manifests) carried.direct_manifests[id] = std::move(paths);
  // One reading of the clock stamps everything this rebuild sets.
  std::optional<std::int64_t> reading;
  // The first call stores the reading and later calls return it: a clock that would give 100 and
  // then 101 gives 100 both times. The lambda refers to locals of this function, so the builder
  // that holds it must not outlive the call.
  official::Clock once = [&reading, &clock] {
    if (!reading) reading = clock();
    return *reading;
  };
  official::TableMetadataBuilder builder(std::move(carried.metadata), std::move(steps.previous_metadata_file),
                                         std::move(once));
  // Changes run in list order on one builder, so a later one sees the effect of those before it.
  // The first refusal ends the rebuild.
  for (const BuilderChange& change : steps.changes) {
    if (auto changed = change(builder); !changed.ok()) return changed.error().into_error();
  }
  auto built = std::move(builder).build();
  if (!built.ok()) return built.error().into_error();
  // Has to run before the next statement, which moves the built metadata away. An error from the
  // hook drops the whole result.
  if (steps.inspect_built) TM_TRY(steps.inspect_built(*built));
  // Only the metadata member of `carried` was moved into the builder, so the manifests and saved
  // types are still there to restore what the model's form does not hold.
  TM_ASSIGN_OR_RETURN(TableMetadata next, from_model(std::move(*built), carried.direct_manifests, carried.saved_types));
  TM_TRY(carry_schema_metadata(start, next));
  return next;
}

// Adds the schema and finds its id by looking through the built metadata for the same columns.
// This covers both a newly numbered schema and an equal one that was already stored. No match, or
// more than one, is an error, since the id would then be unknown or a guess.
Result<std::int32_t> official_add_schema(TableMetadata& md, const Field& candidate,
                                         const official::Schema& model_candidate, const Clock& clock) {
  (void)candidate;  // its model form is what the model compares
  std::int32_t answered = 0;
  RebuildSteps steps;
  // The references captured here and in the inspection hook hold because rebuild runs both before
  // it returns.
  steps.changes.emplace_back([&model_candidate](official::TableMetadataBuilder& builder) -> official::ModelResult<bool> {
    TM_TRY(builder.add_schema(model_candidate));
    return true;
  });
  steps.inspect_built = [&model_candidate, &answered](const official::TableMetadata& built) -> Status {
    std::vector<std::int32_t> ids;
    for (const auto& [id, schema] : built.schemas) {
      if (official::Schema::same_columns(schema, model_candidate)) ids.push_back(id);
    }
    // Sorted so that the message lists the ids in rising order, such as [0, 1], whatever order the
    // model keeps them in.
    std::sort(ids.begin(), ids.end());
    if (ids.empty()) return change_error("official Iceberg schema update returned no matching schema");
    if (ids.size() > 1) {
      std::string listed = "[";
      for (std::size_t i = 0; i < ids.size(); ++i) listed += (i ? ", " : "") + std::to_string(ids[i]);
      return change_error("official Iceberg schema update returned ambiguous matching ids " + listed + "]");
    }
    answered = ids.front();
    return ok_status();
  };
  TM_ASSIGN_OR_RETURN(TableMetadata next, rebuild(md, std::move(steps), clock));
  md = std::move(next);
  return answered;
}

}  // namespace metadata

// A rebuild with no changes: the builder just stamps the time and, when a previous file is given,
// logs it. The caller's metadata is left untouched and the new version is returned.
Result<TableMetadata> TableMetadata::prepare_version(std::optional<std::string> previous_metadata_file,
                                                     const metadata::Clock& clock) const {
  metadata::RebuildSteps steps;
  steps.previous_metadata_file = std::move(previous_metadata_file);
  return metadata::rebuild(*this, std::move(steps), clock);
}

// The name is taken whatever the kind of its holder, so a tag blocks a new branch of the same name
// too.
Status TableMetadata::check_ref_absent(std::string_view name) const {
  for (const auto& [held, reference] : refs) {
    if (held == name) return change_error("expected no ref named " + clipped(name) + ", got a " + clipped(reference.type));
  }
  return ok_status();
}

// Sets or replaces the reference without asking how the old and new snapshots are related;
// fast_forward is the call that demands descent.
Status TableMetadata::with_ref(std::string_view name, const SnapshotRef& reference,
                               const metadata::Clock& clock) {
  TM_TRY(refs_need_version_2(*this));
  TM_ASSIGN_OR_RETURN(TableMetadata next, rebuilt_with_ref(*this, name, reference, clock));
  *this = std::move(next);
  return ok_status();
}

// Moves a branch to a snapshot that descends from its head, found by following parents back from
// the target. With the head at 2, target 3 is accepted because its parent is 2, while target 1 has
// no parent and is refused.
Status TableMetadata::fast_forward(std::string_view name, std::int64_t snapshot_id, const metadata::Clock& clock) {
  const SnapshotRef* branch = nullptr;
  for (const auto& [held, reference] : refs) {
    if (held == name) {
      branch = &reference;
      break;
    }
  }
  if (branch == nullptr) {
    return change_error("expected a branch named " + clipped(name) + ", got " + std::to_string(refs.size()) + " refs");
  }
  if (!branch->is_branch()) {
    return change_error("expected a branch named " + clipped(name) + ", got a " + clipped(branch->type));
  }
  if (snapshot_of(*this, snapshot_id) == nullptr) {
    return change_error("expected a retained snapshot for ref " + clipped(name) + ", got unknown snapshot id " +
                        std::to_string(snapshot_id));
  }
  const std::int64_t head = branch->snapshot_id;
  std::int64_t at = snapshot_id;
  std::size_t steps = 0;
  // A target equal to the head skips the walk and still goes through the rebuild, which stamps the
  // time.
  while (at != head) {
    const Snapshot* snapshot = snapshot_of(*this, at);
    // The step count stops a parent chain that loops. With three snapshots an honest chain has at
    // most two steps, and the fourth step is refused.
    if (snapshot == nullptr || !snapshot->parent_snapshot_id || ++steps > snapshots.size()) {
      return change_error("expected " + std::to_string(snapshot_id) + " to descend from " + std::to_string(head));
    }
    at = *snapshot->parent_snapshot_id;
  }
  // Starts from a copy of the branch so that its type and retention settings survive the move.
  SnapshotRef moved = *branch;
  moved.snapshot_id = snapshot_id;
  // Comes after the other checks, so on version 1 an unknown name or snapshot is reported first.
  TM_TRY(refs_need_version_2(*this));
  TM_ASSIGN_OR_RETURN(TableMetadata next, rebuilt_with_ref(*this, name, moved, clock));
  *this = std::move(next);
  return ok_status();
}

// Numbers the candidate's new fields, checks it against the current schema, and lets the model
// store it or find its equal. The current schema id does not move; evolve_schema does that. The
// candidate is passed by value, so the caller's field is not renumbered.
Result<std::int32_t> TableMetadata::add_schema(Field candidate, const metadata::Clock& clock) {
  TM_TRY(candidate.validate_datatype());
  TM_TRY(value::canonical::require_non_null_struct_root(candidate));
  // Stays at the maximum instead of overflowing a signed integer. With a last column id of 4 the
  // first fresh id is 5.
  const std::int32_t start = last_column_id == INT32_MAX ? INT32_MAX : last_column_id + 1;
  // Must precede the checks below, which judge the candidate by its field ids.
  TM_TRY(schema::assign_field_ids(candidate, start));
  TM_ASSIGN_OR_RETURN(const Field* current, current_schema());
  TM_TRY(metadata::check_schema_change(*current, candidate, last_column_id, version_number(format_version)));
  TM_TRY(metadata::check_new_column_types(candidate, last_column_id, version_number(format_version)));

  TM_ASSIGN_OR_RETURN(const official::Schema model_candidate, metadata::official_schema(candidate));
  // An equal stored schema lets the call reuse an id, so the search for room below is needed just
  // when none is found.
  bool stored_equal = false;
  for (const Field& stored : schemas) {
    TM_ASSIGN_OR_RETURN(const official::Schema model_stored, metadata::official_schema(stored));
    if (official::Schema::same_columns(model_stored, model_candidate)) {
      stored_equal = true;
      break;
    }
  }
  if (!stored_equal && !schemas.empty()) {
    std::int32_t highest = metadata::schema_id(schemas.front());
    for (const Field& stored : schemas) highest = std::max(highest, metadata::schema_id(stored));
    if (highest == INT32_MAX) {
      return change_error("expected an available signed 32-bit schema id, got i32::MAX already assigned");
    }
  }

  // Works on a copy because the metadata updates after the model's part can still fail, and this
  // object must then be unchanged.
  TableMetadata next = *this;
  TM_ASSIGN_OR_RETURN(const std::int32_t id, metadata::official_add_schema(next, candidate, model_candidate, clock));
  // The rebuild carries entries over from schemas that were already stored, so the candidate's own
  // entries have to be written here. When an equal schema was reused, they go onto that stored
  // one.
  for (Field& schema : next.schemas) {
    if (metadata::schema_id(schema) != id) continue;
    std::vector<MetadataEntry> entries;
    for (const auto& [key, value] : candidate.metadata_map()) entries.emplace_back(key, value);
    TM_TRY(schema.update_metadata(entries));
    // Set after the entries, so the assigned id stands whatever the candidate brought along.
    TM_TRY(schema::set_schema_id(schema, id));
    break;
  }
  *this = std::move(next);
  return id;
}

// Makes a stored schema the current one. The model refuses an id it does not know, and the
// metadata then stays as it was.
Status TableMetadata::evolve_schema(std::int32_t schema_id, const metadata::Clock& clock) {
  metadata::RebuildSteps steps;
  steps.changes.emplace_back(
      [schema_id](official::TableMetadataBuilder& builder) { return builder.set_current_schema(schema_id); });
  TM_ASSIGN_OR_RETURN(TableMetadata next, metadata::rebuild(*this, std::move(steps), clock));
  *this = std::move(next);
  return ok_status();
}

// Returns the id of an equal stored order or the one the model gives a new order. The default
// order is not changed.
Result<std::int64_t> TableMetadata::add_sort_order(SortOrder order, const metadata::Clock& clock) {
  // An empty list has no front element to start the maximum from, and no id in use that could
  // block a new one.
  if (!sort_orders.empty()) {
    bool stored_equal = false;
    std::int64_t highest = sort_orders.front().order_id;
    for (const SortOrder& stored : sort_orders) {
      stored_equal = stored_equal || same_sort_order(stored, order);
      highest = std::max(highest, stored.order_id);
    }
    // With the highest id at the maximum there is no larger one to assign, but an equal order
    // needs none and passes.
    if (!stored_equal && highest == INT64_MAX) {
      return change_error("expected an available signed 64-bit sort order id, got i64::MAX already assigned");
    }
  }
  TM_ASSIGN_OR_RETURN(const official::UnboundSortOrder model, metadata::official_sort_order(order));
  std::optional<std::int64_t> assigned;
  metadata::RebuildSteps steps;
  steps.changes.emplace_back([&model, &assigned](official::TableMetadataBuilder& builder) -> official::ModelResult<bool> {
    // The step's result tells only success, so the id leaves through the captured variable, which
    // is read after the rebuild.
    TM_ASSIGN_OR_RETURN(assigned, builder.add_sort_order(model));
    return true;
  });
  TM_ASSIGN_OR_RETURN(TableMetadata next, metadata::rebuild(*this, std::move(steps), clock));
  if (!assigned) return change_error("official Iceberg sort update returned no assigned order id");
  *this = std::move(next);
  return *assigned;
}

}  // namespace tessmar::iceberg
