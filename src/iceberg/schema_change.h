// Whether a new schema may follow the one before it, and whether the schemas
// of one metadata document fit its format version and last-column-id; with
// the small schema helpers those checks and their callers share.
//
// The walks below visit the children of a field in declaration order: a
// list's item, a struct's or union's members, a map's entries (whose
// children are the key and the value), a run-end array's run ends then
// values. The struct root itself is never visited.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "iceberg/official/schema.h"

namespace tessmar {
class Field;
}

namespace tessmar::iceberg::metadata {

/// The field ids of a schema with their parents (none for a column of the
/// root, else the id of the enclosing field). `entries` keeps walk order, so
/// that checks over them report the first broken rule deterministically.
struct FieldIdIndex {
  struct Entry {
    std::int32_t id;
    std::optional<std::int32_t> parent;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::int32_t, std::optional<std::int32_t>> parents;
};

/// The root's "ICEBERG:schema-id"; 0 when it is absent or does not read.
std::int32_t schema_id(const Field& root);

/// The model's schema of the root (written as a document and read back); the
/// writer's or the model's refusal unchanged.
Result<official::Schema> official_schema(const Field& root);

/// Every field below the root by id. A map's entries field is passed over:
/// its key and value have the map's id as their parent. Every other field
/// must carry a "PARQUET:field_id", once in the whole tree.
Result<FieldIdIndex> index_field_ids(const Field& root);

/// Appends the ids of every field below the root that carries one, a field
/// before its children; repeats and zeros as they stand.
Status collect_field_ids(const Field& root, std::vector<std::int32_t>& ids);

/// Formats 1 and 2: refuses the first field in walk order whose type only
/// format 3 has ("unknown" for null, "variant").
Status check_column_types(const Field& root, int format_version);

/// Formats 1 and 2: refuses the first field in walk order, of those with an id
/// above `last_column_id` (or none), that holds nanosecond timestamps, which
/// only format 3 carries. Tables already stored keep the columns they have.
Status check_new_column_types(const Field& root, std::int32_t last_column_id, int format_version);

/// Whether `candidate` may follow `current` in a table whose last assigned
/// field id is `last_column_id`: ids keep their parents and fields, optional
/// fields stay optional, initial defaults do not change, types change only by
/// legal promotion, dropped ids are not reused, new required fields under an
/// existing parent carry an initial default, and before format 3 no field has
/// a default. The candidate's fields are judged in walk order.
Status check_schema_change(const Field& current, const Field& candidate, std::int32_t last_column_id,
                           int format_version);

/// The schemas of one metadata document, in any order: taken by schema id
/// (equal ids keep their order), each checked as a change of the one before,
/// the first also for format-3-only types and defaults before format 3; the
/// last-column-id must reach the highest id seen. `models`, when given, holds
/// the model's forms of these very schemas by schema id (as the model just
/// built them), taken in place of converting each schema again.
Status check_schemas(std::span<const Field> schemas, std::int32_t last_column_id, int format_version,
                     const std::map<std::int32_t, official::Schema>* models = nullptr);

}  // namespace tessmar::iceberg::metadata
