// A recorded set of column changes, played back in order on a working copy
// of a table's current schema: the evolved schema then goes to the metadata
// through `TableMetadata::add_schema` and `TableMetadata::evolve_schema`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"

namespace tessmar::iceberg {

struct TableMetadata;

class SchemaUpdate {
 public:
  /// A copy of the current schema as the working schema, new field ids
  /// numbered from last-column-id + 1; refused when last-column-id is
  /// 2147483647.
  static Result<SchemaUpdate> start(const TableMetadata& metadata);

  /// An update that only records: no schema yet, for `play_on`.
  static SchemaUpdate recording();
  /// The recorded changes played back on the current schema of `metadata`,
  /// as `start` would begin it; this update is left as it is, so a commit
  /// can play it again on every version it adopts.
  Result<Field> play_on(const TableMetadata& metadata) const;
  /// How many changes are recorded.
  std::size_t size() const { return changes_.size(); }

  /// `parent_path` names the struct the column goes to ("" the root).
  void add_column(std::string parent_path, Field column);
  void drop_column(std::string path);
  void rename_column(std::string path, std::string new_name);
  void update_doc(std::string path, std::string doc);
  void make_nullable(std::string path);
  void update_type(std::string path, DataType dtype);

  /// The working schema after every recorded change, in recorded order; the
  /// first failure ends the play-back.
  Result<Field> apply_changes() const;

  const Field& schema() const { return schema_; }
  std::int32_t next_column_id() const { return next_column_id_; }

 private:
  struct AddColumn {
    std::string parent_path;
    Field column;
  };
  struct DropColumn {
    std::string path;
  };
  struct RenameColumn {
    std::string path;
    std::string new_name;
  };
  struct UpdateDoc {
    std::string path;
    std::string doc;
  };
  struct MakeNullable {
    std::string path;
  };
  struct UpdateType {
    std::string path;
    DataType dtype;
  };
  using Change = std::variant<AddColumn, DropColumn, RenameColumn, UpdateDoc, MakeNullable, UpdateType>;

  SchemaUpdate(Field schema, std::int32_t next_column_id) : schema_(std::move(schema)), next_column_id_(next_column_id) {}

  Field schema_;
  std::int32_t next_column_id_;
  std::vector<Change> changes_;
};

}  // namespace tessmar::iceberg
