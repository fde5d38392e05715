/*
 * Decides whether one Iceberg table schema may follow another, and whether a whole history of
 * schemas is consistent. Each schema is used in two forms: an index from field id to parent id,
 * built from the Field tree, and an official::Schema model that supplies types, defaults and
 * required flags. The core is a check of one candidate field against the schema before it and the
 * highest id used so far. A single change runs it over one pair, while a history runs it over each
 * neighbouring pair in schema id order. Failures come back as errors, and the first one found ends
 * the check.
 */
#include "iceberg/schema_change.h"

#include <algorithm>
#include <optional>
#include <string>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "iceberg/schema_json.h"

namespace tessmar::iceberg::metadata {
namespace {

Error iceberg_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

bool is_map(const DataType& dtype) {
  return dtype.tag() == DataTypeTag::Map || dtype.tag() == DataTypeTag::SortedMap;
}

// Records the fields depth first, a parent before its children, with no parent for top-level
// columns. One index is shared by the whole recursion, so an id repeated in distant branches is
// still found.
Status index_below(const DataType& dtype, std::optional<std::int32_t> parent, FieldIdIndex& index) {
  // The struct that holds a map's entries is stepped over without asking for an id. Key and value
  // therefore get the map's own id as their parent.
  if (is_map(dtype)) return index_below(dtype.entries().dtype(), parent, index);
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    const Field& child = dtype.child_at(i);
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, child.parquet_field_id());
    if (!id) return iceberg_error("expected a PARQUET:field_id on " + quoted_form(child.name()));
    // emplace does not overwrite, and its second result is false when the id is already there,
    // which is how a duplicate shows.
    if (!index.parents.emplace(*id, parent).second) {
      return iceberg_error("expected unique field ids, got " + std::to_string(*id) + " more than once");
    }
    index.entries.push_back({*id, parent});
    TM_TRY(index_below(child.dtype(), *id, index));
  }
  return ok_status();
}

// Visits every field below `dtype`, a field before its children.
template <class F>
Status walk_below(const DataType& dtype, F& visit) {
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    const Field& child = dtype.child_at(i);
    // The first failing visit ends the walk, so the error names the first offending field in this
    // order.
    TM_TRY(visit(child));
    TM_TRY(walk_below(child.dtype(), visit));
  }
  return ok_status();
}

std::string parent_text(std::optional<std::int32_t> parent) {
  return parent ? "Some(" + std::to_string(*parent) + ")" : "None";
}

bool has_defaults(const official::NestedField& field) {
  return field.initial_default.has_value() || field.write_default.has_value();
}

Error defaults_error(std::int32_t id) {
  return iceberg_error("expected no field defaults before Iceberg v3, got defaults on field id " +
                       std::to_string(id));
}

// Iceberg's promotions: int to long, float to double, a decimal widened at
// its scale up to 38 digits; nested types stay their kind whatever their
// children, each child being judged under its own id.
bool legal_type_change(const official::Type& from, const official::Type& to) {
  if (from == to) return true;
  // A different variant alternative means a different kind of type, such as a list turned into a
  // struct, and that is never a promotion.
  if (from.node.index() != to.node.index()) return false;
  const auto* a = std::get_if<IcebergPrimitive>(&from.node);
  // Both sides hold the same alternative here, so a non-primitive on one side means the same
  // nested kind on the other.
  if (a == nullptr) return true;
  const auto& b = std::get<IcebergPrimitive>(to.node);
  using Kind = IcebergPrimitive::Kind;
  if (a->kind == Kind::Int && b.kind == Kind::Long) return true;
  if (a->kind == Kind::Float && b.kind == Kind::Double) return true;
  // decimal(9,2) to decimal(18,2) passes; decimal(9,2) to decimal(18,3) fails because the scale
  // moved, and decimal(18,2) to decimal(9,2) because it narrows.
  return a->kind == Kind::Decimal && b.kind == Kind::Decimal && a->scale == b.scale && a->precision <= b.precision &&
         b.precision <= 38;
}

// The lowest id of a field of the model that carries a default: only
// struct fields do, wherever a struct sits (list elements, map keys and values).
void lowest_with_defaults(const official::StructType& fields, std::optional<std::int32_t>& lowest);

