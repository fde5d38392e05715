// The Avro writer schemas of manifests ("manifest_entry") and manifest
// lists ("manifest_file") for format versions 1 to 3, as schema documents in
// value form, with the building blocks they are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "iceberg/manifest/entries.h"
#include "scalar/scalar.h"

namespace tessmar {
class Field;
}

namespace tessmar::iceberg::manifest {

/// {"name", "field-id", "type"}.
Result<Scalar> required_field_schema(std::string_view name, std::int32_t field_id, Scalar type);
/// {"name", "field-id", "type": ["null", type], "default": null}.
Result<Scalar> optional_field_schema(std::string_view name, std::int32_t field_id, Scalar type);
/// {"type": "record", "name", "fields"}.
Result<Scalar> record_schema(std::string_view name, Scalar fields);
/// {"type": "array", "element-id", "items"}.
Result<Scalar> list_schema(std::int32_t element_id, Scalar items);
/// The array of "k{K}_v{V}" key/value records Iceberg writes for an int-keyed map.
Result<Scalar> int_map_schema(std::int32_t key_id, std::int32_t value_id, std::string_view value_type);
/// {"type", "logicalType"}.
Result<Scalar> logical_type_schema(std::string_view type, std::string_view logical_type);
/// The named fixed "partition_{id}_{kind}" of `size` bytes, then the logical
/// type when given, then a decimal's precision and scale.
Result<Scalar> fixed_schema(std::int32_t field_id, std::string_view kind, std::uint32_t size,
                            std::optional<std::string_view> logical_type,
                            std::optional<std::pair<std::uint8_t, std::int8_t>> decimal);

/// The fewest two's-complement bytes holding every unscaled value of a
/// decimal precision; 0 or above 38 is an Iceberg error.
Result<std::uint32_t> decimal_byte_count(std::uint32_t precision);

/// The record "manifest_entry" for a version and the spec's partition struct field.
Result<Scalar> manifest_entry_schema(ManifestVersion version, const Field& partition);
/// The record "manifest_file" for a version.
Result<Scalar> manifest_list_schema(ManifestVersion version);

}  // namespace tessmar::iceberg::manifest
