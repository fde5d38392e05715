/*
 * Applies partition specs to schemas and values: it derives the type of the partition tuple,
 * computes partition values, and writes and reads the name=value paths built from them. A
 * `PartitionColumnPlan` is made once per source type and transform, and `partition_value` then
 * uses it for each scalar. Paths pass through `joined_path`, either as plain text or encoded so
 * that `storage_path_pairs` can split them again. The functions share no mutable state, and
 * refusals travel back as errors, except in `segment_text`, which always gives a text.
 */
#include "iceberg/partition_values.h"

#include "datatype/datatype_id.h"

#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "int256/int256.h"
#include "default/canonicalize.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "iceberg/single_value.h"
#include "iceberg/types.h"
#include "json/encode.h"
#include "media/partition/text.h"
#include "s3/encoding.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "uri/parser.h"
#include "value/canonical.h"

namespace tessmar::iceberg {
namespace {

using PartitionKind = PartitionTransform::Kind;

constexpr std::string_view kSpecIdKey = "ICEBERG:spec-id";
constexpr std::string_view kSourceIdKey = "ICEBERG:partition-source-id";
constexpr std::string_view kTransformKey = "ICEBERG:transform";
// The k-th identity column gets this plus its index, which keeps generated ids at or above the
// minimum that `PartitionSpec::validate` demands.
constexpr std::int32_t kFirstIdentityFieldId = 1000;

Error value_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// Iceberg decimals reach 38 digits: decimal256 is no Iceberg type.
bool is_iceberg_decimal(DataTypeTag tag) {
  return tag == DataTypeTag::Decimal32 || tag == DataTypeTag::Decimal64 || tag == DataTypeTag::Decimal128;
}

// The coefficient and scale of a decimal scalar of any width, the
// coefficient none when it does not fit 128 bits.
struct DecimalParts {
  // An empty coefficient means a decimal too large for 128 bits. A scalar that is no decimal at
  // all is reported by `decimal_parts` returning nothing, so callers can tell the two apart.
  std::optional<__int128> coefficient;
  int scale = 0;
};

std::optional<DecimalParts> decimal_parts(const Scalar& value) {
  if (auto d = value.as_d32()) return DecimalParts{d->coefficient, d->scale};
  if (auto d = value.as_d64()) return DecimalParts{d->coefficient, d->scale};
  if (auto d = value.as_d128()) return DecimalParts{d->coefficient, d->scale};
  if (auto d = value.as_d256()) return DecimalParts{d->coefficient.to_i128(), d->scale};
  return std::nullopt;
}

// The model's value of a scalar under the source data type and its Iceberg
// type, formed in `out` (one move of the literal per value).
Status model_value(const Scalar& value, const DataType& source, const IcebergPrimitive& type,
                   std::optional<official::Datum>& out) {
  // Only the unscaled coefficient reaches the model, so the scales must agree exactly. The
  // coefficient 150 means 1.50 at scale 2 but 15.0 at scale 1, and a mismatch let through would
  // silently change the value.
  if (is_iceberg_decimal(source.tag())) {
    const std::string expected = "expected a decimal scalar at scale " + std::to_string(source.scale()) + ", got ";
    const std::optional<DecimalParts> parts = decimal_parts(value);
    if (!parts) return value_error(expected + std::string(value.type_name()));
    if (parts->scale != source.scale()) return value_error(expected + "scale " + std::to_string(parts->scale));
    if (!parts->coefficient) return value_error("decimal coefficient exceeds i128");
    out.emplace(official::DecimalLiteral{type, *parts->coefficient});
    return ok_status();
  }
  std::optional<official::Literal> literal = types::literal_of(value, source);
  if (!literal) {
    return value_error("expected a scalar compatible with Iceberg type " + source.display() + ", got " +
                       std::string(value.type_name()));
  }
  out.emplace(std::in_place_index<0>, std::move(*literal));
  return ok_status();
}

}  // namespace

// Fields are bound in spec order, and the first one that fails ends the call without a partial
// result. A spec without fields gives an empty struct.
Result<Field> PartitionSpec::partition_field(const Field& schema) const {
  std::vector<Field> children;
  children.reserve(fields_.size());
  for (const PartitionField& field : fields_) {
    const Field* source = schema::field_by_id(schema, field.source_id);
    if (source == nullptr) {
      return value_error("expected a schema column with field id " + std::to_string(field.source_id) +
                           " to partition on, got none");
    }
    TM_ASSIGN_OR_RETURN(DataType result, field.transform.result_type(source->dtype()));
    // The child takes the partition field's name and id, not those of the source column. With
    // source id 2 and field id 1001, the child's own id is 1001 and "2" is kept in its metadata,
    // which is the link back to the column.
    Field child(SmallString(field.name), std::move(result), true);
    child.set_parquet_field_id(field.field_id);
    child.set_partition(true);
    TM_TRY(child.set_metadata_value(kSourceIdKey, std::to_string(field.source_id)));
    TM_TRY(partition::set_transform_metadata(child, field.transform));
    children.push_back(std::move(child));
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  Field out(SmallString("partition"), std::move(dtype), false);
  TM_TRY(out.set_metadata_value(kSpecIdKey, std::to_string(spec_id_)));
  return out;
}

namespace partition {

// The result type is worked out here, so `partition_value` need not derive it per value. An
// unknown transform gets no function, and a plan without one is refused later, when a value is
// computed.
Result<PartitionColumnPlan> PartitionColumnPlan::of(const PartitionTransform& transform, const DataType& source) {
  TM_ASSIGN_OR_RETURN(DataType result, transform.result_type(source));
  std::optional<official::Transform> function;
  if (transform.kind != PartitionKind::Unknown) function = transform.official();
  return PartitionColumnPlan{source, std::move(result), transform, function};
}

// Stores the canonical text, so a transform read from "bucket(16)" is recorded as "bucket[16]".
Status set_transform_metadata(Field& field, const PartitionTransform& transform) {
  TM_TRY(field.set_metadata_value(kTransformKey, transform_text(transform)));
  return ok_status();
}

// A check to run before placing rows; it computes nothing. It catches parameters that parse but
// cannot be used, such as "bucket[0]", and names the field whose transform is unknown.
Status place_row(const PartitionSpec& spec) {
  for (const PartitionField& field : spec.fields()) {
    TM_TRY(field.transform.check_parameter());
    if (field.transform.kind == PartitionKind::Unknown) {
      return value_error("expected a supported partition transform to place a row, got " +
                           transform_text(field.transform) + " on " + quoted_form(field.name));
    }
  }
  return ok_status();
}

Result<PartitionSpec> resolve_source_column(std::int32_t spec_id, const Field& schema,
                                            std::span<const std::string> columns) {
  std::vector<PartitionField> fields;
  fields.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& name = columns[i];
    // Only direct children of a struct root are found by name. Any other root counts as having no
    // such column, so the same message serves both cases.
    const Field* column = schema.dtype().tag() == DataTypeTag::Struct ? schema.dtype().child_field(name) : nullptr;
    if (column == nullptr) {
      return value_error("expected a schema column to partition on, got " + quoted_form(name));
    }
    // An id that cannot be read returns its own error here, while a column that simply has none
    // gets the message below.
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, column->parquet_field_id());
    if (!id) {
      return value_error("expected a PARQUET:field_id on the partition source " + quoted_form(name) +
                           "; call assign_field_ids first");
    }
    // Checked before the cast and the addition, so neither can overflow: the last usable index is
    // 2147483647 - 1000 = 2147482647.
    if (i > static_cast<std::size_t>(INT32_MAX - kFirstIdentityFieldId)) {
      return value_error("expected a partition field id within signed 32-bit range");
    }
    // Ids follow the position in `columns`, not the source id: index 0 gives 1000 and index 2
    // gives 1002. Reordering the names therefore changes the ids. A repeated name yields two
    // fields here.
    fields.push_back(PartitionField{name, PartitionTransform{PartitionKind::Identity, 0}, *id,
                                    kFirstIdentityFieldId + static_cast<std::int32_t>(i)});
  }
  return PartitionSpec(spec_id, std::move(fields));
}

}  // namespace partition

