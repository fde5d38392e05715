#include "iceberg/manifest/schemas.h"

#include <string>

#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/manifest/values.h"
#include "iceberg/primitive_type.h"
#include "iceberg/types.h"

namespace tessmar::iceberg::manifest {
namespace {

Scalar text(std::string_view value) { return Scalar::utf8(value); }

Result<Scalar> object(ScalarPairs pairs) { return Scalar::map_from_pairs(std::move(pairs)); }

std::string id_text(std::int32_t id) {
  if (id < 0) return "n" + std::to_string(-static_cast<std::int64_t>(id));
  return std::to_string(id);
}

// The fields of one record as the tables list them: a name, an id, a type
// and whether the field is required.
class FieldList {
 public:
  Status required(std::string_view name, std::int32_t id, Scalar type) {
    TM_ASSIGN_OR_RETURN(Scalar field, required_field_schema(name, id, std::move(type)));
    fields_.push_back(std::move(field));
    return ok_status();
  }
  Status optional(std::string_view name, std::int32_t id, Scalar type) {
    TM_ASSIGN_OR_RETURN(Scalar field, optional_field_schema(name, id, std::move(type)));
    fields_.push_back(std::move(field));
    return ok_status();
  }
  Status either(bool is_required, std::string_view name, std::int32_t id, Scalar type) {
    return is_required ? required(name, id, std::move(type)) : optional(name, id, std::move(type));
  }
  Result<Scalar> record(std::string_view name) { return record_schema(name, Scalar::serie(std::move(fields_))); }

