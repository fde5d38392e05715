/*
 * Converts Iceberg schema documents, held as Scalar values, to and from Field trees, with the
 * official model reading the schema in both directions. schema_to_json writes by recursion between
 * type_to_json and fields_to_json, then has the model read the result before returning it.
 * schema_from_json swaps type names for ones the model takes, lets the model normalise the
 * document, swaps the names back and builds fields from the outcome. Both swaps must share one
 * TypeNameMemory, keyed by schema id and field id. Field ids, docs and defaults live on the Field
 * as metadata or Parquet ids.
 */
#include "iceberg/schema_json.h"

#include <optional>
#include <set>
#include <string>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "iceberg/manifest/values.h"
#include "iceberg/official/bridge.h"
#include "iceberg/types.h"
#include "json/document.h"
#include "json/encode.h"
#include "unicode/unicode.h"
#include "value/canonical.h"

namespace tessmar::iceberg::schema {
namespace {

constexpr std::string_view kDocKey = "ICEBERG:doc";
// Both default keys hold the value as JSON text, so a number 3 is stored as 3 and a string default
// keeps its quotes.
constexpr std::string_view kInitialDefaultKey = "ICEBERG:initial-default";
constexpr std::string_view kWriteDefaultKey = "ICEBERG:write-default";

// The position is a fixed 0 because these refusals concern decoded values, which have no byte
// offset.
Error iceberg_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// An object may arrive as a record or as either kind of map, so testing for Struct alone would
// turn valid documents away.
bool is_object(const Scalar& value) {
  return value.kind() == ScalarKind::Struct || value.kind() == ScalarKind::Map || value.kind() == ScalarKind::SortedMap;
}

// Takes a pointer so that the result of a lookup can be passed straight in. An absent member and
// one of the wrong kind both give none; a caller that must tell them apart has to look at the
// pointer itself.
std::optional<std::string_view> text_of(const Scalar* value) {
  if (value == nullptr || !Scalar::is_text_kind(value->kind())) return std::nullopt;
  return value->as_text();
}

// An integer of any width whose value fits 64 signed bits.
std::optional<std::int64_t> integer_of(const Scalar* value) {
  if (value == nullptr || !Scalar::is_integer_kind(value->kind())) return std::nullopt;
  return value->as_i64();
}

Result<Scalar> record_of(std::vector<std::pair<SmallString, Scalar>> members) {
  return Scalar::struct_from_pairs(std::move(members));
}

// ---- writing ----

// The JSON value of a default's metadata text; none for a blank text.
Result<std::optional<Scalar>> default_value(std::string_view text) {
  // Blank text is not a JSON document and would fail to decode; it counts as no default, and
  // fields_to_json then leaves the member out.
  if (unicode::trim_white_space(text).empty()) return std::optional<Scalar>();
  TM_ASSIGN_OR_RETURN(Scalar value, json::decode_with_limits(text, codec::DecodeLimits{}));
  return std::optional<Scalar>(std::move(value));
}

// For members of a struct, where an id is compulsory. List elements, map keys and map values go
// another way: type_to_json omits their id member when they have none.
Result<std::int32_t> required_id(const Field& field) {
  TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, field.parquet_field_id());
  if (!id) {
    return iceberg_error("expected a PARQUET:field_id on " + quoted_form(field.name()) + "; call assign_field_ids first");
  }
  return *id;
}

bool is_list_tag(DataTypeTag tag) {
  return tag == DataTypeTag::Serie || tag == DataTypeTag::SerieView || tag == DataTypeTag::LargeSerie;
}

}  // namespace

// Gives back an updated object and leaves the input as it was. Anything that is not a Struct is
// treated as a map, so the caller must already know it holds an object.
Result<Scalar> set_member(const Scalar& object, std::string_view key, Scalar value) {
  if (object.kind() == ScalarKind::Struct) return Scalar::struct_set(object, key, std::move(value));
  return Scalar::map_set(object, key, std::move(value));
}

