// Parquet field identifiers over a field tree: the field itself, then each
// direct child in order followed by its own subtree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Field;
}

namespace tessmar::iceberg::metadata {

/// The largest "PARQUET:field_id" over the tree, the root's own included;
/// none when no field carries one. The first text that does not read fails.
Result<std::optional<std::int32_t>> max_field_id(const Field& root);

}  // namespace tessmar::iceberg::metadata

namespace tessmar::iceberg::schema {

/// Numbers every field below the root that carries no identifier, depth first
/// in child order, from `start` upwards; a child keeps an identifier it has,
/// and the counter passes over every identifier the tree already holds, so no
/// identifier is handed out twice. The root itself is never numbered. Answers
/// the counter after the walk; the root's data type is replaced only on success.
/// Fails when the value to hand out reaches 2147483647, and when a stored
/// identifier does not read.
Result<std::int32_t> assign_field_ids(Field& root, std::int32_t start);

/// The first field of the tree (the root first) whose identifier is `id`; a
/// field whose stored text does not read counts as carrying none.
const Field* field_by_id(const Field& root, std::int32_t id);

/// The root's "ICEBERG:schema-id": an optional sign and ASCII digits within
/// the signed 32-bit range, nothing else; none when absent.
Result<std::optional<std::int32_t>> schema_id_property(const Field& root);

/// The root's "ICEBERG:identifier-field-ids" in the order of the text; empty
/// when absent.
Result<std::vector<std::int32_t>> identifier_field_ids(const Field& root);

/// Stores the schema id in decimal as "ICEBERG:schema-id" on the root.
Status set_schema_id(Field& root, std::int32_t id);

/// Stores the ids in decimal, joined by single commas, as
/// "ICEBERG:identifier-field-ids" on the root.
Status set_identifier_field_ids(Field& root, std::span<const std::int32_t> ids);

/// One step through an "ICEBERG:identifier-field-ids" text: each piece
/// between commas, trimmed of white space, is a signed 32-bit decimal; an
/// empty piece (an empty text, a trailing comma, two commas in a row) fails.
class IdentifierFieldIdCursor {
 public:
  explicit IdentifierFieldIdCursor(std::string_view text) : text_(text), rest_(text) {}
  /// The next id, none at the end, or the error naming the whole text.
  Result<std::optional<std::int32_t>> next();

 private:
  std::string_view text_;
  std::string_view rest_;
  bool done_ = false;
};

/// The next id of `cursor` (the stepping the property reader uses).
inline Result<std::optional<std::int32_t>> next_identifier_field_id(IdentifierFieldIdCursor& cursor) {
  return cursor.next();
}

}  // namespace tessmar::iceberg::schema

namespace tessmar::iceberg::field {

/// The invalid-metadata-value error of the entry `key` (its full name):
/// "expected {expected}, got {found}", the found text quoted and cut.
Error invalid_entry_error(std::string_view key, std::string_view expected, std::string_view found);

/// The entry `key` (a full name such as "ICEBERG:schema-id") of the field's
/// metadata as a signed 32-bit decimal: an optional sign and ASCII digits
/// within range, nothing else; none when absent.
Result<std::optional<std::int32_t>> i32_entry(const Field& field, std::string_view key);

}  // namespace tessmar::iceberg::field
