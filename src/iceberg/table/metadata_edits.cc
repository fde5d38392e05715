// Property and reference edits of table metadata, one model pass each, and
// the content comparison that ignores the stored order of collections.
#include <algorithm>
#include <compare>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "iceberg/metadata_rebuild.h"
#include "iceberg/official/table_metadata.h"
#include "iceberg/table/metadata_content.h"
#include "iceberg/table_metadata.h"

namespace tessmar::iceberg {
namespace {

// Builds pointers into items and sorts those, so no element is copied and the stored order stays
// as it is. The result dangles once the vector is destroyed or reallocates. std::sort leaves
// elements that tie under less in an unspecified order, so a later pairwise comparison relies on
// less to separate elements that differ.
template <class T, class Less>
std::vector<const T*> sorted_refs(const std::vector<T>& items, Less less) {
  std::vector<const T*> refs;
  refs.reserve(items.size());
  for (const T& item : items) refs.push_back(&item);
  std::sort(refs.begin(), refs.end(), [&less](const T* a, const T* b) { return less(*a, *b); });
  return refs;
}

// Gives transforms an order by kind, then parameter. Its meaning is irrelevant; it only has to be
// the same for both sides of a comparison.
auto transform_key(const PartitionTransform& t) { return std::make_tuple(static_cast<int>(t.kind), t.parameter); }

// Orders by spec id first, then by the fields in their stored sequence, which counts as content
// and is not sorted. With equal ids, a spec whose fields are a prefix of the other's comes first.
bool spec_less(const PartitionSpec& a, const PartitionSpec& b) {
  const auto field_less = [](const PartitionField& x, const PartitionField& y) {
    // The transform decides only when field id, source id and name all tie. It needs its own step
    // because std::tie cannot bind the temporary that transform_key returns.
    return std::tie(x.field_id, x.source_id, x.name) < std::tie(y.field_id, y.source_id, y.name) ||
           (std::tie(x.field_id, x.source_id, x.name) == std::tie(y.field_id, y.source_id, y.name) &&
            transform_key(x.transform) < transform_key(y.transform));
  };
  if (a.spec_id() != b.spec_id()) return a.spec_id() < b.spec_id();
  return std::lexicographical_compare(a.fields().begin(), a.fields().end(), b.fields().begin(), b.fields().end(),
                                      field_less);
}

bool sort_order_less(const SortOrder& a, const SortOrder& b) {
  const auto field_less = [](const SortField& x, const SortField& y) {
    // make_tuple copies its arguments, so it can hold the transform_key temporary, and the strings
    // go in as views to avoid copying them on each comparison.
    return std::make_tuple(x.source_id, transform_key(x.transform), std::string_view(x.direction),
                           std::string_view(x.null_order)) <
           std::make_tuple(y.source_id, transform_key(y.transform), std::string_view(y.direction),
                           std::string_view(y.null_order));
  };
  if (a.order_id != b.order_id) return a.order_id < b.order_id;
  return std::lexicographical_compare(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(), field_less);
}

// Snapshot ids are unique in valid metadata; the rest only breaks ties
// among broken ones.
bool snapshot_less(const Snapshot& a, const Snapshot& b) {
  return std::tie(a.snapshot_id, a.timestamp_ms, a.manifest_list) <
         std::tie(b.snapshot_id, b.timestamp_ms, b.manifest_list);
}

bool scalar_less(const Scalar& a, const Scalar& b) { return Scalar::compare(a, b) < 0; }

// Relies on both lists being sorted by the same rule, so equal collections line up index by index.
// Duplicates count: [1, 1, 2] against [1, 2, 2] passes the size check and fails at index 1.
template <class T, class Equal>
bool pairwise(const std::vector<const T*>& a, const std::vector<const T*>& b, Equal equal) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!equal(*a[i], *b[i])) return false;
  }
  return true;
}

constexpr auto kEqual = [](const auto& a, const auto& b) { return a == b; };

Error empty_key_error() { return Error(err::Codec{"iceberg", 0, "expected a non-empty property key, got \"\""}); }

}  // namespace

// Compares the plain values first, and only when they match pays for comparing the summaries
// without regard to their order.
bool Snapshot::same_content(const Snapshot& a, const Snapshot& b) {
  if (std::tie(a.snapshot_id, a.parent_snapshot_id, a.sequence_number, a.timestamp_ms, a.manifest_list, a.manifests,
               a.schema_id, a.encryption_key_id, a.first_row_id, a.added_rows) !=
      std::tie(b.snapshot_id, b.parent_snapshot_id, b.sequence_number, b.timestamp_ms, b.manifest_list, b.manifests,
               b.schema_id, b.encryption_key_id, b.first_row_id, b.added_rows)) {
    return false;
  }
  if (a.summary.size() != b.summary.size()) return false;
  // Sorted copies are needed because both snapshots are const and keep their stored order.
  SummaryPairs left = a.summary;
  SummaryPairs right = b.summary;
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  return left == right;
}

// Runs one edit as the only change of a metadata rebuild. Callers pass lambdas that capture their
// locals by reference, so the edit must run before this returns.
Status TableMetadata::edit_through_model(const ModelEdit& edit) {
  metadata::RebuildSteps steps;
  steps.changes.emplace_back(edit);
  // A failed rebuild returns here, before the assignment to *this. On success the whole object is
  // replaced, so pointers, iterators and views into its collections must not be used afterwards.
  TM_ASSIGN_OR_RETURN(TableMetadata next, metadata::rebuild(*this, std::move(steps), metadata::now_ms));
  *this = std::move(next);
  return ok_status();
}