// A primitive becomes bare text and a nested type an object. The field's own id, name and
// nullability are not part of the answer; whoever holds the field writes them, which is why list
// and map add those of their children here.
Result<Scalar> type_to_json(const Field& field) {
  const DataType& dtype = field.dtype();
  const DataTypeTag tag = dtype.tag();
  std::vector<std::pair<SmallString, Scalar>> members;
  if (tag == DataTypeTag::Struct) {
    TM_ASSIGN_OR_RETURN(Scalar fields, fields_to_json(field));
    members.emplace_back("fields", std::move(fields));
    members.emplace_back("type", Scalar::utf8("struct"));
    return record_of(std::move(members));
  }
  // For a nullable int element with id 7 this gives
  // {"element":"int","element-id":7,"element-required":false,"type":"list"}.
  if (is_list_tag(tag)) {
    const Field& item = dtype.item();
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, item.parquet_field_id());
    TM_ASSIGN_OR_RETURN(Scalar element, type_to_json(item));
    members.emplace_back("element", std::move(element));
    if (id) members.emplace_back("element-id", Scalar::i64(*id));
    members.emplace_back("element-required", Scalar::boolean(!item.nullable()));
    members.emplace_back("type", Scalar::utf8("list"));
    return record_of(std::move(members));
  }
  if (tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) {
    const DataType& entries = dtype.entries().dtype();
    // The counts are checked before child_at(0) and child_at(1) are taken, so a malformed entries
    // struct is refused by name instead of being indexed past its end. The entries field itself
    // has no place in an Iceberg document and is not written.
    if (entries.child_count() == 0) return iceberg_error("expected a map key field on " + quoted_form(field.name()));
    if (entries.child_count() == 1) return iceberg_error("expected a map value field on " + quoted_form(field.name()));
    const Field& key = entries.child_at(0);
    const Field& value = entries.child_at(1);
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> key_id, key.parquet_field_id());
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> value_id, value.parquet_field_id());
    TM_ASSIGN_OR_RETURN(Scalar key_type, type_to_json(key));
    TM_ASSIGN_OR_RETURN(Scalar value_type, type_to_json(value));
    members.emplace_back("key", std::move(key_type));
    if (key_id) members.emplace_back("key-id", Scalar::i64(*key_id));
    members.emplace_back("type", Scalar::utf8("map"));
    members.emplace_back("value", std::move(value_type));
    if (value_id) members.emplace_back("value-id", Scalar::i64(*value_id));
    // There is a flag for the value but none for the key: field_from_json_type makes a key
    // non-null whatever the document says.
    members.emplace_back("value-required", Scalar::boolean(!value.nullable()));
    return record_of(std::move(members));
  }
  TM_ASSIGN_OR_RETURN(IcebergPrimitive primitive, types::primitive_from_datatype(dtype));
  return Scalar::utf8(types::primitive_type_text(primitive));
}

// Serves the root and nested structs alike, in declaration order. The first field that cannot be
// written ends the whole conversion.
Result<Scalar> fields_to_json(const Field& struct_field) {
  const DataType& dtype = struct_field.dtype();
  ScalarList items;
  items.reserve(dtype.child_count());
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    const Field& field = dtype.child_at(i);
    TM_ASSIGN_OR_RETURN(std::int32_t id, required_id(field));
    if (field.dtype().tag() == DataTypeTag::Null && !field.nullable()) {
      return iceberg_error("expected the unknown column " + quoted_form(field.name()) +
                           " to be optional (an unknown column is always null), got a required column");
    }
    TM_ASSIGN_OR_RETURN(Scalar type, type_to_json(field));
    std::vector<std::pair<SmallString, Scalar>> members;
    members.emplace_back("id", Scalar::i64(id));
    members.emplace_back("name", Scalar::utf8(field.name()));
    // Iceberg states what is required where a Field states what is nullable, so the flag is
    // inverted here and inverted back in struct_from_json.
    members.emplace_back("required", Scalar::boolean(!field.nullable()));
    members.emplace_back("type", std::move(type));
    if (auto doc = field.metadata().get_by_key(kDocKey)) members.emplace_back("doc", Scalar::utf8(*doc));
    // The stored text is decoded so that the default goes out as a JSON value: the text 3 becomes
    // the number 3, not a string. Text that does not decode fails the write.
    for (const auto& [key, member] : {std::pair{kInitialDefaultKey, "initial-default"}, std::pair{kWriteDefaultKey, "write-default"}}) {
      const std::optional<std::string_view> text = field.metadata().get_by_key(key);
      if (!text) continue;
      TM_ASSIGN_OR_RETURN(std::optional<Scalar> value, default_value(*text));
      if (value) members.emplace_back(member, std::move(*value));
    }
    TM_ASSIGN_OR_RETURN(Scalar object, record_of(std::move(members)));
    items.push_back(std::move(object));
  }
  return Scalar::serie(std::move(items));
}