// Finds the structs within a type and hands them to the other overload, which calls back for each
// field's type. Element, key and value pointers may be null and are then skipped.
void lowest_with_defaults(const official::Type& type, std::optional<std::int32_t>& lowest) {
  if (const auto* s = std::get_if<official::StructType>(&type.node)) {
    lowest_with_defaults(*s, lowest);
  } else if (const auto* list = std::get_if<official::ListType>(&type.node)) {
    if (list->element) lowest_with_defaults(*list->element, lowest);
  } else if (const auto* map = std::get_if<official::MapType>(&type.node)) {
    if (map->key) lowest_with_defaults(*map->key, lowest);
    if (map->value) lowest_with_defaults(*map->value, lowest);
  }
}

void lowest_with_defaults(const official::StructType& fields, std::optional<std::int32_t>& lowest) {
  for (const official::NestedField& field : fields.fields) {
    // The running minimum is carried through the whole recursion, so defaults on ids 7 and then 3
    // leave 3, wherever the two fields sit.
    if (has_defaults(field) && (!lowest || field.id < *lowest)) lowest = field.id;
    if (field.type) lowest_with_defaults(*field.type, lowest);
  }
}

bool unknown_in(const Field& root, std::int32_t id) {
  const Field* field = schema::field_by_id(root, id);
  return field != nullptr && field->dtype().tag() == DataTypeTag::Null;
}

// Judges one candidate field. An id above last is new and has to suit rows that already exist; any
// other id must be a field of the current schema with the same parent, the same initial default
// and a compatible type.
Status check_entry(const FieldIdIndex::Entry& entry, const Field& current_root, const FieldIdIndex& current_index,
                   const official::Schema& current, const official::Schema& candidate, std::int32_t last,
                   int format_version) {
  const std::int32_t id = entry.id;
  const std::string id_text = std::to_string(id);
  const std::optional<official::NestedField> field = candidate.field_by_id(id);
  if (!field) return iceberg_error("expected candidate schema field id " + id_text + ", got no field");
  // This comes before the split into new and existing fields, so before v3 a default is refused on
  // both.
  if (format_version < 3 && has_defaults(*field)) return defaults_error(id);
  if (id > last) {
    // A new field below a new parent needs no default, as no existing row has a value for that
    // parent. With last at 10, a required field 12 inside new struct 11 passes, but a required 12
    // directly under existing struct 4 needs an initial-default.
    if (entry.parent && *entry.parent > last) return ok_status();
    if (field->required && !field->initial_default) {
      return iceberg_error("expected an initial-default on new required field id " + id_text + " (" +
                           quoted_form(field->name) + ")");
    }
    return ok_status();
  }
  // An id at or below last that the current schema lacks belonged to a column since dropped, or
  // was passed over. Using it again could tie old stored values to a new column.
  const auto held = current_index.parents.find(id);
  if (held == current_index.parents.end()) {
    return iceberg_error("expected a fresh field id above " + std::to_string(last) + ", got retired field id " +
                         id_text);
  }
  if (held->second != entry.parent) {
    return iceberg_error("expected field id " + id_text + " to remain under parent " + parent_text(held->second) +
                         ", got " + parent_text(entry.parent));
  }
  const std::optional<official::NestedField> before = current.field_by_id(id);
  if (!before) return iceberg_error("expected current schema field id " + id_text + ", got no field");
  // Files written before the column existed show this value for their rows, so changing it would
  // change data already in the table. The write default is not compared and may change.
  if (before->initial_default != field->initial_default) {
    return iceberg_error("expected immutable initial-default on field id " + id_text + " (" +
                         quoted_form(field->name) + ")");
  }
  // Existing rows may hold nulls, so only the step from required to optional is open.
  if (!before->required && field->required) {
    return iceberg_error("expected field id " + id_text + " to stay optional, got required field " +
                         quoted_form(field->name));
  }
  // A column of unknown type holds nothing but nulls, so from v3 on it may take any type without
  // going through the promotion rules.
  if (format_version >= 3 && unknown_in(current_root, id)) return ok_status();
  if (!legal_type_change(*before->type, *field->type)) {
    return iceberg_error("expected an Iceberg-legal promotion for field id " + id_text + ", got " +
                         before->type->text() + " to " + field->type->text());
  }
  return ok_status();
}

}  // namespace

