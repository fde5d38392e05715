// The schema of our Iceberg table-metadata model: nested fields with ids,
// read from a schema document's JSON text (the version-2 form with
// "schema-id", else the version-1 form without it), checked as Iceberg
// requires, and written back in one normal form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "iceberg/official/model_error.h"
#include "iceberg/primitive_type.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::official {

struct Type;
using TypePtr = std::shared_ptr<const Type>;

struct NestedField {
  std::int32_t id = 0;
  std::string name;
  bool required = false;
  TypePtr type;
  std::optional<std::string> doc;
  /// The JSON values of the defaults as the document gives them.
  std::optional<Scalar> initial_default;
  std::optional<Scalar> write_default;

  friend bool operator==(const NestedField& a, const NestedField& b);
};

struct StructType {
  std::vector<NestedField> fields;
  friend bool operator==(const StructType&, const StructType&) = default;
};

struct ListType {
  std::int32_t element_id = 0;
  bool element_required = false;
  TypePtr element;
  friend bool operator==(const ListType& a, const ListType& b);
};

struct MapType {
  std::int32_t key_id = 0;
  TypePtr key;
  std::int32_t value_id = 0;
  bool value_required = false;
  TypePtr value;
  friend bool operator==(const MapType& a, const MapType& b);
};

struct Type {
  std::variant<IcebergPrimitive, StructType, ListType, MapType> node;

  /// "long", "decimal(10, 2)", "list", "map", or "struct<" and the fields as
  /// "id: name: required type" joined by ", " and ">".
  std::string text() const;
  friend bool operator==(const Type&, const Type&) = default;
};

class Schema {
 public:
  /// Reads and checks the JSON text of one schema document. The checks:
  /// unique field ids over the whole tree, then every identifier field
  /// exists, is required, primitive, not a float or double, and sits in
  /// required structs only.
  static ModelResult<Schema> from_json(std::string_view text);
  /// As `from_json`, of a decoded document.
  static ModelResult<Schema> from_value(const Scalar& document);

  /// The normal form: "type", "schema-id", "fields" and, when there are any,
  /// "identifier-field-ids" ascending, as compact JSON text.
  ModelResult<std::string> to_json() const;
  /// The normal form as a document value.
  ModelResult<Scalar> to_value() const;

  std::int32_t schema_id() const { return schema_id_; }
  const StructType& as_struct() const { return root_; }
  const std::set<std::int32_t>& identifier_field_ids() const { return identifier_field_ids_; }
  /// The field, list element, map key or value of an id (the last three
  /// named "element", "key", "value"), first in pre-order; none when absent.
  std::optional<NestedField> field_by_id(std::int32_t id) const;
  /// The highest id of the tree; 0 without fields.
  std::int32_t highest_field_id() const;

  friend bool operator==(const Schema&, const Schema&);
  /// The model's equality of schemas in a table: the same columns and
  /// identifier fields, whatever the schema ids.
  static bool same_columns(const Schema& a, const Schema& b);

 private:
  std::int32_t schema_id_ = 0;
  StructType root_;
  std::set<std::int32_t> identifier_field_ids_;
};

}  // namespace tessmar::iceberg::official