Result<Scalar> schema_to_json(const Field& root) {
  // Both checks come first because the steps below take the root's children for granted, and
  // because a schema document has no way to say that its root is nullable.
  TM_TRY(root.validate_datatype());
  TM_TRY(value::canonical::require_non_null_struct_root(root));
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back("type", Scalar::utf8("struct"));
  TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> schema_id, schema_id_property(root));
  if (schema_id) members.emplace_back("schema-id", Scalar::i64(*schema_id));
  TM_ASSIGN_OR_RETURN(Scalar fields, fields_to_json(root));
  members.emplace_back("fields", std::move(fields));
  // Presence of the key is asked separately, so that a schema without it gets no member at all
  // rather than an empty array.
  if (root.metadata().get_by_key("ICEBERG:identifier-field-ids")) {
    TM_ASSIGN_OR_RETURN(std::vector<std::int32_t> ids, identifier_field_ids(root));
    ScalarList items;
    for (const std::int32_t id : ids) items.push_back(Scalar::i64(id));
    members.emplace_back("identifier-field-ids", Scalar::serie(std::move(items)));
  }
  TM_ASSIGN_OR_RETURN(Scalar document, record_of(std::move(members)));
  // The model's schema is discarded; the call is there for its refusal. What is returned is the
  // document built above, not the model's normal form of it.
  TM_TRY(schema_to_official(document));
  return document;
}

namespace {

// Keeps the model's own message but as a JSON error, which sets it apart from the codec errors
// raised by iceberg_error.
Error model_refusal(const official::ModelError& error) { return Error(err::Json{JsonError{error.display(), 0, 0}}); }

// The compact text of the walked document, read by the model.
Result<official::Schema> read_by_model(const Scalar& walked) {
  // When a decoded form is to be had, the model reads the value directly and the trip through text
  // is saved. Otherwise the document is encoded and parsed; a refusal on either path goes through
  // model_refusal.
  if (std::optional<Scalar> decoded = official::decoded_form(walked, codec::DecodeLimits{})) {
    auto schema = official::Schema::from_value(*decoded);
    if (!schema.ok()) return model_refusal(schema.error());
    return std::move(*schema);
  }
  std::string text;
  TM_TRY(json::encode_to_vec(walked, text));
  auto schema = official::Schema::from_json(text);
  if (!schema.ok()) return model_refusal(schema.error());
  return std::move(*schema);
}

// The model's normal form of a schema as its compact text decodes.
Result<Scalar> model_document(const official::Schema& model) {
  auto value = model.to_value();
  if (!value.ok()) return value.error().into_error();
  // The same shortcut as in read_by_model, in the other direction: just a value without a decoded
  // form is written out and decoded again.
  if (std::optional<Scalar> decoded = official::decoded_form(*value, codec::DecodeLimits{})) return std::move(*decoded);
  auto normal = model.to_json();
  if (!normal.ok()) return normal.error().into_error();
  return json::decode_with_limits(*normal, codec::DecodeLimits{});
}

}  // namespace

