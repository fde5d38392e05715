// The storage properties of a field: partition and init marks and the Parquet
// field identifier. The setters store canonical values without validating them
// again, and store a mark only in its non-default state, so fields that mean
// the same carry equal metadata.
#include <string>

#include "field/field.h"

namespace tessmar {
namespace {

constexpr std::string_view kPartitionKey = "FIELD:partition";
constexpr std::string_view kInitKey = "FIELD:init";
constexpr std::string_view kFieldIdKey = "PARQUET:field_id";

}  // namespace

bool Field::is_partition() const { return metadata_.get_by_key(kPartitionKey) == "true"; }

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
