/*
 * Reads Iceberg schemas from JSON into a tree of typed fields, checks them, answers lookups by
 * field id and writes them back as JSON. Parsing and writing each run as a pair of functions that
 * call each other, one for a struct's fields and one for a type, so nesting is followed by
 * recursion. Once the tree is built, a pre-order walk flattens it, and the id checks, the lookup
 * and the highest-id search work on that flat list. The list borrows pointers from the tree and
 * from the walk, so both must outlive its use.
 */
#include "iceberg/official/schema.h"

#include <algorithm>
#include <map>

#include "codec/decode_limits.h"
#include "json/document.h"
#include "json/encode.h"
#include "text/text_sink.h"

namespace tessmar::iceberg::official {
namespace {

// An id of the document as the JSON decoder reads it back: unsigned when
// not negative.
Scalar id_value(std::int32_t id) { return id < 0 ? Scalar::i64(id) : Scalar::u64(static_cast<std::uint64_t>(id)); }

using Kind = IcebergPrimitive::Kind;

// Types shared by both sides match by address without a descent; otherwise both must be set and
// equal in content. Two null pointers count as equal, a null and a set one do not.
bool same_type(const TypePtr& a, const TypePtr& b) { return a == b || (a && b && *a == *b); }

ModelError malformed(std::string message) { return data_invalid(std::move(message)); }

// Yields nothing for a missing member, a value that is not of an integer kind, or one outside 32
// bits. The range test comes before the cast, so 3000000000 is refused and not wrapped to a
// negative id.
std::optional<std::int32_t> as_i32(const Scalar* value) {
  if (value == nullptr || !Scalar::is_integer_kind(value->kind())) return std::nullopt;
  const std::optional<std::int64_t> v = value->as_i64();
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

bool is_object(const Scalar& value) { return Scalar::is_mapping_kind(value.kind()) || value.kind() == ScalarKind::Struct; }

// A missing member, a wrong kind and an overflowing number all end in the same message, because
// `as_i32` folds them into one empty result.
ModelResult<std::int32_t> required_i32(const Scalar& object, std::string_view key, std::string_view where) {
  const std::optional<std::int32_t> v = as_i32(object.lookup(key));
  if (!v) return malformed("expected an integer \"" + std::string(key) + "\" that fits 32 bits in " + std::string(where));
  return *v;
}

ModelResult<bool> required_bool(const Scalar& object, std::string_view key, std::string_view where) {
  const Scalar* v = object.lookup(key);
  const std::optional<bool> b = v == nullptr ? std::nullopt : v->as_bool();
  if (!b) return malformed("expected a boolean \"" + std::string(key) + "\" in " + std::string(where));
  return *b;
}

// Declared ahead because fields hold types and a struct type holds fields, so the two parsers call
// each other.
ModelResult<TypePtr> parse_type(const Scalar& value, std::string_view where);

ModelResult<StructType> parse_fields(const Scalar& object, std::string_view where) {
  const Scalar* fields = object.lookup("fields");
  const ScalarList* items = fields == nullptr ? nullptr : fields->items();
  if (items == nullptr) return malformed("expected a \"fields\" array in " + std::string(where));
  StructType out;
  out.fields.reserve(items->size());
  for (const Scalar& item : *items) {
    if (!is_object(item)) return malformed("expected a field object in " + std::string(where));
    NestedField field;
    const Scalar* name = item.lookup("name");
    const std::optional<std::string_view> name_text = name == nullptr ? std::nullopt : name->as_text();
    // The first test also covers a missing name, so `name` is not null by the time its kind is
    // read.
    if (!name_text || !Scalar::is_text_kind(name->kind())) return malformed("expected a field \"name\" text");
    field.name = std::string(*name_text);
    // Errors below name the field through this text. It is handed down as `where` too, so a fault
    // inside a list or map is reported against the nearest named field.
    const std::string at = "field " + quoted_form(field.name);
    auto id = required_i32(item, "id", at);
    if (!id.ok()) return std::move(id).error();
    field.id = *id;
    auto required = required_bool(item, "required", at);
    if (!required.ok()) return std::move(required).error();
    field.required = *required;
    const Scalar* type = item.lookup("type");
    if (type == nullptr) return malformed("expected a \"type\" in " + at);
    auto parsed = parse_type(*type, at);
    if (!parsed.ok()) return std::move(parsed).error();
    field.type = std::move(*parsed);
    // An explicit null counts as absent here and for the two defaults below. Such members stay
    // unset and are therefore left out when the schema is written again.
    if (const Scalar* doc = item.lookup("doc"); doc != nullptr && !doc->is_null()) {
      if (!Scalar::is_text_kind(doc->kind())) return malformed("expected a \"doc\" text in " + at);
      field.doc = std::string(*doc->as_text());
    }
    if (const Scalar* v = item.lookup("initial-default"); v != nullptr && !v->is_null()) field.initial_default = *v;
    if (const Scalar* v = item.lookup("write-default"); v != nullptr && !v->is_null()) field.write_default = *v;
    out.fields.push_back(std::move(field));
  }
  return out;
}

ModelResult<TypePtr> parse_type(const Scalar& value, std::string_view where) {
  if (Scalar::is_text_kind(value.kind())) {
    auto primitive = IcebergPrimitive::parse(*value.as_text());
    // The primitive parser's own error is turned into DataInvalid, which lets `from_value` treat
    // it as a malformed schema.
    if (!primitive.ok()) return malformed(primitive.error().display());
    // These kinds parse as names but are refused by the model. The error kind matters:
    // `from_value` passes FeatureUnsupported through unchanged, with its context pair, while it
    // rewords DataInvalid.
    if (primitive->kind == Kind::Unknown || primitive->kind == Kind::Variant) {
      return ModelError(ModelErrorKind::FeatureUnsupported, "no primitive type " + quoted_form(*value.as_text()))
          .with_context("field", std::string(where));
    }
    return std::make_shared<const Type>(Type{*primitive});
  }
  if (!is_object(value)) return malformed("expected a type name or object in " + std::string(where));
  const Scalar* kind = value.lookup("type");
  const std::optional<std::string_view> text = kind == nullptr ? std::nullopt : kind->as_text();
  // An empty optional equals none of the three names, so an object with a missing or non-text
  // "type" falls through to the refusal at the end.
  if (text == "struct") {
    auto fields = parse_fields(value, where);
    if (!fields.ok()) return std::move(fields).error();
    return std::make_shared<const Type>(Type{std::move(*fields)});
  }
  if (text == "list") {
    ListType list;
    auto id = required_i32(value, "element-id", where);
    if (!id.ok()) return std::move(id).error();
    list.element_id = *id;
    auto required = required_bool(value, "element-required", where);
    if (!required.ok()) return std::move(required).error();
    list.element_required = *required;
    const Scalar* element = value.lookup("element");
    if (element == nullptr) return malformed("expected a list \"element\" in " + std::string(where));
    auto type = parse_type(*element, where);
    if (!type.ok()) return std::move(type).error();
    list.element = std::move(*type);
    return std::make_shared<const Type>(Type{std::move(list)});
  }
  if (text == "map") {
    MapType map;
    auto key_id = required_i32(value, "key-id", where);
    if (!key_id.ok()) return std::move(key_id).error();
    auto value_id = required_i32(value, "value-id", where);
    if (!value_id.ok()) return std::move(value_id).error();
    auto required = required_bool(value, "value-required", where);
    if (!required.ok()) return std::move(required).error();
    map.key_id = *key_id;
    map.value_id = *value_id;
    map.value_required = *required;
    const Scalar* key = value.lookup("key");
    const Scalar* mapped = value.lookup("value");
    // Both members are checked before either is parsed, so a map lacking "value" gets this message
    // even when its key type is bad as well.
    if (key == nullptr || mapped == nullptr) return malformed("expected a map \"key\" and \"value\" in " + std::string(where));
    auto key_type = parse_type(*key, where);
    if (!key_type.ok()) return std::move(key_type).error();
    auto value_type = parse_type(*mapped, where);
    if (!value_type.ok()) return std::move(value_type).error();
    map.key = std::move(*key_type);
    map.value = std::move(*value_type);
    return std::make_shared<const Type>(Type{std::move(map)});
  }
  return malformed("expected a nested type of \"struct\", \"list\" or \"map\" in " + std::string(where));
}

// One field of the tree with the fields that enclose it, outermost first.
struct Visited {
  // Borrowed from the walked struct or from the walk's own made-up fields, so an entry must not
  // outlive either of them.
  const NestedField* field;
  std::vector<const NestedField*> parents;
};

// The tree's fields in pre-order; list elements and map keys and values are
// fields of their own (named "element", "key", "value").
class Walk {
 public:
  // The root is not a field itself, so top-level fields have no parents.
  explicit Walk(const StructType& root) { visit_struct(root); }
  std::vector<Visited> visited;

 private:
  // The fields being visited at the moment, outermost first; each visited entry takes a copy of
  // it.
  std::vector<const NestedField*> path_;
  // Owns the fields made up for list elements, map keys and map values. Each has its own heap
  // allocation, so the raw pointers in `visited` and in the parent lists stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<NestedField>> synthetic_;

  void visit_struct(const StructType& s) {
    for (const NestedField& f : s.fields) visit(f);
  }
  void visit_child(std::int32_t id, const char* name, bool required, const TypePtr& type) {
    auto synthetic = std::make_unique<NestedField>();
    synthetic->id = id;
    synthetic->name = name;
    synthetic->required = required;
    synthetic->type = type;
    // The visit stores the field's address before ownership moves into `synthetic_`. Moving the
    // unique_ptr leaves the object where it is, so the address still holds.
    visit(*synthetic);
    synthetic_.push_back(std::move(synthetic));
  }
  void visit(const NestedField& f) {
    // The path is copied before the field joins it, so a field is not listed among its own
    // parents. For a list "a" of structs with a member "b", the entry for "b" has the parents "a"
    // and "element".
    visited.push_back({&f, path_});
    path_.push_back(&f);
    if (const auto* s = std::get_if<StructType>(&f.type->node)) visit_struct(*s);
    if (const auto* l = std::get_if<ListType>(&f.type->node)) visit_child(l->element_id, "element", l->element_required, l->element);
    if (const auto* m = std::get_if<MapType>(&f.type->node)) {
      // Map keys have no required flag in the model and count as required.
      visit_child(m->key_id, "key", true, m->key);
      visit_child(m->value_id, "value", m->value_required, m->value);
    }
    path_.pop_back();
  }

 public:
  // Declaring this also suppresses the implicit move, so the pointers in `visited` stay with the
  // walk that owns their targets.
  Walk(const Walk&) = delete;
};

// An identifier field must exist, be required, be a primitive other than float or double, and have
// only required structs around it. The bool carries no news: success is true, and a broken rule
// comes back as the error. The ids come from an ordered set, so the lowest failing id is the one
// reported.
ModelResult<bool> check_identifier_fields(const Walk& walk, const std::set<std::int32_t>& ids) {
  for (const std::int32_t id : ids) {
    const auto found = std::find_if(walk.visited.begin(), walk.visited.end(),
                                    [&](const Visited& v) { return v.field->id == id; });
    if (found == walk.visited.end()) {
      return data_invalid("Cannot add identifier field " + std::to_string(id) + ": field does not exist");
    }
    const NestedField& field = *found->field;
    if (!field.required) return data_invalid("Cannot add identifier field: " + field.name + " is an optional field");
    const auto* primitive = std::get_if<IcebergPrimitive>(&field.type->node);
    if (primitive == nullptr) {
      return data_invalid("Cannot add field " + field.name + " as an identifier field: not a primitive type field");
    }
    if (primitive->kind == Kind::Float || primitive->kind == Kind::Double) {
      return data_invalid("Cannot add identifier field " + field.name + ": cannot be a float or double type");
    }
    // Goes from the innermost parent outwards, so the message names the nearest offender. A member
    // of a struct inside a list passes "element" if that is required, then fails at the list field
    // itself.
    for (auto parent = found->parents.rbegin(); parent != found->parents.rend(); ++parent) {
      if (!std::holds_alternative<StructType>((*parent)->type->node)) {
        return data_invalid("Cannot add field " + field.name + " as an identifier field: must not be nested in " +
                            (*parent)->name);
      }
      if (!(*parent)->required) {
        return data_invalid("Cannot add field " + field.name +
                            " as an identifier field: must not be nested in an optional field " + (*parent)->name);
      }
    }
  }
  return true;
}

Result<Scalar> object_of(std::vector<std::pair<SmallString, Scalar>> members) {
  return Scalar::struct_from_pairs(std::move(members));
}

// Declared ahead because `fields_json` and `type_json` call each other, mirroring the two parsers.
Result<Scalar> type_json(const Type& type);

Result<Scalar> fields_json(const StructType& s) {
  ScalarList items;
  items.reserve(s.fields.size());
  for (const NestedField& f : s.fields) {
    TM_ASSIGN_OR_RETURN(Scalar type, type_json(*f.type));
    std::vector<std::pair<SmallString, Scalar>> members;
    members.emplace_back("id", id_value(f.id));
    members.emplace_back("name", Scalar::utf8(f.name));
    members.emplace_back("required", Scalar::boolean(f.required));
    members.emplace_back("type", std::move(type));
    // Optional members are written only when set, so reading the result back leaves them unset
    // again.
    if (f.doc) members.emplace_back("doc", Scalar::utf8(*f.doc));
    if (f.initial_default) members.emplace_back("initial-default", *f.initial_default);
    if (f.write_default) members.emplace_back("write-default", *f.write_default);
    TM_ASSIGN_OR_RETURN(Scalar object, object_of(std::move(members)));
    items.push_back(std::move(object));
  }
  return Scalar::serie(std::move(items));
}

Result<Scalar> type_json(const Type& type) {
  // A primitive is written as bare text and the nested types as objects, the two shapes
  // `parse_type` tells apart.
  if (std::holds_alternative<IcebergPrimitive>(type.node)) return Scalar::utf8(type.text());
  std::vector<std::pair<SmallString, Scalar>> members;
  if (const auto* s = std::get_if<StructType>(&type.node)) {
    TM_ASSIGN_OR_RETURN(Scalar fields, fields_json(*s));
    members.emplace_back("type", Scalar::utf8("struct"));
    members.emplace_back("fields", std::move(fields));
  } else if (const auto* l = std::get_if<ListType>(&type.node)) {
    TM_ASSIGN_OR_RETURN(Scalar element, type_json(*l->element));
    members.emplace_back("type", Scalar::utf8("list"));
    members.emplace_back("element-id", id_value(l->element_id));
    members.emplace_back("element", std::move(element));
    members.emplace_back("element-required", Scalar::boolean(l->element_required));
  } else {
    // The last branch takes the map for granted; an alternative added to the node without a branch
    // above would make this `std::get` throw.
    const auto& m = std::get<MapType>(type.node);
    TM_ASSIGN_OR_RETURN(Scalar key, type_json(*m.key));
    TM_ASSIGN_OR_RETURN(Scalar value, type_json(*m.value));
    members.emplace_back("type", Scalar::utf8("map"));
    members.emplace_back("key-id", id_value(m.key_id));
    members.emplace_back("key", std::move(key));
    members.emplace_back("value-id", id_value(m.value_id));
    members.emplace_back("value", std::move(value));
    members.emplace_back("value-required", Scalar::boolean(m.value_required));
  }
  return object_of(std::move(members));
}

}  // namespace

// The doc text and both defaults count, so fields that differ only in their doc are unequal. Types
// are compared by content through `same_type`, not just by pointer.
bool operator==(const NestedField& a, const NestedField& b) {
  return a.id == b.id && a.name == b.name && a.required == b.required && same_type(a.type, b.type) && a.doc == b.doc &&
         a.initial_default == b.initial_default && a.write_default == b.write_default;
}

bool operator==(const ListType& a, const ListType& b) {
  return a.element_id == b.element_id && a.element_required == b.element_required && same_type(a.element, b.element);
}

bool operator==(const MapType& a, const MapType& b) {
  return a.key_id == b.key_id && a.value_id == b.value_id && a.value_required == b.value_required &&
         same_type(a.key, b.key) && same_type(a.value, b.value);
}

bool operator==(const Schema& a, const Schema& b) {
  return a.schema_id_ == b.schema_id_ && a.root_ == b.root_ && a.identifier_field_ids_ == b.identifier_field_ids_;
}

// Leaves out the schema id, so two schemas that differ only in their number match here but not
// under `==`.
bool Schema::same_columns(const Schema& a, const Schema& b) {
  return a.root_ == b.root_ && a.identifier_field_ids_ == b.identifier_field_ids_;
}

// Meant for messages: structs are spelled out recursively, while lists and maps show only their
// word. A struct of two such fields reads "struct<1: a: optional list, 2: b: required map>".
std::string Type::text() const {
  if (const auto* p = std::get_if<IcebergPrimitive>(&node)) {
    std::string out;
    StringTextSink sink(out);
    (void)p->display(sink);
    return out;
  }
  if (std::holds_alternative<ListType>(node)) return "list";
  if (std::holds_alternative<MapType>(node)) return "map";
  std::string out = "struct<";
  const auto& fields = std::get<StructType>(node).fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(fields[i].id) + ": " + fields[i].name + ": " + (fields[i].required ? "required " : "optional ") +
           fields[i].type->text();
  }
  return out + ">";
}

ModelResult<Schema> Schema::from_json(std::string_view text) {
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (!decoded.ok()) return data_invalid(decoded.error().display());
  return from_value(*decoded);
}

// The shape is read first, then the uniqueness of ids is checked, then the identifier fields. The
// last check looks up fields by id and takes the first match, so it relies on the ids being
// unique.
ModelResult<Schema> Schema::from_value(const Scalar& document) {
  // Takes over only the message of the inner error, since the result is again DataInvalid and the
  // kind would otherwise be named twice.
  const auto no_form = [](const ModelError& why) {
    return data_invalid("expected an Iceberg schema in its version 2 or version 1 form: " + why.message());
  };
  if (!is_object(document)) return no_form(malformed("expected an object"));
  Schema schema;
  // The version-2 form carries "schema-id"; the version-1 form may omit it
  // and then counts as schema 0.
  if (const Scalar* id = document.lookup("schema-id")) {
    // Unlike "identifier-field-ids", a "schema-id" given as null is refused, not read as absent.
    const std::optional<std::int32_t> v = as_i32(id);
    if (!v) return no_form(malformed("expected an integer \"schema-id\" that fits 32 bits"));
    schema.schema_id_ = *v;
  }
  // The type may be missing; if present it must be the text "struct", and a value without text
  // compares unequal and is refused.
  if (const Scalar* type = document.lookup("type"); type != nullptr && type->as_text() != "struct") {
    return no_form(malformed("expected a schema of type \"struct\""));
  }
  auto root = parse_fields(document, "the schema");
  // A shape that fits neither form is said so; a type the model does not
  // support is its own complaint.
  if (!root.ok()) return root.error().kind() == ModelErrorKind::DataInvalid ? no_form(root.error()) : root.error();
  schema.root_ = std::move(*root);
  if (const Scalar* ids = document.lookup("identifier-field-ids"); ids != nullptr && !ids->is_null()) {
    const ScalarList* items = ids->items();
    if (items == nullptr) return no_form(malformed("expected an \"identifier-field-ids\" array"));
    for (const Scalar& item : *items) {
      const std::optional<std::int32_t> v = as_i32(&item);
      if (!v) return no_form(malformed("expected identifier field ids that fit 32 bits"));
      // A set, so an id listed twice is kept once, and the ids are written back in ascending
      // order.
      schema.identifier_field_ids_.insert(*v);
    }
  }
  // The walk points into `schema.root_`, which must not be changed while the checks below use it.
  const Walk walk(schema.root_);
  std::set<std::int32_t> seen;
  for (const Visited& v : walk.visited) {
    // Covers ids at every depth, including those of elements, keys and values: a list field 1 with
    // "element-id" 1 is refused. `field_by_id` depends on this when it stops at the first match.
    if (!seen.insert(v.field->id).second) {
      return data_invalid("Found duplicate 'field.id' " + std::to_string(v.field->id) + ". Field ids must be unique.");
    }
  }
  auto checked = check_identifier_fields(walk, schema.identifier_field_ids_);
  if (!checked.ok()) return std::move(checked).error();
  return schema;
}

ModelResult<std::string> Schema::to_json() const {
  auto object = to_value();
  if (!object.ok()) return std::move(object).error();
  std::string out;
  // The tree is already built at this point, so a failure to encode is reported as Unexpected and
  // not as bad input.
  if (auto written = json::encode_to_vec(*object, out); !written.ok()) {
    return ModelError(ModelErrorKind::Unexpected, written.error().display());
  }
  return out;
}

ModelResult<Scalar> Schema::to_value() const {
  const auto failed = [](const Error& e) { return ModelError(ModelErrorKind::Unexpected, e.display()); };
  auto fields = fields_json(root_);
  if (!fields.ok()) return failed(fields.error());
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back("type", Scalar::utf8("struct"));
  members.emplace_back("schema-id", id_value(schema_id_));
  members.emplace_back("fields", std::move(*fields));
  // Left out when empty, which `from_value` reads back as no identifier fields.
  if (!identifier_field_ids_.empty()) {
    ScalarList ids;
    for (const std::int32_t id : identifier_field_ids_) ids.push_back(id_value(id));
    members.emplace_back("identifier-field-ids", Scalar::serie(std::move(ids)));
  }
  auto object = object_of(std::move(members));
  if (!object.ok()) return failed(object.error());
  return std::move(*object);
}

// Scans the top level first, which spares building the whole walk for the plain case of an
// unnested column. Only a miss there pays for the flattening.
std::optional<NestedField> Schema::field_by_id(std::int32_t id) const {
  // Ids are unique over the tree (every schema is read through
  // `from_value`), so a top-level field of the id is the one the walk finds.
  for (const NestedField& f : root_.fields) {
    if (f.id == id) return f;
  }
  const Walk walk(root_);
  for (const Visited& v : walk.visited) {
    // Must return a copy: a list element or a map key or value exists as a field only inside the
    // local walk and is gone when this method returns.
    if (v.field->id == id) return *v.field;
  }
  return std::nullopt;
}

std::int32_t Schema::highest_field_id() const {
  const Walk walk(root_);
  // An empty schema gives 0, as does one with only negative ids. Ids of elements, keys and values
  // count too, so a list field 3 with element id 7 gives 7.
  std::int32_t highest = 0;
  for (const Visited& v : walk.visited) highest = std::max(highest, v.field->id);
  return highest;
}

}  // namespace tessmar::iceberg::official