Result<official::Schema> schema_to_official(const Scalar& document) {
  // This memory ends with the call. The type names need no restoring here, since the caller gets
  // the model's schema and not a document.
  TypeNameMemory memory;
  TM_ASSIGN_OR_RETURN(Scalar walked, types_to_official(document, memory));
  return read_by_model(walked);
}

// ---- the type walks ----

std::optional<std::string_view> to_official_type_rule(const WalkContext& context, std::int64_t field_id,
                                                      std::string_view text) {
  // Schema id and field id together name the place of a type. from_official_type_rule builds the
  // same pair, which is what links a type seen before the model to the one seen after it. No
  // answer means the text stays as it is.
  return context.memory->on_read(TypeLocation{context.schema_id, field_id}, text);
}

std::optional<std::string_view> from_official_type_rule(const WalkContext& context, std::int64_t field_id,
                                                        std::string_view text) {
  return context.memory->on_write(TypeLocation{context.schema_id, field_id}, text);
}

// The schema id for the lookups is read from the document being walked, so a later
// types_from_official with the same memory needs a document with the same schema id to reach the
// same entries.
Result<Scalar> types_to_official(const Scalar& document, TypeNameMemory& memory) {
  return walk_field_types(document, WalkContext{&memory, schema_id_of(document)}, to_official_type_rule);
}

Result<Scalar> types_from_official(const Scalar& document, TypeNameMemory& memory) {
  return walk_field_types(document, WalkContext{&memory, schema_id_of(document)}, from_official_type_rule);
}

// An element or type the rule leaves alone is given back as it is (setting
// a member to the value it holds changes nothing); `changed`, when given,
// is set when the answer differs from the input.
Result<Scalar> walk_field_types(const Scalar& object, const WalkContext& context, const TypeRule& rule,
                                bool* changed) {
  const Scalar* fields = object.lookup("fields");
  const ScalarList* items = fields == nullptr ? nullptr : fields->items();
  // An object without a "fields" array is given back rather than refused. The walks just rename
  // types and leave it to the readers, such as struct_from_json, to complain.
  if (items == nullptr) return object;
  ScalarList rebuilt;
  rebuilt.reserve(items->size());
  bool any = false;
  for (const Scalar& element : *items) {
    const std::optional<std::int64_t> id = integer_of(element.lookup("id"));
    const Scalar* type = element.lookup("type");
    // The rule finds types by field id, so an element with no id or a negative one is copied over
    // whole, nested types included.
    if (!id || *id < 0 || type == nullptr) {
      rebuilt.push_back(element);
      continue;
    }
    bool type_changed = false;
    TM_ASSIGN_OR_RETURN(Scalar walked, walk_type(*type, *id, context, rule, &type_changed));
    if (!type_changed) {
      rebuilt.push_back(element);
      continue;
    }
    any = true;
    TM_ASSIGN_OR_RETURN(Scalar updated, set_member(element, "type", std::move(walked)));
    rebuilt.push_back(std::move(updated));
  }
  // Handing back the input avoids a rebuild when no type changed. An array held in a kind other
  // than Serie is still rewritten as one, and that counts as a change even if every type stayed
  // the same.
  if (!any && fields->kind() == ScalarKind::Serie) return object;
  if (changed != nullptr) *changed = true;
  return set_member(object, "fields", Scalar::serie(std::move(rebuilt)));
}

