// The sort orders and partition specs of a table's metadata bound by our
// Iceberg model to the schemas the metadata keeps (one schema that binds is
// enough), and references in the model's form.
#pragma once

#include <vector>

#include "error/error.h"
#include "iceberg/official/partition_spec.h"
#include "iceberg/official/table_metadata.h"
#include "iceberg/partition.h"
#include "iceberg/snapshot.h"
#include "iceberg/sort_order.h"

namespace tessmar {
class Field;
}

namespace tessmar::iceberg::metadata {

/// The model's sort order of ours, not yet bound; the model's refusal to
/// read it is the JSON kind.
Result<official::UnboundSortOrder> official_sort_order(const SortOrder& order);
/// Every order checked, then bound to the first retained schema that takes
/// it; none binding is refused with the last schema's complaint.
Status check_sort_orders(const std::vector<SortOrder>& orders, const std::vector<Field>& schemas);
/// Every spec validated, then bound as the sort orders are.
Status check_partition_specs(const std::vector<PartitionSpec>& specs, const std::vector<Field>& schemas);
/// The model's reference of a checked one: a branch with its three
/// settings or a tag with its reference age.
Result<official::SnapshotReference> official_reference(const SnapshotRef& reference);

}  // namespace tessmar::iceberg::metadata
