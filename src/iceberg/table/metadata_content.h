// The comparable form of table metadata: its single values and its
// collections as sorted references, so that two records holding the same
// elements in different stored orders compare equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "iceberg/table_metadata.h"

namespace tessmar::iceberg {

/// Borrowed from one `TableMetadata`; valid as long as it is.
struct ComparisonView {
  std::string_view table_uuid;
  std::string_view location;
  std::int64_t last_sequence_number = 0;
  std::int64_t default_sort_order_id = 0;
  std::int32_t last_column_id = 0;
  std::int32_t current_schema_id = 0;
  std::int32_t default_spec_id = 0;
  std::int32_t last_partition_id = 0;
  FormatVersion format_version = FormatVersion::V2;
  std::optional<std::int64_t> current_snapshot_id;
  std::optional<std::int64_t> next_row_id;
  std::vector<const Field*> schemas;
  std::vector<const PartitionSpec*> partition_specs;
  std::vector<const SortOrder*> sort_orders;
  std::vector<const std::pair<std::string, std::string>*> properties;
  std::vector<const Snapshot*> snapshots;
  std::vector<const std::pair<std::string, SnapshotRef>*> refs;
  std::vector<const Scalar*> statistics;
  std::vector<const Scalar*> partition_statistics;
  std::vector<const Scalar*> encryption_keys;
  /// In stored order.
  const std::vector<SnapshotLogEntry>* snapshot_log = nullptr;
  const std::vector<MetadataLogEntry>* metadata_log = nullptr;
};

}  // namespace tessmar::iceberg