// A missing or unreadable id gives 0, so such a schema sorts and is looked up as schema 0.
std::int32_t schema_id(const Field& root) {
  auto id = schema::schema_id_property(root);
  return id.ok() && id->has_value() ? **id : 0;
}

// Goes through the schema's JSON document, so a schema that cannot be written as Iceberg JSON
// fails here.
Result<official::Schema> official_schema(const Field& root) {
  TM_ASSIGN_OR_RETURN(Scalar document, schema::schema_to_json(root));
  return schema::schema_to_official(document);
}

// Succeeds only if every indexed field has a readable id and no id occurs twice.
Result<FieldIdIndex> index_field_ids(const Field& root) {
  FieldIdIndex index;
  TM_TRY(index_below(root.dtype(), std::nullopt, index));
  return index;
}

// More lenient than index_field_ids: fields without an id are passed over and repeated ids are
// kept. Ids are appended to what the caller's vector holds, and those added before an error stay
// in it.
Status collect_field_ids(const Field& root, std::vector<std::int32_t>& ids) {
  auto visit = [&](const Field& field) -> Status {
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, field.parquet_field_id());
    if (id) ids.push_back(*id);
    return ok_status();
  };
  return walk_below(root.dtype(), visit);
}

// The version is used only for the message; the types are refused whatever it is. Callers must
// therefore ask only for formats below v3, as check_schemas does.
Status check_column_types(const Field& root, int format_version) {
  auto visit = [&](const Field& field) -> Status {
    const DataTypeTag tag = field.dtype().tag();
    if (tag != DataTypeTag::Null && tag != DataTypeTag::Variant) return ok_status();
    return iceberg_error("expected a column type Iceberg format v" + std::to_string(format_version) +
                         " can carry for " + quoted_form(field.name()) + ", got " +
                         (tag == DataTypeTag::Null ? "unknown" : "variant") + " (added in v3)");
  };
  return walk_below(root.dtype(), visit);
}

Status check_new_column_types(const Field& root, std::int32_t last_column_id, int format_version) {
  if (format_version >= 3) return ok_status();
  auto visit = [&](const Field& field) -> Status {
    const DataType& type = field.dtype();
    if (type.tag() != DataTypeTag::DateTime64 || type.unit() != TimeUnit::Nanosecond) return ok_status();
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, field.parquet_field_id());
    // A nanosecond column with an id up to last_column_id is already known to the table and is let
    // through. One without an id counts as new and is refused.
    if (id && *id <= last_column_id) return ok_status();
    return iceberg_error("expected a column type Iceberg format v" + std::to_string(format_version) +
                         " can carry for " + quoted_form(field.name()) + ", got " +
                         (type.timezone().is_naive() ? "timestamp_ns" : "timestamptz_ns") + " (added in v3)");
  };
  return walk_below(root.dtype(), visit);
}

// Both indexes are built before either model, so a missing or repeated id is reported ahead of a
// conversion failure.
Status check_schema_change(const Field& current, const Field& candidate, std::int32_t last_column_id,
                           int format_version) {
  TM_ASSIGN_OR_RETURN(FieldIdIndex current_index, index_field_ids(current));
  TM_ASSIGN_OR_RETURN(FieldIdIndex candidate_index, index_field_ids(candidate));
  TM_ASSIGN_OR_RETURN(official::Schema current_schema, official_schema(current));
  TM_ASSIGN_OR_RETURN(official::Schema candidate_schema, official_schema(candidate));
  // Only the candidate's fields are visited, so dropping a column is always accepted here.
  for (const FieldIdIndex::Entry& entry : candidate_index.entries) {
    TM_TRY(check_entry(entry, current, current_index, current_schema, candidate_schema, last_column_id,
                       format_version));
  }
  return ok_status();
}

