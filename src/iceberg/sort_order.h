// Iceberg sort orders: the sort keys of a table with their rules and their
// object form in a table-metadata document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"
#include "iceberg/partition.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::iceberg {

struct SortField {
  PartitionTransform transform;
  /// "asc" or "desc", kept as read.
  std::string direction = "asc";
  /// "nulls-first" or "nulls-last", kept as read.
  std::string null_order = "nulls-first";
  std::int32_t source_id = 0;

  friend bool operator==(const SortField&, const SortField&) = default;
};

/// A sort order: no fields is unsorted, which only order 0 is.
struct SortOrder {
  std::vector<SortField> fields;
  std::int64_t order_id = 0;

  /// Order id not negative; order 0 without fields and every other with
  /// some; source ids positive; the direction and null-order texts known.
  Status check() const;
  /// Reads one sort-order object ("order-id", "fields") and checks it.
  static Result<SortOrder> from_json(const Scalar& value);
  /// The sort-order object after `check`.
  static Result<Scalar> to_json(const SortOrder& order);
  /// The order a new table starts with: ascending identity keys on the
  /// spec's source columns, each once, as order 1; unsorted without any.
  static SortOrder from_partition_spec(const PartitionSpec& spec);

  friend bool operator==(const SortOrder&, const SortOrder&) = default;
};

namespace metadata {

/// `SortOrder::check`.
Status check_sort_order(const SortOrder& order);
/// `SortOrder::to_json`.
Result<Scalar> sort_order_to_json(const SortOrder& order);

}  // namespace metadata

}  // namespace tessmar::iceberg
