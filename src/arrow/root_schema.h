// Record roots and Arrow schemas: a non-nullable struct field is the whole
// schema of a record batch. Dictionary identifiers, which Arrow fields cannot
// hold, travel beside it in one reserved schema metadata entry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/record_result.h"
#include "field/field.h"

namespace arrow {
class Schema;
}  // namespace arrow

namespace tessmar::arrow_records {

/// The schema metadata key of the dictionary-identifier sidecar.
inline constexpr std::string_view kDictionaryIdsKey = "TESSMAR:ipc:dictionary-ids";

/// A record root: the field's own checks (errors unchanged), then
/// "tabular root Struct Field must be non-nullable" for a nullable field and
/// "tabular field {quoted name} must have a Struct datatype" for another type,
/// both incompatible-schema record errors; answers the children.
RecordResult<std::span<const Field>> require_tabular_root(const Field& root);

/// One dictionary identifier at a positional path (child indexes from the root).
struct DictionaryIdEntry {
  std::vector<std::uint32_t> path;
  std::int64_t id = 0;
};

/// The dictionary identifiers below a root, in ascending positional-path
/// order; children are visited in child-arity order.
std::vector<DictionaryIdEntry> dictionary_ids(const Field& root);

/// The sidecar text of identifiers: "v1" then ";path=id" per entry ("v1;0=42;1.0=-7").
std::string write_dictionary_ids(const std::vector<DictionaryIdEntry>& entries);

/// Reads a sidecar text; every refusal is `InvalidMetadataValue` for the key.
Result<std::vector<DictionaryIdEntry>> read_dictionary_ids(std::string_view text);

/// Refuses a root whose own metadata holds the sidecar key: it belongs to the transport.
Status check_root_metadata(const Field& root);

/// The root's metadata with the sidecar entry added when a dictionary below
/// it carries an identifier; the root must pass `require_tabular_root`
/// and `check_root_metadata`.
RecordResult<FieldMetadata> schema_metadata(const Field& root);

/// The Arrow schema of a root: its children's projections and its metadata,
/// plus the sidecar entry.
RecordResult<std::shared_ptr<arrow::Schema>> root_field_to_schema(const Field& root);

/// The non-nullable struct root `name` of an Arrow schema: its fields
/// imported one by one, its metadata without the sidecar (each entry
/// validated), the sidecar's identifiers given back to their dictionaries.
Result<Field> root_field_from_schema(std::string_view name, const arrow::Schema& schema);

}  // namespace tessmar::arrow_records
