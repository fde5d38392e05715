// The storage properties of a field: partition and init marks and the Parquet
// field identifier. The setters store canonical values without validating them
// again, and store a mark only in its non-default state, so fields that mean
// the same carry equal metadata.
#include <string>

#include "field/field.h"
#include "iceberg/scan.h"
#include "metadata/validation/value_rules.h"

namespace tessmar {
namespace {

constexpr std::string_view kStoragePartitionKey = "FIELD:partition";
constexpr std::string_view kInitKey = "FIELD:init";
constexpr std::string_view kFieldIdKey = "PARQUET:field_id";

}  // namespace

bool Field::is_partition() const { return metadata_.get_by_key(kStoragePartitionKey) == "true"; }

Field Field::with_partition(bool partition) && {
  set_partition(partition);
  return std::move(*this);
}

void Field::set_init(bool init) {
  if (init) {
    remove_metadata(kInitKey);
  } else {
    put_entry(std::string(kInitKey), "false");
  }
}

void Field::set_parquet_field_id(std::int32_t id) { put_entry(std::string(kFieldIdKey), std::to_string(id)); }

std::vector<std::string_view> Field::partition_columns(std::span<const Field> columns) {
  std::vector<std::string_view> names;
  for (const Field& column : columns) {
    if (column.is_partition()) names.push_back(column.name());
  }
  return names;
}

}  // namespace tessmar

namespace tessmar {

Result<bool> Field::is_init() const {
  const std::optional<std::string_view> stored = metadata_.get_by_key(kInitKey);
  if (!stored) return true;
  return metadata::parse_bool(kInitKey, *stored);
}

Result<std::optional<std::int32_t>> Field::parquet_field_id() const {
  const std::optional<std::string_view> stored = metadata_.get_by_key(kFieldIdKey);
  if (!stored) return std::optional<std::int32_t>();
  TM_ASSIGN_OR_RETURN(std::int32_t id, iceberg::scan::parse_parquet_field_id(*stored));
  return std::optional<std::int32_t>(id);
}

Result<std::optional<std::int32_t>> Field::remove_parquet_field_id() {
  // Removed before it is read: a bad stored text is gone even when it is refused.
  const std::optional<std::string> removed = remove_metadata(kFieldIdKey);
  if (!removed) return std::optional<std::int32_t>();
  TM_ASSIGN_OR_RETURN(std::int32_t id, iceberg::scan::parse_parquet_field_id(*removed));
  return std::optional<std::int32_t>(id);
}

}  // namespace tessmar