namespace {

// One schema of a history with its id index and model form, each made once
// and only when first needed, so that a refusal comes from the same step as
// when every change made them afresh.
struct CheckedSchema {
  // Neither the root nor the models are owned; both must outlive this object.
  const Field* root = nullptr;
  const std::map<std::int32_t, official::Schema>* models = nullptr;
  std::optional<FieldIdIndex> index;
  std::optional<official::Schema> made;
  // Points either into the models map or at made in this same object. In the second case a move
  // leaves it aimed at the old object, so whoever moves the struct has to set it again.
  const official::Schema* model = nullptr;

  Status make_index() {
    if (!index) {
      TM_ASSIGN_OR_RETURN(FieldIdIndex built, index_field_ids(*root));
      index = std::move(built);
    }
    return ok_status();
  }
  Status make_model() {
    if (model != nullptr) return ok_status();
    if (models != nullptr) {
      // The model is found by schema id alone and is not compared with the root, so the caller's
      // map must hold the model of this very schema under that id.
      if (const auto found = models->find(schema_id(*root)); found != models->end()) {
        model = &found->second;
        return ok_status();
      }
    }
    TM_ASSIGN_OR_RETURN(official::Schema converted, official_schema(*root));
    made = std::move(converted);
    model = &*made;
    return ok_status();
  }
};

}  // namespace

// Walks the history in schema id order and checks each schema against the one before it, then
// compares the table's last column id with the highest id seen. The models are optional; without
// them each needed model is converted from its Field.
Status check_schemas(std::span<const Field> schemas, std::int32_t last_column_id, int format_version,
                     const std::map<std::int32_t, official::Schema>* models) {
  if (schemas.empty()) return ok_status();
  std::vector<const Field*> ordered;
  ordered.reserve(schemas.size());
  for (const Field& schema : schemas) ordered.push_back(&schema);
  // Sorts pointers, so the caller's schemas stay in place. The sort is stable, which keeps schemas
  // with equal ids, including those that fall back to 0, in the order given.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Field* a, const Field* b) { return schema_id(*a) < schema_id(*b); });
  const Field& first = *ordered.front();
  CheckedSchema previous{&first, models};
  // The first schema has no predecessor and so never goes through check_entry; its types and
  // defaults are checked here instead.
  if (format_version < 3) {
    TM_TRY(check_column_types(first, format_version));
    TM_TRY(previous.make_model());
    std::optional<std::int32_t> lowest;
    lowest_with_defaults(previous.model->as_struct(), lowest);
    if (lowest) return defaults_error(*lowest);
  }
  TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> first_highest, max_field_id(first));
  // New ids are judged against the highest id seen so far, not against last_column_id. With
  // schemas holding ids {1,2}, {1,3} and {1,2}, the third fails: 2 is not above 3 and is absent
  // from the second schema.
  std::int32_t highest = first_highest.value_or(0);
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    CheckedSchema candidate{ordered[i], models};
    // From the second round on, previous already has its index and model, so these calls return at
    // once for it.
    TM_TRY(previous.make_index());
    TM_TRY(candidate.make_index());
    TM_TRY(previous.make_model());
    TM_TRY(candidate.make_model());
    for (const FieldIdIndex::Entry& entry : candidate.index->entries) {
      TM_TRY(check_entry(entry, *previous.root, *previous.index, *previous.model, *candidate.model, highest,
                         format_version));
    }
    // Moving hands over the index and model, so no schema is indexed or converted twice. A model
    // taken from the caller's map stays valid, as the map is not touched.
    previous = std::move(candidate);
    // The moved form lives in `previous` now.
    if (previous.made) previous.model = &*previous.made;
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> next, max_field_id(*ordered[i]));
    // The highest id never goes down, so the ids of a schema that drops its last columns stay
    // retired.
    if (next) highest = std::max(highest, *next);
  }
  // Only a value that is too low is refused. A last-column-id of 9 with a highest id of 4 passes,
  // since ids may have been used by schemas no longer in the list.
  if (last_column_id < highest) {
    return iceberg_error("expected last-column-id of at least " + std::to_string(highest) + ", got " +
                         std::to_string(last_column_id));
  }
  return ok_status();
}

}  // namespace tessmar::iceberg::metadata