Status TableMetadata::set_property(std::string_view key, std::string_view value) {
  // Refused before any rebuild starts; an empty value is passed on.
  if (key.empty()) return empty_key_error();
  const std::map<std::string, std::string> updates{{std::string(key), std::string(value)}};
  return edit_through_model([&updates](official::TableMetadataBuilder& builder) {
    return builder.set_properties(updates);
  });
}

// Makes no check of its own on the key, so an empty or absent one is left to the builder.
Status TableMetadata::remove_property(std::string_view key) {
  const std::vector<std::string> keys{std::string(key)};
  return edit_through_model([&keys](official::TableMetadataBuilder& builder) {
    return builder.remove_properties(keys);
  });
}

// Returns the removed reference. An unknown name is no error: it yields an empty optional and
// skips the rebuild.
Result<std::optional<SnapshotRef>> TableMetadata::remove_ref(std::string_view name) {
  const auto found = std::find_if(refs.begin(), refs.end(), [name](const auto& held) { return held.first == name; });
  if (found == refs.end()) return std::optional<SnapshotRef>();
  // Copied before the edit, since the edit replaces refs and leaves found dangling.
  SnapshotRef removed = found->second;
  TM_TRY(edit_through_model([name](official::TableMetadataBuilder& builder) { return builder.remove_ref(name); }));
  return std::optional<SnapshotRef>(std::move(removed));
}

// The view points into md, so md must outlive it and stay unmodified while it is used.
ComparisonView TableMetadata::comparison_view(const TableMetadata& md) {
  ComparisonView view;
  view.table_uuid = md.table_uuid;
  view.location = md.location;
  view.last_sequence_number = md.last_sequence_number;
  view.default_sort_order_id = md.default_sort_order_id;
  view.last_column_id = md.last_column_id;
  view.current_schema_id = md.current_schema_id;
  view.default_spec_id = md.default_spec_id;
  view.last_partition_id = md.last_partition_id;
  view.format_version = md.format_version;
  view.current_snapshot_id = md.current_snapshot_id;
  view.next_row_id = md.next_row_id;
  view.schemas = sorted_refs(md.schemas, [](const Field& a, const Field& b) { return Field::compare(a, b) < 0; });
  view.partition_specs = sorted_refs(md.partition_specs, spec_less);
  view.sort_orders = sorted_refs(md.sort_orders, sort_order_less);
  view.properties = sorted_refs(md.properties, [](const auto& a, const auto& b) { return a < b; });
  view.snapshots = sorted_refs(md.snapshots, snapshot_less);
  view.refs = sorted_refs(md.refs, [](const auto& a, const auto& b) { return a.first < b.first; });
  view.statistics = sorted_refs(md.statistics, scalar_less);
  view.partition_statistics = sorted_refs(md.partition_statistics, scalar_less);
  view.encryption_keys = sorted_refs(md.encryption_keys, scalar_less);
  // The logs are not sorted, so the same entries in another order compare as different. Both
  // pointers are set here, which lets same_content dereference them without a null check.
  view.snapshot_log = &md.snapshot_log;
  view.metadata_log = &md.metadata_log;
  return view;
}

// Two records with properties a=1, b=2 and b=2, a=1 compare equal, since both views sort them
// alike. A field added to the metadata has to be added to the view, to comparison_view and to this
// chain, or differences in it go unnoticed.
bool TableMetadata::same_content(const TableMetadata& a, const TableMetadata& b) {
  const ComparisonView x = comparison_view(a);
  const ComparisonView y = comparison_view(b);
  // Single values come mostly before collections, so many differences end the chain early.
  // Snapshots use their own same_content instead of ==, because their summaries must also match in
  // any order.
  return x.last_sequence_number == y.last_sequence_number &&
         std::tie(x.last_column_id, x.current_schema_id, x.default_spec_id, x.last_partition_id) ==
             std::tie(y.last_column_id, y.current_schema_id, y.default_spec_id, y.last_partition_id) &&
         x.default_sort_order_id == y.default_sort_order_id && x.format_version == y.format_version &&
         x.table_uuid == y.table_uuid && x.location == y.location && pairwise(x.schemas, y.schemas, kEqual) &&
         pairwise(x.partition_specs, y.partition_specs, kEqual) && pairwise(x.sort_orders, y.sort_orders, kEqual) &&
         pairwise(x.properties, y.properties, kEqual) && x.current_snapshot_id == y.current_snapshot_id &&
         pairwise(x.snapshots, y.snapshots, Snapshot::same_content) && *x.snapshot_log == *y.snapshot_log &&
         *x.metadata_log == *y.metadata_log && pairwise(x.refs, y.refs, kEqual) &&
         pairwise(x.statistics, y.statistics, kEqual) &&
         pairwise(x.partition_statistics, y.partition_statistics, kEqual) &&
         pairwise(x.encryption_keys, y.encryption_keys, kEqual) && x.next_row_id == y.next_row_id;
}

}  // namespace tessmar::iceberg