Result<PartitionSpec> PartitionSpec::from_marks(std::int32_t spec_id, const Field& root) {
  TM_TRY(value::canonical::require_struct_root(root));
  std::vector<std::string> marked;
  // The names are copied because the resolver takes owned strings. Their order matters, since it
  // decides the field ids.
  for (const std::string_view name : Field::partition_columns(root.dtype().children())) marked.emplace_back(name);
  return partition::resolve_source_column(spec_id, root, marked);
}

namespace partition {

// Searches depth first, testing a child before its descendants, and goes down through structs
// only. On success `path` holds the names from the root's child to the match, such as "n" then
// "c1"; on failure it is as it was on entry. The first match wins if an id occurs twice.
const Field* find_field_by_id(const Field& field, std::int32_t field_id, std::vector<std::string>& path) {
  if (field.dtype().tag() != DataTypeTag::Struct) return nullptr;
  for (const Field& child : field.dtype().children()) {
    path.emplace_back(child.name());
    const auto id = child.parquet_field_id();
    // A child whose id is missing or unreadable simply does not match, and the search goes on.
    if (id.ok() && *id == field_id) return &child;
    if (const Field* found = find_field_by_id(child, field_id, path)) return found;
    // Undoes the push above, so names from a branch without a match do not end up in the path.
    path.pop_back();
  }
  return nullptr;
}

// The returned field points into `schema`, which must therefore outlive the result.
Result<SourceColumn> source_primitive(const Field& schema, std::int32_t field_id) {
  SourceColumn out;
  out.field = find_field_by_id(schema, field_id, out.path);
  if (out.field == nullptr) {
    return value_error("expected a schema primitive reachable through structs with field id " +
                         std::to_string(field_id) + ", got none");
  }
  return out;
}

// The negative scale is tested before the conversion so that it gets its own message; a failed
// conversion is reported with the data type's name instead of its original error. Unknown and
// variant do convert, so they need the separate test at the end.
Result<IcebergPrimitive> source_type(const DataType& source) {
  if (is_decimal_tag(source.tag()) && source.scale() < 0) {
    return value_error("expected a non-negative Iceberg decimal scale, got " + std::to_string(source.scale()));
  }
  Result<IcebergPrimitive> type = types::primitive_from_datatype(source);
  if (!type.ok()) return value_error("expected a concrete Iceberg partition source type, got " + source.display());
  if (type->kind == IcebergPrimitive::Kind::Unknown || type->kind == IcebergPrimitive::Kind::Variant) {
    return value_error("expected a concrete Iceberg partition source type, got " + types::primitive_type_text(*type));
  }
  return type;
}

Result<Scalar> partition_value(const PartitionColumnPlan& plan, const Scalar& value) {
  if (plan.transform.kind == PartitionKind::Truncate) {
    // Truncating bytes needs no model call: the result is the first W bytes, as a Binary scalar
    // whatever byte kind came in. A value shorter than W is kept whole, so at width 4 six bytes
    // become four and two stay two.
    if (const std::optional<std::string_view> bytes = value.byte_payload()) {
      return Scalar::bytes_of(ScalarKind::Binary, bytes->substr(0, plan.transform.parameter));
    }
  }
  TM_ASSIGN_OR_RETURN(IcebergPrimitive type, source_type(plan.source));
  std::optional<official::Datum> datum;
  TM_TRY(model_value(value, plan.source, type, datum));
  if (!plan.function) return value_error("expected a partition transform");
  auto applied = plan.function->apply(*datum);
  if (!applied.ok()) return applied.error().into_error();
  // The model can succeed and still give no value. That becomes an error naming the transform, so
  // callers do not receive a null scalar from this branch.
  if (!*applied) {
    return null_partition_value_error(plan.transform);
  }
  const official::Datum& result = **applied;
  // The test is on the partition type, not the source type: bucketing a decimal gives an integer,
  // which belongs to the branches below. The decimal is built at 128 bits first and then
  // canonicalized under the partition type.
  if (is_iceberg_decimal(plan.partition.tag())) {
    const auto* decimal = std::get_if<official::DecimalLiteral>(&result);
    if (decimal == nullptr) {
      return value_error("expected an Iceberg decimal partition value, got " + official::datum_display(result));
    }
    return defaults::canonicalize_value(
        plan.partition, Scalar::d128(Decimal128{decimal->unscaled, static_cast<std::int8_t>(plan.partition.scale())}));
  }
  // The int and date results of bucket and the calendar transforms build
  // their scalars directly: what decoding their bytes gives, without the trip.
  if (const auto* literal = std::get_if<official::Literal>(&result)) {
    // Int and date literals can both hold a 32-bit count, so the literal's kind decides which
    // scalar to build. It must also agree with the planned type; otherwise the value takes the
    // byte route below.
    const auto* count = std::get_if<std::int32_t>(&literal->value());
    const IcebergPrimitive::Kind kind = literal->type().kind;
    if (count != nullptr && kind == IcebergPrimitive::Kind::Int && plan.partition.tag() == DataTypeTag::Int32) {
      return Scalar::i32(*count);
    }
    if (count != nullptr && kind == IcebergPrimitive::Kind::Date && plan.partition.tag() == DataTypeTag::Date32) {
      return Scalar::temporal(ScalarKind::Date32, *count, TimeUnit::Day);
    }
  }
  const SmallBytes bytes = official::datum_to_bytes(result);
  std::optional<Scalar> out = types::value_from_bytes(bytes.as_slice(), plan.partition);
  if (!out) {
    return value_error("expected an Iceberg partition value of type " + plan.partition.display() + ", got " +
                         official::datum_display(result));
  }
  return std::move(*out);
}

// Tries the partition text first, then JSON, and falls back to "null". JSON that is not valid
// UTF-8 is dropped too, so that fallback never puts broken text into a path.
std::string segment_text(const Scalar& value) {
  if (auto text = media::partition::partition_text(value); text.ok()) return std::string(text->view());
  std::string json;
  if (json::encode_to_vec(value, json).ok() && unicode::is_valid_utf8(json)) return json;
  return "null";
}

namespace {

Result<std::string> joined_path(const PartitionSpec& spec, std::span<const Scalar> values, bool storage) {
  if (values.size() != spec.fields().size()) {
    return value_error("expected " + std::to_string(spec.fields().size()) + " partition values for spec " +
                         std::to_string(spec.spec_id()) + ", got " + std::to_string(values.size()));
  }
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each segment contains at least "=", so `out` is empty only before the first one, even when
    // names and values are empty.
    if (!out.empty()) out += '/';
    const std::string& name = spec.fields()[i].name;
    const std::string text = segment_text(values[i]);
    out += storage ? storage_text(name) : name;
    out += '=';
    out += storage ? storage_text(text) : text;
  }
  return out;
}

}  // namespace