 private:
  ScalarList fields_;
};

// The Avro type of one partition column.
Result<Scalar> partition_type(const Field& child, std::int32_t id) {
  using Kind = IcebergPrimitive::Kind;
  TM_ASSIGN_OR_RETURN(const IcebergPrimitive primitive, types::primitive_from_datatype(child.dtype()));
  switch (primitive.kind) {
    case Kind::Boolean: return text("boolean");
    case Kind::Int: return text("int");
    case Kind::Long: return text("long");
    case Kind::Float: return text("float");
    case Kind::Double: return text("double");
    case Kind::Decimal: {
      TM_ASSIGN_OR_RETURN(const std::uint32_t size, decimal_byte_count(primitive.precision));
      return fixed_schema(id, "decimal", size, "decimal", std::make_pair(primitive.precision, primitive.scale));
    }
    case Kind::Date: return logical_type_schema("int", "date");
    case Kind::Time: return logical_type_schema("long", "time-micros");
    case Kind::Timestamp:
    case Kind::Timestamptz: return logical_type_schema("long", "timestamp-micros");
    case Kind::TimestampNs:
    case Kind::TimestamptzNs: return logical_type_schema("long", "timestamp-nanos");
    case Kind::String: return text("string");
    case Kind::Uuid: return fixed_schema(id, "uuid", 16, "uuid", std::nullopt);
    case Kind::Fixed: return fixed_schema(id, "fixed", primitive.length, std::nullopt, std::nullopt);
    case Kind::Binary: return text("bytes");
    case Kind::Unknown:
    case Kind::Variant: break;
  }
  return iceberg_error("expected an Avro-encodable partition type on " + std::string(child.name()) + ", got " +
                       types::primitive_type_text(primitive));
}

Result<Scalar> partition_record(const Field& partition) {
  FieldList fields;
  if (partition.dtype().tag() == DataTypeTag::Struct) {
    for (const Field& child : partition.dtype().children()) {
      TM_ASSIGN_OR_RETURN(const std::optional<std::int32_t> id, child.parquet_field_id());
      if (!id) return iceberg_error("expected a field id on the partition column " + std::string(child.name()));
      TM_ASSIGN_OR_RETURN(Scalar type, partition_type(child, *id));
      TM_TRY(fields.optional(child.name(), *id, std::move(type)));
    }
  }
  return fields.record("r102");
}

}  // namespace

Result<Scalar> required_field_schema(std::string_view name, std::int32_t field_id, Scalar type) {
  ScalarPairs pairs;
  pairs.emplace_back(text("name"), text(name));
  pairs.emplace_back(text("field-id"), Scalar::i64(field_id));
  pairs.emplace_back(text("type"), std::move(type));
  return object(std::move(pairs));
}

Result<Scalar> optional_field_schema(std::string_view name, std::int32_t field_id, Scalar type) {
  ScalarPairs pairs;
  pairs.emplace_back(text("name"), text(name));
  pairs.emplace_back(text("field-id"), Scalar::i64(field_id));
  pairs.emplace_back(text("type"), Scalar::serie({text("null"), std::move(type)}));
  pairs.emplace_back(text("default"), Scalar());
  return object(std::move(pairs));
}

Result<Scalar> record_schema(std::string_view name, Scalar fields) {
  ScalarPairs pairs;
  pairs.emplace_back(text("type"), text("record"));
  pairs.emplace_back(text("name"), text(name));
  pairs.emplace_back(text("fields"), std::move(fields));
  return object(std::move(pairs));
}

Result<Scalar> list_schema(std::int32_t element_id, Scalar items) {
  ScalarPairs pairs;
  pairs.emplace_back(text("type"), text("array"));
  pairs.emplace_back(text("element-id"), Scalar::i64(element_id));
  pairs.emplace_back(text("items"), std::move(items));
  return object(std::move(pairs));
}

Result<Scalar> int_map_schema(std::int32_t key_id, std::int32_t value_id, std::string_view value_type) {
  ScalarPairs key;
  key.emplace_back(text("name"), text("key"));
  key.emplace_back(text("type"), text("int"));
  key.emplace_back(text("field-id"), Scalar::i64(key_id));
  TM_ASSIGN_OR_RETURN(Scalar key_field, object(std::move(key)));
  ScalarPairs value;
  value.emplace_back(text("name"), text("value"));
  value.emplace_back(text("type"), text(value_type));
  value.emplace_back(text("field-id"), Scalar::i64(value_id));
  TM_ASSIGN_OR_RETURN(Scalar value_field, object(std::move(value)));
  TM_ASSIGN_OR_RETURN(Scalar entry, record_schema("k" + std::to_string(key_id) + "_v" + std::to_string(value_id),
                                                  Scalar::serie({std::move(key_field), std::move(value_field)})));
  ScalarPairs pairs;
  pairs.emplace_back(text("type"), text("array"));
  pairs.emplace_back(text("items"), std::move(entry));
  pairs.emplace_back(text("logicalType"), text("map"));
  return object(std::move(pairs));
}

Result<Scalar> logical_type_schema(std::string_view type, std::string_view logical_type) {
  ScalarPairs pairs;
  pairs.emplace_back(text("type"), text(type));
  pairs.emplace_back(text("logicalType"), text(logical_type));
  return object(std::move(pairs));
}

Result<Scalar> fixed_schema(std::int32_t field_id, std::string_view kind, std::uint32_t size,
                            std::optional<std::string_view> logical_type,
                            std::optional<std::pair<std::uint8_t, std::int8_t>> decimal) {
  ScalarPairs pairs;
  pairs.emplace_back(text("type"), text("fixed"));
  pairs.emplace_back(text("name"), text("partition_" + id_text(field_id) + "_" + std::string(kind)));
  pairs.emplace_back(text("size"), Scalar::i64(size));
  if (logical_type) pairs.emplace_back(text("logicalType"), text(*logical_type));
  if (decimal) {
    pairs.emplace_back(text("precision"), Scalar::i64(decimal->first));
    pairs.emplace_back(text("scale"), Scalar::i64(decimal->second));
  }
  return object(std::move(pairs));
}

Result<std::uint32_t> decimal_byte_count(std::uint32_t precision) {
  // The largest precision n bytes hold: floor(log10(2^(8n-1) - 1)).
  static constexpr std::uint8_t kMaxPrecision[17] = {0,  2,  4,  6,  9,  11, 14, 16, 18,
                                                     21, 23, 26, 28, 31, 33, 35, 38};
  if (precision == 0 || precision > 38) {
    return Error::iceberg("Decimals with precision larger than 38 are not supported: " + std::to_string(precision));
  }
  std::uint32_t n = 1;
  while (kMaxPrecision[n] < precision) ++n;
  return n;
}

Result<Scalar> manifest_entry_schema(ManifestVersion version, const Field& partition) {
  const bool v1 = version == ManifestVersion::V1;
  const bool v3 = version == ManifestVersion::V3;
  TM_ASSIGN_OR_RETURN(Scalar partition_schema, partition_record(partition));
  FieldList file;
  if (!v1) TM_TRY(file.required("content", 134, text("int")));
  TM_TRY(file.required("file_path", 100, text("string")));
  TM_TRY(file.required("file_format", 101, text("string")));
  TM_TRY(file.required("partition", 102, std::move(partition_schema)));
  TM_TRY(file.required("record_count", 103, text("long")));
  TM_TRY(file.required("file_size_in_bytes", 104, text("long")));
  if (v1) TM_TRY(file.required("block_size_in_bytes", 105, text("long")));
  struct MapField {
    std::string_view name;
    std::int32_t id, key, value;
    std::string_view type;
  };
  static constexpr MapField kMaps[] = {
      {"column_sizes", 108, 117, 118, "long"},     {"value_counts", 109, 119, 120, "long"},
      {"null_value_counts", 110, 121, 122, "long"}, {"nan_value_counts", 137, 138, 139, "long"},
      {"lower_bounds", 125, 126, 127, "bytes"},    {"upper_bounds", 128, 129, 130, "bytes"},
  };
  for (const MapField& map : kMaps) {
    TM_ASSIGN_OR_RETURN(Scalar type, int_map_schema(map.key, map.value, map.type));
    TM_TRY(file.optional(map.name, map.id, std::move(type)));
  }
  TM_TRY(file.optional("key_metadata", 131, text("bytes")));
  TM_ASSIGN_OR_RETURN(Scalar offsets, list_schema(133, text("long")));
  TM_TRY(file.optional("split_offsets", 132, std::move(offsets)));
  if (!v1) {
    TM_ASSIGN_OR_RETURN(Scalar ids, list_schema(136, text("long")));
    TM_TRY(file.optional("equality_ids", 135, std::move(ids)));
  }
  TM_TRY(file.optional("sort_order_id", 140, text("int")));
  if (v3) {
    TM_TRY(file.optional("first_row_id", 142, text("long")));
    TM_TRY(file.optional("referenced_data_file", 143, text("string")));
    TM_TRY(file.optional("content_offset", 144, text("long")));
    TM_TRY(file.optional("content_size_in_bytes", 145, text("long")));
  }
  TM_ASSIGN_OR_RETURN(Scalar data_file, file.record("r2"));
  FieldList entry;
  TM_TRY(entry.required("status", 0, text("int")));
  TM_TRY(entry.either(v1, "snapshot_id", 1, text("long")));
  if (!v1) {
    TM_TRY(entry.optional("sequence_number", 3, text("long")));
    TM_TRY(entry.optional("file_sequence_number", 4, text("long")));
  }
  TM_TRY(entry.required("data_file", 2, std::move(data_file)));
  return entry.record("manifest_entry");
}

Result<Scalar> manifest_list_schema(ManifestVersion version) {
  const bool v1 = version == ManifestVersion::V1;
  FieldList summary;
  TM_TRY(summary.required("contains_null", 509, text("boolean")));
  TM_TRY(summary.optional("contains_nan", 518, text("boolean")));
  TM_TRY(summary.optional("lower_bound", 510, text("bytes")));
  TM_TRY(summary.optional("upper_bound", 511, text("bytes")));
  TM_ASSIGN_OR_RETURN(Scalar summary_record, summary.record("r508"));
  FieldList row;
  TM_TRY(row.required("manifest_path", 500, text("string")));
  TM_TRY(row.required("manifest_length", 501, text("long")));
  TM_TRY(row.required("partition_spec_id", 502, text("int")));
  if (!v1) {
    TM_TRY(row.required("content", 517, text("int")));
    TM_TRY(row.required("sequence_number", 515, text("long")));
    TM_TRY(row.required("min_sequence_number", 516, text("long")));
  }
  TM_TRY(row.required("added_snapshot_id", 503, text("long")));
  TM_TRY(row.either(!v1, v1 ? "added_data_files_count" : "added_files_count", 504, text("int")));
  TM_TRY(row.either(!v1, v1 ? "existing_data_files_count" : "existing_files_count", 505, text("int")));
  TM_TRY(row.either(!v1, v1 ? "deleted_data_files_count" : "deleted_files_count", 506, text("int")));
  TM_TRY(row.either(!v1, "added_rows_count", 512, text("long")));
  TM_TRY(row.either(!v1, "existing_rows_count", 513, text("long")));
  TM_TRY(row.either(!v1, "deleted_rows_count", 514, text("long")));
  TM_ASSIGN_OR_RETURN(Scalar partitions, list_schema(508, std::move(summary_record)));
  TM_TRY(row.optional("partitions", 507, std::move(partitions)));
  TM_TRY(row.optional("key_metadata", 519, text("bytes")));
  if (version == ManifestVersion::V3) TM_TRY(row.optional("first_row_id", 520, text("long")));
  return row.record("manifest_file");
}

}  // namespace tessmar::iceberg::manifest