// Type texts are the leaves, and each goes to the rule with the id of the field that holds it. A
// nested type passes the walk on with its children's ids: a list with element-id 7 has its "int"
// judged at 7, not at the id of the list column. Objects of an unknown kind come back untouched.
Result<Scalar> walk_type(const Scalar& type, std::int64_t field_id, const WalkContext& context, const TypeRule& rule,
                         bool* changed) {
  const auto mark = [changed] {
    if (changed != nullptr) *changed = true;
  };
  if (const std::optional<std::string_view> text = text_of(&type)) {
    const std::optional<std::string_view> replacement = rule(context, field_id, *text);
    if (!replacement) return type;
    mark();
    return Scalar::utf8(*replacement);
  }
  const std::optional<std::string_view> kind = text_of(type.lookup("type"));
  // One child at its own id, when both are there.
  const auto child = [&](const Scalar& object, std::string_view member, std::string_view id_member) -> Result<Scalar> {
    const std::optional<std::int64_t> id = integer_of(object.lookup(id_member));
    const Scalar* value = object.lookup(member);
    // Without an id there is no location to ask the rule about, so this child and whatever is
    // nested in it stay as they are.
    if (!id || value == nullptr) return object;
    bool child_changed = false;
    TM_ASSIGN_OR_RETURN(Scalar walked, walk_type(*value, *id, context, rule, &child_changed));
    if (!child_changed) return object;
    mark();
    return set_member(object, member, std::move(walked));
  };
  if (kind == "list") return child(type, "element", "element-id");
  if (kind == "map") {
    TM_ASSIGN_OR_RETURN(Scalar with_key, child(type, "key", "key-id"));
    // Continues from `with_key` and not from `type`; starting again from the input would lose a
    // rewritten key.
    return child(with_key, "value", "value-id");
  }
  // `changed` is passed straight on, as walk_field_types sets it itself. The struct's own id is
  // not needed, because its members bring theirs.
  if (kind == "struct") return walk_field_types(type, context, rule, changed);
  return type;
}

// Stricter than walk_field_types: the converter is applied to each field whether or not it has an
// id, and a field without a type fails the whole call. Other members of a field are kept.
Result<ScalarList> convert_field_types(const ScalarList& fields, const TypeConverter& convert) {
  ScalarList rebuilt;
  rebuilt.reserve(fields.size());
  for (const Scalar& element : fields) {
    const Scalar* member = element.lookup("type");
    if (member == nullptr) return iceberg_error("expected an Iceberg field type");
    TM_ASSIGN_OR_RETURN(Scalar converted, convert(*member));
    TM_ASSIGN_OR_RETURN(Scalar updated, set_member(element, "type", std::move(converted)));
    rebuilt.push_back(std::move(updated));
  }
  return rebuilt;
}

// Keeps the entries in their order. A key that is not text yields an empty member name instead of
// an error.
Result<Scalar> object_to_record(const ScalarPairs& entries) {
  std::vector<std::pair<SmallString, Scalar>> fields;
  fields.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    const std::optional<std::string_view> name = key.as_text();
    fields.emplace_back(SmallString(name ? *name : std::string_view()), value);
  }
  return Scalar::struct_from_pairs(std::move(fields));
}

// A UUID is 16 bytes long, so fixed[16] describes the same width. The rewrite goes down through
// nested types: {"type":"list","element":"uuid"} gets the element "fixed[16]", and ids and flags
// stay. Unlike walk_type, it refuses a nested type that lacks a child.
Result<Scalar> uuid_as_fixed16(const Scalar& type) {
  if (const std::optional<std::string_view> text = text_of(&type)) {
    return *text == "uuid" ? Scalar::utf8("fixed[16]") : type;
  }
  const std::optional<std::string_view> kind = text_of(type.lookup("type"));
  if (kind == "map") {
    Scalar out = type;
    for (const char* member : {"key", "value"}) {
      // Looked up afresh in `out` on each round, because the assignment below replaces `out` and a
      // pointer into its former value would dangle.
      const Scalar* value = out.lookup(member);
      if (value == nullptr) return manifest::missing_map_type_error(member);
      TM_ASSIGN_OR_RETURN(Scalar rewritten, uuid_as_fixed16(*value));
      TM_ASSIGN_OR_RETURN(out, set_member(out, member, std::move(rewritten)));
    }
    return out;
  }
  if (kind == "list") {
    const Scalar* element = type.lookup("element");
    if (element == nullptr) return iceberg_error("expected an Iceberg list element type");
    TM_ASSIGN_OR_RETURN(Scalar rewritten, uuid_as_fixed16(*element));
    return set_member(type, "element", std::move(rewritten));
  }
  if (kind == "struct") {
    const Scalar* fields = type.lookup("fields");
    const ScalarList* items = fields == nullptr ? nullptr : fields->items();
    if (items == nullptr) return iceberg_error("expected Iceberg struct fields");
    // Passes this function itself as the converter, which is how the recursion reaches the members
    // of a struct.
    TM_ASSIGN_OR_RETURN(ScalarList rebuilt, convert_field_types(*items, uuid_as_fixed16));
    return set_member(type, "fields", Scalar::serie(std::move(rebuilt)));
  }
  return type;
}

