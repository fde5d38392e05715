// Parquet field identifiers over a field tree: the field itself, then each
// direct child in order followed by its own subtree.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace tessmar::iceberg::schema
