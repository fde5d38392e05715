// Iceberg schema documents (the JSON object of one table schema) to and from
// our schemas: a struct root whose fields carry their Iceberg ids in
// "PARQUET:field_id" and whose Iceberg facts travel as "ICEBERG:" metadata.
// Every document passes once through our table-metadata model, which checks
// it and writes it in its normal form; "unknown" and "variant", which the
// model does not know, travel through it as "binary".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iceberg/official/schema.h"
#include "iceberg/type_names.h"
#include "scalar/scalar.h"

namespace tessmar {
class Field;
}

namespace tessmar::iceberg::schema {

// ---- writing ----

/// The schema document of a non-null struct root whose fields all carry ids:
/// "type", "schema-id" and "identifier-field-ids" from the root's metadata,
/// "fields" in column order; checked by the model before it is answered.
Result<Scalar> schema_to_json(const Field& root);
/// The field objects of a struct field's children.
Result<Scalar> fields_to_json(const Field& struct_field);
/// The type value of one field: a primitive type text or a nested object.
Result<Scalar> type_to_json(const Field& field);

/// The model's schema of a document (after the to-model type walk); a
/// refusal is the JSON kind, "invalid schema JSON: " and the model's text.
Result<official::Schema> schema_to_official(const Scalar& document);

// ---- the type walks ----

/// Where a walk is: the memory of replaced names and the schema id.
struct WalkContext {
  TypeNameMemory* memory;
  std::optional<std::int64_t> schema_id;
};

/// A type-name rule of a walk: the replacement of a primitive name at an
/// id, or none to keep it.
using TypeRule = std::function<std::optional<std::string_view>(const WalkContext&, std::int64_t, std::string_view)>;

/// "unknown" and "variant" recorded and replaced by "binary".
std::optional<std::string_view> to_official_type_rule(const WalkContext& context, std::int64_t field_id,
                                                      std::string_view text);
/// A recorded "binary" back to the name it replaced.
std::optional<std::string_view> from_official_type_rule(const WalkContext& context, std::int64_t field_id,
                                                        std::string_view text);

/// The document with the to-model rule applied, recording into `memory`.
Result<Scalar> types_to_official(const Scalar& document, TypeNameMemory& memory);
/// The document with the back-from-model rule applied.
Result<Scalar> types_from_official(const Scalar& document, TypeNameMemory& memory);
/// Every "type" of the "fields" array (an object without one comes back as it is).
Result<Scalar> walk_field_types(const Scalar& object, const WalkContext& context, const TypeRule& rule,
                                bool* changed = nullptr);
/// One type value at an id: texts through the rule, list elements, map keys
/// and values by their own ids, structs by their fields.
Result<Scalar> walk_type(const Scalar& type, std::int64_t field_id, const WalkContext& context, const TypeRule& rule,
                         bool* changed = nullptr);

/// One type value converted (a primitive text or a nested object).
using TypeConverter = std::function<Result<Scalar>(const Scalar&)>;
/// The field objects of a struct's "fields", in order, each with its "type"
/// replaced by what `convert` makes of it; a field object without a "type"
/// is refused ("expected an Iceberg field type"), the first failure ends it.
Result<ScalarList> convert_field_types(const ScalarList& fields, const TypeConverter& convert);
/// The entries of a JSON object as a record, one field per entry in order;
/// a repeated key is refused ("record contains a duplicate field name").
Result<Scalar> object_to_record(const ScalarPairs& entries);

/// The type value with every "uuid" spelled "fixed[16]".
Result<Scalar> uuid_as_fixed16(const Scalar& type);

/// The object (a record or a map) with `key` set to `value`.
Result<Scalar> set_member(const Scalar& object, std::string_view key, Scalar value);

// ---- reading ----

/// The refusals of a list or map type object without its "element", "key"
/// or "value" member, naming the field.
Error missing_element_error(std::string_view name);
Error missing_map_key_error(std::string_view name);
Error missing_map_value_error(std::string_view name);

/// The struct root named `root_name` of a schema document.
/// `model`, when given, is the model's form of this very document (as the
/// model just wrote it), taken in place of reading the document again.
Result<Field> schema_from_json(std::string_view root_name, const Scalar& document,
                               const official::Schema* model = nullptr);
/// A struct field of the "fields" array of a schema or struct-type object.
Result<Field> struct_from_json(std::string_view name, const Scalar& object, bool nullable);
/// A field of one type value (a primitive text or a nested object).
Result<Field> field_from_json_type(std::string_view name, const Scalar& type, bool nullable);
/// A field id narrowed to 32 bits; the message names the field.
Result<std::int32_t> field_id_from_i64(std::int64_t id, std::string_view name);
/// An id narrowed to 32 bits; the message names what it is ("schema-id").
Result<std::int32_t> id_from_i64(std::int64_t id, std::string_view what);
/// The integer elements of an "identifier-field-ids" array in order (others skipped).
Result<std::vector<std::int32_t>> identifier_field_ids_from_json(const ScalarList& items);

}  // namespace tessmar::iceberg::schema