// ---- reading ----

Result<std::int32_t> field_id_from_i64(std::int64_t id, std::string_view name) {
  // Checked before the cast, which would otherwise change the number: 2147483648 does not fit and
  // is refused. Negative ids within 32 bits pass.
  if (id < INT32_MIN || id > INT32_MAX) {
    return iceberg_error("expected a field identifier that fits 32 bits on " + quoted_form(name) + ", got " +
                         std::to_string(id));
  }
  return static_cast<std::int32_t>(id);
}

Result<std::int32_t> id_from_i64(std::int64_t id, std::string_view what) {
  if (id < INT32_MIN || id > INT32_MAX) {
    return iceberg_error("expected an Iceberg " + std::string(what) + " that fits 32 bits, got " + std::to_string(id));
  }
  return static_cast<std::int32_t>(id);
}

// Items that are not integers are passed over, so [1, "x", 2] gives 1 and 2. An integer that fits
// 64 bits but not 32 fails the whole call instead.
Result<std::vector<std::int32_t>> identifier_field_ids_from_json(const ScalarList& items) {
  std::vector<std::int32_t> ids;
  for (const Scalar& item : items) {
    const std::optional<std::int64_t> id = integer_of(&item);
    if (!id) continue;
    TM_ASSIGN_OR_RETURN(std::int32_t narrowed, id_from_i64(*id, "identifier-field-id"));
    ids.push_back(narrowed);
  }
  return ids;
}

namespace {

// The nullability of a child: nullable exactly when the flag is the boolean false.
bool nullable_when_false(const Scalar* flag) {
  // The kind is tested before as_bool is dereferenced. An absent flag makes a list element or map
  // value required, whereas struct_from_json refuses a field without its flag.
  return flag != nullptr && flag->kind() == ScalarKind::Boolean && *flag->as_bool() == false;
}

// A child without a usable id is left without one and is no error. `owner` is the name of the
// enclosing column, which says more in a message than "element" or "key" would.
Status set_child_id(Field& child, const Scalar* id, std::string_view owner) {
  const std::optional<std::int64_t> value = integer_of(id);
  if (!value) return ok_status();
  TM_ASSIGN_OR_RETURN(std::int32_t narrowed, field_id_from_i64(*value, owner));
  child.set_parquet_field_id(narrowed);
  return ok_status();
}

}  // namespace