// For display: names and values go in unescaped, so a value "x/y" under "a" gives "a=x/y", which
// `storage_path_pairs` would split at the slash and refuse.
Result<std::string> partition_path(const PartitionSpec& spec, std::span<const Scalar> values) {
  return joined_path(spec, values, false);
}

std::string storage_text(std::string_view text) {
  // Percent encoding leaves dots alone, yet these two texts have a special meaning as path
  // segments. Written as escapes, they still decode to the same text.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return s3::percent_encode(text, s3::EncodeMode::Query);
}

Result<std::string> storage_path(const PartitionSpec& spec, std::span<const Scalar> values) {
  return joined_path(spec, values, true);
}

Result<std::string> decode_storage_text(std::string_view text) {
  std::string spaced(text);
  // Plus signs must become spaces before percent decoding: "a+b%2Bc" gives "a b+c". In the other
  // order the decoded plus would turn into a space as well.
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  TM_ASSIGN_OR_RETURN(string::BorrowedOrOwned decoded, uri::parser::percent_decode(spaced, "iceberg partition path"));
  return std::string(decoded.view());
}

// Splits before decoding, so an escaped slash or equals sign stays inside its name or value. An
// empty path gives no pairs and one trailing slash is accepted, but an empty segment between two
// slashes is refused for lack of "=".
Result<std::vector<std::pair<std::string, std::string>>> storage_path_pairs(std::string_view path) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    // The last segment must empty `path` explicitly: adding 1 to npos wraps to 0, which would read
    // the same segment forever.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const std::size_t equals = segment.find('=');
    if (equals == std::string_view::npos) {
      return value_error("expected a name=value partition segment, got " + quoted_form_cut(segment, 64));
    }
    // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
    TM_ASSIGN_OR_RETURN(std::string name, decode_storage_text(segment.substr(0, equals)));
    TM_ASSIGN_OR_RETURN(std::string value, decode_storage_text(segment.substr(equals + 1)));
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

}  // namespace partition
}  // namespace tessmar::iceberg
