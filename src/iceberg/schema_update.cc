/*
 * Queues column edits as plain data and runs them only when a schema is asked for. `start` copies
 * the table's current schema and takes the first free field id, the mutators append to `changes_`,
 * and `apply_changes` does the work on a second copy. `play_on` joins a fresh start with this
 * object's changes, so one recording can serve several metadata versions. A bad path or type
 * therefore surfaces at play-back, not when it is recorded.
 */
#include "iceberg/schema_update.h"

#include <string_view>

#include "iceberg/evolve.h"
#include "iceberg/field_ids.h"
#include "iceberg/table_metadata.h"
#include "value/canonical.h"

namespace tessmar::iceberg {
namespace {

// The text split at every ".", empty segments kept; the empty text has none.
std::vector<std::string_view> segments(std::string_view path) {
  // "a..b" gives "a", "", "b", and "a." gives "a", "". The pieces are views into `path`, so its
  // text must outlive them.
  std::vector<std::string_view> out;
  if (path.empty()) return out;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    out.push_back(path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

// The walk and the leaf of a path that names a column.
Result<std::pair<std::vector<std::string_view>, std::string_view>> column_path(std::string_view path) {
  // Must come first: `segments` gives nothing for an empty path, and `back()` on an empty vector
  // is undefined.
  if (path.empty()) return Error(err::Codec{"iceberg", 0, "expected a dotted column path, got \"\""});
  std::vector<std::string_view> walk = segments(path);
  // "a.b.c" becomes the walk {"a", "b"} and the leaf "c".
  const std::string_view leaf = walk.back();
  walk.pop_back();
  return std::pair{std::move(walk), leaf};
}

}  // namespace

Result<SchemaUpdate> SchemaUpdate::start(const TableMetadata& metadata) {
  // Tested before the + 1 below, which would overflow a signed 32-bit integer.
  if (metadata.last_column_id == INT32_MAX) return evolve::last_column_id_error(metadata);
  TM_ASSIGN_OR_RETURN(const Field* current, metadata.current_schema());
  return SchemaUpdate(*current, metadata.last_column_id + 1);
}

SchemaUpdate SchemaUpdate::recording() {
  // The empty root and id 0 are placeholders; `play_on` reads only `changes_` from this object.
  return SchemaUpdate(Field("row", DataType::struct_unchecked({}), false), 0);
}

Result<Field> SchemaUpdate::play_on(const TableMetadata& metadata) const {
  TM_ASSIGN_OR_RETURN(SchemaUpdate started, start(metadata));
  started.changes_ = changes_;
  return started.apply_changes();
}

void SchemaUpdate::add_column(std::string parent_path, Field column) {
  changes_.emplace_back(AddColumn{std::move(parent_path), std::move(column)});
}
void SchemaUpdate::drop_column(std::string path) { changes_.emplace_back(DropColumn{std::move(path)}); }
void SchemaUpdate::rename_column(std::string path, std::string new_name) {
  changes_.emplace_back(RenameColumn{std::move(path), std::move(new_name)});
}
void SchemaUpdate::update_doc(std::string path, std::string doc) {
  changes_.emplace_back(UpdateDoc{std::move(path), std::move(doc)});
}
void SchemaUpdate::make_nullable(std::string path) { changes_.emplace_back(MakeNullable{std::move(path)}); }
void SchemaUpdate::update_type(std::string path, DataType dtype) {
  changes_.emplace_back(UpdateType{std::move(path), std::move(dtype)});
}

Result<Field> SchemaUpdate::apply_changes() const {
  // Working on a copy leaves `schema_` untouched when a change fails halfway, and lets the call be
  // repeated.
  Field root = schema_;
  std::int32_t next_id = next_column_id_;
  for (const Change& change : changes_) {
    if (const auto* add = std::get_if<AddColumn>(&change)) {
      // Ids the caller's column brought along are removed before it joins the root.
      TM_ASSIGN_OR_RETURN(Field column, evolve::remove_field_ids(add->column));
      const std::vector<std::string_view> walk = segments(add->parent_path);
      TM_TRY(evolve::add_column(root, walk, add->parent_path, std::move(column)));
      TM_TRY(root.validate_datatype());
      // The returned id feeds the next added column, so later additions continue the numbering.
      TM_ASSIGN_OR_RETURN(next_id, schema::assign_field_ids(root, next_id));
      continue;
    }
    // Returns a reference because `walk` and `leaf` below are views into this string. The
    // AddColumn branch exists only so the visitor compiles for that alternative, which has no
    // `path`.
    const std::string& path = std::visit([](const auto& c) -> const std::string& {
      if constexpr (std::is_same_v<std::decay_t<decltype(c)>, AddColumn>) {
        return c.parent_path;
      } else {
        return c.path;
      }
    }, change);
    TM_ASSIGN_OR_RETURN(const auto split, column_path(path));
    const auto& [walk, leaf] = split;
    if (std::holds_alternative<DropColumn>(change)) {
      TM_TRY(evolve::drop_column(root, walk, leaf, path));
    } else if (const auto* rename = std::get_if<RenameColumn>(&change)) {
      TM_TRY(evolve::rename_column(root, walk, leaf, path, rename->new_name));
    } else if (const auto* doc = std::get_if<UpdateDoc>(&change)) {
      TM_TRY(evolve::update_doc(root, walk, leaf, path, doc->doc));
    } else if (std::holds_alternative<MakeNullable>(change)) {
      TM_TRY(evolve::make_nullable(root, walk, leaf, path));
    } else if (const auto* retype = std::get_if<UpdateType>(&change)) {
      TM_TRY(evolve::update_type(root, walk, leaf, path, retype->dtype));
    }
  }
  // Changes other than additions get their type validation here, once, after the last one.
  TM_TRY(root.validate_datatype());
  TM_TRY(value::canonical::require_non_null_struct_root(root));
  return root;
}

}  // namespace tessmar::iceberg