// The counterpart of type_to_json. The field comes back without an id of its own, since the id
// stands beside the type and not in it; the caller sets it, through set_child_id for list and map
// children and directly in struct_from_json.
Result<Field> field_from_json_type(std::string_view name, const Scalar& type, bool nullable) {
  if (const std::optional<std::string_view> text = text_of(&type)) {
    TM_ASSIGN_OR_RETURN(IcebergPrimitive primitive, IcebergPrimitive::parse(*text));
    TM_ASSIGN_OR_RETURN(DataType dtype, types::datatype_from_primitive(primitive));
    return Field(SmallString(name), std::move(dtype), nullable);
  }
  if (!is_object(type)) {
    return iceberg_error("expected an Iceberg type name or object on " + quoted_form(name) + ", got " +
                         std::string(type.type_name()));
  }
  const std::optional<std::string_view> kind = text_of(type.lookup("type"));
  if (kind == "map") {
    const Scalar* key = type.lookup("key");
    // Both children are checked before either is converted, so a map that lacks its value is
    // reported as such even if its key type is also bad.
    if (key == nullptr) return missing_map_key_error(name);
    const Scalar* value = type.lookup("value");
    if (value == nullptr) return missing_map_value_error(name);
    TM_ASSIGN_OR_RETURN(Field key_field, field_from_json_type("key", *key, false));
    TM_ASSIGN_OR_RETURN(Field value_field,
                        field_from_json_type("value", *value, nullable_when_false(type.lookup("value-required"))));
    TM_TRY(set_child_id(key_field, type.lookup("key-id"), name));
    TM_TRY(set_child_id(value_field, type.lookup("value-id"), name));
    std::vector<Field> pair;
    pair.push_back(std::move(key_field));
    pair.push_back(std::move(value_field));
    TM_ASSIGN_OR_RETURN(DataType entries_type, DataType::new_struct(std::move(pair)));
    // The map type needs an entries struct around the pair. It is non-null and gets no id, because
    // the document has none for it.
    TM_ASSIGN_OR_RETURN(DataType map, DataType::new_map(Field("entries", std::move(entries_type), false), false));
    return Field(SmallString(name), std::move(map), nullable);
  }
  if (kind == "list") {
    const Scalar* element = type.lookup("element");
    if (element == nullptr) return missing_element_error(name);
    TM_ASSIGN_OR_RETURN(Field item,
                        field_from_json_type("element", *element, nullable_when_false(type.lookup("element-required"))));
    TM_TRY(set_child_id(item, type.lookup("element-id"), name));
    return Field(SmallString(name), DataType::new_serie(std::move(item)), nullable);
  }
  if (kind == "struct") return struct_from_json(name, type, nullable);
  return iceberg_error("expected an Iceberg nested type of \"struct\", \"list\", or \"map\" on " + quoted_form(name) +
                       ", got " + (kind ? "Some(" + quoted_form(*kind) + ")" : std::string("None")));
}

