#include "iceberg/table_metadata.h"

#include <algorithm>
#include <unordered_set>

#include "iceberg/partition_values.h"
#include "iceberg/schema_change.h"

namespace tessmar::iceberg {
namespace {

Error metadata_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

constexpr std::int32_t kUnpartitionedLastId = 999;

Error repeated_error(std::string_view kind, std::string_view value) {
  return metadata_error("expected unique " + std::string(kind) + "s, got " + std::string(value) + " more than once");
}

template <class List, class Key>
Status unique_by(const List& list, std::string_view kind, Key key, bool quoted) {
  using Value = std::decay_t<decltype(key(list.front()))>;
  std::unordered_set<Value> seen;
  seen.reserve(list.size());
  for (const auto& item : list) {
    const Value value = key(item);
    if (seen.insert(value).second) continue;
    if constexpr (std::is_integral_v<Value>) {
      return repeated_error(kind, std::to_string(value));
    } else {
      return repeated_error(kind, quoted ? quoted_form(value) : std::string(value));
    }
  }
  return ok_status();
}

}  // namespace

Result<const Field*> TableMetadata::schema_by_id(std::int32_t schema_id) const {
  for (const Field& schema : schemas) {
    if (metadata::schema_id(schema) == schema_id) return &schema;
  }
  return metadata_error("expected a schema with id " + std::to_string(schema_id) + ", got " +
                       std::to_string(schemas.size()) + " schemas");
}

Result<const PartitionSpec*> TableMetadata::partition_spec_by_id(std::int32_t spec_id) const {
  for (const PartitionSpec& spec : partition_specs) {
    if (spec.spec_id() == spec_id) return &spec;
  }
  return metadata_error("expected a partition spec with id " + std::to_string(spec_id) + ", got " +
                       std::to_string(partition_specs.size()) + " specs");
}

Result<const SortOrder*> TableMetadata::default_sort_order() const {
  for (const SortOrder& order : sort_orders) {
    if (order.order_id == default_sort_order_id) return &order;
  }
  return metadata_error("expected a sort order with id " + std::to_string(default_sort_order_id) + ", got " +
                       std::to_string(sort_orders.size()) + " sort orders");
}

namespace metadata {

Result<int> check_format_version(std::int64_t version) {
  if (version >= 1 && version <= 3) return static_cast<int>(version);
  return metadata_error("expected an Iceberg format version of 1, 2, or 3, got " + std::to_string(version));
}

std::int32_t spec_last_partition_id(const PartitionSpec& spec) {
  if (spec.fields().empty()) return kUnpartitionedLastId;
  std::int32_t last = spec.fields().front().field_id;
  for (const PartitionField& field : spec.fields()) last = std::max(last, field.field_id);
  return last;
}

std::int32_t derived_last_partition_id(const std::vector<PartitionSpec>& specs) {
  if (specs.empty()) return kUnpartitionedLastId;
  std::int32_t last = spec_last_partition_id(specs.front());
  for (const PartitionSpec& spec : specs) last = std::max(last, spec_last_partition_id(spec));
  return last;
}

PropertyPairs properties_from_json(const Scalar& value) {
  PropertyPairs out;
  if (const ScalarFields* fields = value.fields()) {
    out.reserve(fields->size());
    for (const auto& [name, member] : *fields) out.emplace_back(std::string(name.view()), partition::segment_text(member));
  } else if (const ScalarPairs* entries = value.entries()) {
    out.reserve(entries->size());
    for (const auto& [key, member] : *entries) {
      if (Scalar::is_text_kind(key.kind())) out.emplace_back(std::string(*key.as_text()), partition::segment_text(member));
    }
  }
  return out;
}

Status unique_sort_order_ids(const std::vector<SortOrder>& orders) {
  return unique_by(orders, "sort order id", [](const SortOrder& order) { return order.order_id; }, false);
}

Status unique_snapshot_ids(const std::vector<Snapshot>& snapshots) {
  return unique_by(snapshots, "snapshot id", [](const Snapshot& snapshot) { return snapshot.snapshot_id; }, false);
}

Status unique_ref_names(const RefPairs& refs) {
  return unique_by(refs, "snapshot ref name", [](const auto& pair) { return std::string_view(pair.first); }, false);
}

Status unique_property_names(const PropertyPairs& properties) {
  return unique_by(properties, "property name", [](const auto& pair) { return std::string_view(pair.first); }, false);
}

}  // namespace metadata

}  // namespace tessmar::iceberg

