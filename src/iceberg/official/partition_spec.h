// Partition specs and sort orders of our Iceberg table-metadata model, as
// documents give them (unbound: ids may be absent) and bound to a schema:
// every source a primitive column of the schema that its transform accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iceberg/official/model_error.h"
#include "iceberg/official/schema.h"
#include "iceberg/official/transform.h"

namespace tessmar::iceberg::official {

struct PartitionField {
  std::int32_t source_id = 0;
  std::int32_t field_id = 0;
  std::string name;
  Transform transform = Transform::of(Transform::Kind::Identity);
  /// The transform's result type on the source column's type.
  IcebergPrimitive result_type;
  friend bool operator==(const PartitionField&, const PartitionField&) = default;
};

struct PartitionSpec {
  std::int32_t spec_id = 0;
  std::vector<PartitionField> fields;
  /// The partition tuple: one optional field a partition field, named and
  /// numbered by it, of its result type.
  StructType partition_type() const;
  friend bool operator==(const PartitionSpec&, const PartitionSpec&) = default;
};

struct UnboundPartitionField {
  std::int32_t source_id = 0;
  std::optional<std::int32_t> field_id;
  std::string name;
  Transform transform = Transform::of(Transform::Kind::Identity);
  friend bool operator==(const UnboundPartitionField&, const UnboundPartitionField&) = default;
};

struct UnboundPartitionSpec {
  std::optional<std::int32_t> spec_id;
  std::vector<UnboundPartitionField> fields;

  /// The spec under a schema: the spec id 0 when absent; a field without an
  /// id takes one above the largest so far (1000 first); each source must
  /// be a primitive field of the schema its transform accepts; names are
  /// not empty and, like the field ids, unique.
  ModelResult<PartitionSpec> bind(const Schema& schema) const;
};

struct SortField {
  std::int32_t source_id = 0;
  Transform transform = Transform::of(Transform::Kind::Identity);
  bool descending = false;
  bool nulls_first = true;
  friend bool operator==(const SortField&, const SortField&) = default;
};

struct SortOrder {
  std::int64_t order_id = 0;
  std::vector<SortField> fields;
  friend bool operator==(const SortOrder&, const SortOrder&) = default;
};

struct UnboundSortOrder {
  std::optional<std::int64_t> order_id;
  std::vector<SortField> fields;

  /// The order under a schema: order id 0 when absent and the order has no
  /// fields, else 1; order 0 sorts nothing, and every source is a primitive
  /// field of the schema its transform accepts.
  ModelResult<SortOrder> bind(const Schema& schema) const;
};

}  // namespace tessmar::iceberg::official