// Builds both the root and nested structs. The root's own schema id and identifier ids are not
// read here; schema_from_json adds them afterwards.
Result<Field> struct_from_json(std::string_view name, const Scalar& object, bool nullable) {
  const Scalar* fields = object.lookup("fields");
  const ScalarList* items = fields == nullptr ? nullptr : fields->items();
  if (items == nullptr) return iceberg_error("expected an Iceberg \"fields\" array in " + std::string(name));
  std::vector<Field> children;
  children.reserve(items->size());
  for (const Scalar& element : *items) {
    if (!is_object(element)) {
      return iceberg_error("expected an Iceberg field object, got " + std::string(element.type_name()));
    }
    // The name is read first because the refusals that follow quote it.
    const std::optional<std::string_view> field_name = text_of(element.lookup("name"));
    if (!field_name) return iceberg_error("expected an Iceberg field \"name\"");
    const std::optional<std::int64_t> id = integer_of(element.lookup("id"));
    if (!id) return iceberg_error("expected an Iceberg field \"id\" on " + quoted_form(*field_name));
    const Scalar* required = element.lookup("required");
    if (required == nullptr || required->kind() != ScalarKind::Boolean) {
      return iceberg_error("expected an Iceberg field \"required\" flag on " + quoted_form(*field_name));
    }
    const Scalar* type = element.lookup("type");
    if (type == nullptr) return iceberg_error("expected an Iceberg field \"type\" on " + quoted_form(*field_name));
    TM_ASSIGN_OR_RETURN(Field field, field_from_json_type(*field_name, *type, !*required->as_bool()));
    TM_ASSIGN_OR_RETURN(std::int32_t narrowed, field_id_from_i64(*id, *field_name));
    field.set_parquet_field_id(narrowed);
    // A "doc" that is absent or not text is skipped without complaint, in contrast to the name,
    // id, required flag and type.
    if (const std::optional<std::string_view> doc = text_of(element.lookup("doc"))) {
      TM_TRY(field.set_metadata_value(kDocKey, *doc));
    }
    for (const auto& [member, key] : {std::pair{"initial-default", kInitialDefaultKey}, std::pair{"write-default", kWriteDefaultKey}}) {
      const Scalar* value = element.lookup(member);
      if (value == nullptr) continue;
      std::string text;
      // Metadata holds text, so the value is stored encoded; fields_to_json decodes it again when
      // the schema is written.
      TM_TRY(json::encode_to_vec(*value, text));
      TM_TRY(field.set_metadata_value(key, text));
    }
    children.push_back(std::move(field));
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  return Field(SmallString(name), std::move(dtype), nullable);
}

Error missing_element_error(std::string_view name) {
  return iceberg_error("expected a list \"element\" type on " + quoted_form(name));
}

Error missing_map_key_error(std::string_view name) {
  return iceberg_error("expected a map \"key\" type on " + quoted_form(name));
}

Error missing_map_value_error(std::string_view name) {
  return iceberg_error("expected a map \"value\" type on " + quoted_form(name));
}

// When `model` is given it must be the model's form of this same document, because the fields are
// then built from it and not from the document's own. The root comes back non-null, as
// schema_to_json requires.
Result<Field> schema_from_json(std::string_view root_name, const Scalar& document, const official::Schema* model) {
  if (!is_object(document)) {
    return iceberg_error("expected an Iceberg schema object, got " + std::string(document.type_name()));
  }
  // An absent or non-text type is let through at this point; a text other than "struct" is what
  // gets refused.
  if (const std::optional<std::string_view> type = text_of(document.lookup("type")); type && *type != "struct") {
    return iceberg_error("expected an Iceberg schema of type \"struct\", got " + quoted_form(*type));
  }
  TypeNameMemory memory;
  // Needed even when a model is supplied. `walked` then goes unused, but the walk shows `memory`
  // the document's type names, which types_from_official consults below.
  TM_ASSIGN_OR_RETURN(Scalar walked, types_to_official(document, memory));
  // Declared outside the branch because `model` is made to point into it and is used further down.
  std::optional<official::Schema> read;
  if (model == nullptr) {
    TM_ASSIGN_OR_RETURN(read, read_by_model(walked));
    model = &*read;
  }
  const std::set<std::int32_t> ids = model->identifier_field_ids();
  TM_ASSIGN_OR_RETURN(Scalar decoded, model_document(*model));
  TM_ASSIGN_OR_RETURN(Scalar restored, types_from_official(decoded, memory));
  // The ids come from a std::set, so they are written in ascending order without repeats: 3 and 1
  // become [1, 3].
  if (!ids.empty()) {
    ScalarList ascending;
    for (const std::int32_t id : ids) ascending.push_back(Scalar::i64(id));
    TM_ASSIGN_OR_RETURN(restored, set_member(restored, "identifier-field-ids", Scalar::serie(std::move(ascending))));
  }
  TM_ASSIGN_OR_RETURN(Field root, struct_from_json(root_name, restored, false));
  if (const std::optional<std::int64_t> schema_id = integer_of(restored.lookup("schema-id"))) {
    TM_ASSIGN_OR_RETURN(std::int32_t narrowed, id_from_i64(*schema_id, "schema-id"));
    TM_TRY(set_schema_id(root, narrowed));
  }
  if (const Scalar* array = restored.lookup("identifier-field-ids"); array != nullptr && array->items() != nullptr) {
    TM_ASSIGN_OR_RETURN(std::vector<std::int32_t> listed, identifier_field_ids_from_json(*array->items()));
    // An empty list sets no metadata, so writing such a schema again produces no
    // "identifier-field-ids" member.
    if (!listed.empty()) TM_TRY(set_identifier_field_ids(root, listed));
  }
  return root;
}

}  // namespace tessmar::iceberg::schema
