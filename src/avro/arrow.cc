/*
 * Converts between Avro schemas and column data types, in both directions. Reading starts at
 * record_root_field, which sets up a guard of open record names and a node count; node_datatype
 * tries leaf_datatype first and otherwise recurses, with record_struct handling records. Writing
 * starts at writer_schema, where record_document and type_document call each other and share one
 * counter that numbers the generated type names. Codec errors gain field names on their way out of
 * nested records. The directions are not exact inverses: an Int8 column is written as "int" and
 * reads back as Int32.
 */
#include "avro/arrow.h"

#include <algorithm>
#include <limits>

#include "avro/schema.h"
#include "bytes/byte_layout.h"
#include "datatype/time_unit.h"
#include "default/schema_limits.h"
#include "scalar/scalar.h"

namespace tessmar::avro::arrow {
namespace {

Error surface_error(std::string message) { return Error(err::Codec{"avro", 0, std::move(message)}); }

// A record column's failure names its field, outermost record first.
Error with_field_prefix(std::string_view field, Error error) {
  // Records unwind from the inside, so each outer field is put in front: "inner: ..." becomes
  // "outer: inner: ...". Errors of other kinds, such as a zero fixed width, pass through without a
  // field name.
  if (const auto* codec = error.as<err::Codec>()) {
    return Error(err::Codec{codec->format, codec->position, std::string(field) + ": " + codec->reason});
  }
  return error;
}

Result<DataType> fixed_datatype(std::uint64_t size) {
  // The order decides which error a width gets: 4294967296 (2^32) fails here, while 2147483648
  // (2^31) fits u32 and is refused by the i32 check below. After both, the narrowing cast loses
  // nothing.
  if (size > std::numeric_limits<std::uint32_t>::max()) return schema::fixed_size_error(size);
  if (size == 0) return Error(err::InvalidDataType{"bytes", "expected a width of at least one byte, got 0"});
  // Arrow counts fixed widths in signed 32 bits: a wider one must never wrap.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return bytes::fixed_width_range_error(size);
  }
  return DataType::with_width(DataTypeTag::FixedBinary, static_cast<std::uint32_t>(size));
}

// The guard is a stack of the records being expanded right now, not of those ever seen. Without
// it, a Node whose next field names Node would expand into itself over and over. It holds views,
// so the names must outlive the walk.
Result<std::pair<DataType, bool>> record_struct(const AvroRecord& record, const AvroNamedTypes& named,
                                                std::vector<std::string_view>& guard, std::uint64_t& nodes) {
  if (std::find(guard.begin(), guard.end(), record.name.view()) != guard.end()) {
    return surface_error("expected a non-recursive Avro schema for the record surface, got " +
                         quoted_form(record.name.view()) + " inside itself");
  }
  guard.push_back(record.name.view());
  std::vector<Field> columns;
  columns.reserve(record.fields.size());
  for (const AvroField& avro_field : record.fields) {
    auto typed = node_datatype(avro_field.type, named, guard, nodes);
    if (!typed.ok()) return with_field_prefix(avro_field.name.view(), std::move(typed).error());
    auto mapped = std::move(typed).value();
    Field column(avro_field.name, std::move(mapped.first), mapped.second);
    if (avro_field.field_id) column.set_parquet_field_id(*avro_field.field_id);
    columns.push_back(std::move(column));
  }
  // Taking the name off again lets a sibling field use the same record: field a may declare P and
  // field b may name it.
  guard.pop_back();
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(columns)));
  return std::pair<DataType, bool>(std::move(dtype), false);
}

Scalar text(std::string_view value) { return Scalar::utf8(value); }

// Null goes first to match the null default that record_document writes. A column of Null type
// already spells "null" and is left alone, since ["null","null"] would repeat a branch, which Avro
// forbids.
Result<Scalar> nullable_document(Scalar document, bool nullable) {
  if (!nullable || document.as_text() == std::optional<std::string_view>("null")) return document;
  return Scalar::serie({text("null"), std::move(document)});
}

Result<Scalar> record_document(std::string_view name, std::span<const Field> children, std::uint64_t& counter) {
  ScalarList fields;
  fields.reserve(children.size());
  for (const Field& child : children) {
    auto spelled = type_document(child.dtype(), child.name(), counter);
    if (!spelled.ok()) return with_field_prefix(child.name(), std::move(spelled).error());
    TM_ASSIGN_OR_RETURN(Scalar type, nullable_document(std::move(spelled).value(), child.nullable()));
    std::vector<std::pair<SmallString, Scalar>> members;
    members.emplace_back("name", text(child.name()));
    members.emplace_back("type", std::move(type));
    if (child.nullable()) members.emplace_back("default", Scalar());
    // An id that is absent or cannot be read leaves the member out; one that is present is the
    // same id record_struct takes over when reading.
    if (const auto id = child.parquet_field_id(); id.ok() && id->has_value()) {
      members.emplace_back("field-id", Scalar::i64(**id));
    }
    TM_ASSIGN_OR_RETURN(Scalar document, Scalar::struct_from_pairs(std::move(members)));
    fields.push_back(std::move(document));
  }
  return Scalar::struct_from_pairs(
      {{"type", text("record")}, {"name", text(name)}, {"fields", Scalar::serie(std::move(fields))}});
}

bool spells_as_string(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Country:
    case DataTypeTag::Ccy:
    case DataTypeTag::MicCode:
    case DataTypeTag::CfiCode:
    case DataTypeTag::IsinCode:
    case DataTypeTag::Side:
    case DataTypeTag::State:
    case DataTypeTag::TimeInForce:
    case DataTypeTag::CusipCode:
    case DataTypeTag::SedolCode:
    case DataTypeTag::BloombergCode:
    case DataTypeTag::FIGICode:
    case DataTypeTag::Unit: return true;
    // This relies on the order of the enumerators: a tag added between these two counts as a
    // string here, both as a column and as a map key.
    default: return tag >= DataTypeTag::Utf8String && tag <= DataTypeTag::SizedAsciiString;
  }
}

Error unspellable(const DataType& dtype) {
  return surface_error("expected a datatype Avro can spell, got " + dtype.display());
}

// Array items and map values have no place for a default, so their nullability is spelled by the
// union alone. The child's own name, such as "item", seeds the generated type name if its type
// needs one.
Result<Scalar> child_document(const Field& child, std::uint64_t& counter) {
  TM_ASSIGN_OR_RETURN(Scalar document, type_document(child.dtype(), child.name(), counter));
  return nullable_document(std::move(document), child.nullable());
}

}  // namespace

Result<std::optional<DataType>> leaf_datatype(const AvroNode& node) {
  switch (node.kind()) {
    case AvroKind::Null: return std::optional<DataType>(DataType());
    case AvroKind::Boolean: return std::optional<DataType>(DataType(DataTypeTag::Boolean));
    case AvroKind::Int: return std::optional<DataType>(DataType(DataTypeTag::Int32));
    case AvroKind::Long: return std::optional<DataType>(DataType(DataTypeTag::Int64));
    case AvroKind::Float: return std::optional<DataType>(DataType(DataTypeTag::Float32));
    case AvroKind::Double: return std::optional<DataType>(DataType(DataTypeTag::Float64));
    case AvroKind::Bytes: return std::optional<DataType>(DataType(DataTypeTag::Binary));
    case AvroKind::String:
    case AvroKind::Enum: return std::optional<DataType>(DataType(DataTypeTag::Utf8String));
    case AvroKind::Date: return std::optional<DataType>(DataType(DataTypeTag::Date32));
    case AvroKind::TimeMillis: {
      TM_ASSIGN_OR_RETURN(DataType t, DataType::time32(TimeUnit::Millisecond));
      return std::optional<DataType>(std::move(t));
    }
    case AvroKind::TimeMicros: {
      TM_ASSIGN_OR_RETURN(DataType t, DataType::time64(TimeUnit::Microsecond));
      return std::optional<DataType>(std::move(t));
    }
    case AvroKind::TimestampMillis:
    case AvroKind::TimestampMicros:
    case AvroKind::TimestampNanos:
    case AvroKind::LocalTimestampMillis:
    case AvroKind::LocalTimestampMicros:
    case AvroKind::LocalTimestampNanos: {
      const TimestampShape shape = timestamp_shape(node.kind());
      return std::optional<DataType>(
          DataType::datetime64_unchecked(shape.unit, shape.local ? Timezone::naive() : Timezone::utc()));
    }
    case AvroKind::Uuid:
    case AvroKind::FixedUuid: return std::optional<DataType>(DataType(DataTypeTag::Uuid));
    case AvroKind::Decimal: {
      const AvroDecimal& decimal = *node.as_decimal();
      // These limits guard the narrowing casts: a precision of 256 would wrap to 0 and a scale of
      // 128 to -128.
      if (decimal.precision > 255) return schema::decimal_precision_error(decimal.precision);
      if (decimal.scale > 127) return schema::decimal_scale_error(decimal.scale);
      TM_ASSIGN_OR_RETURN(DataType t, DataType::decimal(static_cast<std::uint8_t>(decimal.precision),
                                                        static_cast<std::int8_t>(decimal.scale)));
      return std::optional<DataType>(std::move(t));
    }
    case AvroKind::Duration: {
      TM_ASSIGN_OR_RETURN(DataType t, DataType::interval_of(TimeUnit::MonthDayNano));
      return std::optional<DataType>(std::move(t));
    }
    case AvroKind::Fixed: {
      TM_ASSIGN_OR_RETURN(DataType t, fixed_datatype(node.as_fixed()->size));
      return std::optional<DataType>(std::move(t));
    }
    // An empty optional is no failure: it tells node_datatype that the node is a container or
    // reference it must resolve itself.
    default: return std::optional<DataType>();
  }
}

Result<std::pair<DataType, bool>> node_datatype(const AvroNode& node, const AvroNamedTypes& named,
                                                std::vector<std::string_view>& guard, std::uint64_t& nodes) {
  // A schema of a few kilobytes can name its records twice over at every
  // level; counting what is built stops the doubling before it exhausts memory.
  if (++nodes > defaults::SCHEMA_NODE_LIMIT) return defaults::node_limit_error("Field");
  // Union and reference nodes count as well as what they lead to, so ["null","long"] costs two,
  // and a record named twice is paid for twice.
  TM_ASSIGN_OR_RETURN(std::optional<DataType> leaf, leaf_datatype(node));
  if (leaf) {
    const bool nullable = node.kind() == AvroKind::Null;
    return std::pair<DataType, bool>(std::move(*leaf), nullable);
  }
  switch (node.kind()) {
    case AvroKind::Record: {
      if (node.as_record()->variant) return std::pair<DataType, bool>(DataType(DataTypeTag::Variant), false);
      return record_struct(*node.as_record(), named, guard, nodes);
    }
    case AvroKind::Array: {
      TM_ASSIGN_OR_RETURN(auto item, node_datatype(*node.child(), named, guard, nodes));
      return std::pair<DataType, bool>(DataType::new_serie(Field("item", std::move(item.first), item.second)), false);
    }
    case AvroKind::Map: {
      TM_ASSIGN_OR_RETURN(auto value, node_datatype(*node.child(), named, guard, nodes));
      std::vector<Field> pair;
      // Avro map keys are strings and cannot be null, so the key is fixed and the value alone
      // takes its type and nullability from the schema.
      pair.emplace_back("key", DataType(DataTypeTag::Utf8String), false);
      pair.emplace_back("value", std::move(value.first), value.second);
      TM_ASSIGN_OR_RETURN(DataType entries, DataType::new_struct(std::move(pair)));
      TM_ASSIGN_OR_RETURN(DataType map, DataType::new_map(Field("entries", std::move(entries), false), false));
      return std::pair<DataType, bool>(std::move(map), false);
    }
    case AvroKind::Union: {
      const auto& branches = node.branches();
      // Where null stands among the branches makes no difference. ["null"] gives a nullable null
      // column, ["int"] a plain int32 and ["null","double"] a nullable float64; with two other
      // branches the message counts every branch, null included.
      std::size_t nulls = 0;
      const AvroNode* other = nullptr;
      std::size_t others = 0;
      for (const AvroNode& branch : branches) {
        if (branch.kind() == AvroKind::Null) {
          ++nulls;
        } else {
          other = &branch;
          ++others;
        }
      }
      if (others == 0) return std::pair<DataType, bool>(DataType(), true);
      if (others > 1) {
        return surface_error("expected an Avro union of null and at most one branch for the record surface, got " +
                             std::to_string(branches.size()) + " branches");
      }
      TM_ASSIGN_OR_RETURN(auto mapped, node_datatype(*other, named, guard, nodes));
      if (nulls > 0) mapped.second = true;
      return mapped;
    }
    case AvroKind::Reference: {
      const AvroNode* found = named.find(node.reference_name());
      // Refusing a reference that leads to another reference rules out a loop of names that the
      // record guard would not see, as the guard is checked in record_struct alone.
      if (found == nullptr || found->kind() == AvroKind::Reference) {
        return surface_error("expected a declared Avro type named " + quoted_form(node.reference_name()));
      }
      return node_datatype(*found, named, guard, nodes);
    }
    default: return surface_error("expected an Avro node of the record surface, got " + std::string(node.kind_name()));
  }
}

Result<Field> record_root_field(const AvroSchema& schema, std::string_view root_name) {
  const AvroNode& root = schema.root();
  std::vector<std::string_view> guard;
  std::uint64_t nodes = 0;
  if (const AvroRecord* record = root.as_record()) {
    AvroRecord plain = *record;
    plain.variant = false;
    // Calling record_struct directly bypasses the Variant case of node_datatype, so a root variant
    // spreads into its metadata and value columns, while a nested one stays a single Variant
    // column.
    TM_ASSIGN_OR_RETURN(auto mapped, record_struct(plain, schema.named_types(), guard, nodes));
    const std::string_view full = record->name.view();
    // "market.Trade" has its last dot at 6, so the root is named "Trade"; a name without a dot is
    // kept whole.
    const std::size_t dot = full.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? full : full.substr(dot + 1);
    return Field(SmallString(name), std::move(mapped.first), false);
  }
  TM_ASSIGN_OR_RETURN(auto mapped, node_datatype(root, schema.named_types(), guard, nodes));
  std::vector<Field> columns;
  // The root field is never nullable, so the nullability of a schema such as ["null","string"]
  // goes on this column.
  columns.emplace_back("value", std::move(mapped.first), mapped.second);
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(columns)));
  return Field(SmallString(root_name), std::move(dtype), false);
}

std::string generated_name(std::string_view field_name, std::uint64_t counter) {
  std::string out;
  out.reserve(field_name.size() + 8);
  // This works on bytes, so a UTF-8 letter of two bytes gives two underscores. "1st leg" with
  // counter 1 becomes "1st_leg", then "r1st_leg", since an Avro name cannot start with a digit,
  // then "r1st_leg_1".
  for (const char c : field_name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? c : '_';
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), 'r');
  // Distinct counters end in distinct suffixes, so two struct fields called "leg" in different
  // records still get different type names; Avro allows each name one definition.
  out += '_';
  out += std::to_string(counter);
  return out;
}

Result<Scalar> writer_schema(const Field& root) {
  if (root.dtype().tag() != DataTypeTag::Struct) {
    return surface_error("expected a struct root to write Avro records, got " + root.dtype().display());
  }
  std::uint64_t counter = 0;
  return record_document(root.name(), root.dtype().children(), counter);
}

Result<Scalar> type_document(const DataType& dtype, std::string_view field_name, std::uint64_t& counter) {
  const DataTypeTag tag = dtype.tag();
  switch (tag) {
    case DataTypeTag::Null: return text("null");
    case DataTypeTag::Boolean: return text("boolean");
    // Avro has signed 32 and 64 bit integers only, so narrower types widen and UInt32 takes "long"
    // to fit 4294967295. UInt64 fits neither and falls to the default.
    case DataTypeTag::Int8:
    case DataTypeTag::Int16:
    case DataTypeTag::Int32:
    case DataTypeTag::UInt8:
    case DataTypeTag::UInt16: return text("int");
    case DataTypeTag::Int64:
    case DataTypeTag::UInt32: return text("long");
    case DataTypeTag::Float16:
    case DataTypeTag::Float32: return text("float");
    case DataTypeTag::Float64: return text("double");
    case DataTypeTag::Binary:
    case DataTypeTag::LargeBinary:
    case DataTypeTag::BinaryView:
    case DataTypeTag::LargeBinaryView:
    case DataTypeTag::SizedBinary: return text("bytes");
    case DataTypeTag::FixedBinary:
      return Scalar::struct_from_pairs({{"type", text("fixed")},
                                        {"name", text(generated_name(field_name, ++counter))},
                                        {"size", Scalar::i64(dtype.width())}});
    case DataTypeTag::Date32: return schema::logical_type_document("int", "date");
    case DataTypeTag::Time32:
      if (dtype.unit() != TimeUnit::Millisecond) return unspellable(dtype);
      return schema::logical_type_document("int", "time-millis");
    case DataTypeTag::Time64:
      if (dtype.unit() != TimeUnit::Microsecond) return unspellable(dtype);
      return schema::logical_type_document("long", "time-micros");
    case DataTypeTag::DateTime64: {
      static constexpr std::string_view kZoned[3] = {"timestamp-millis", "timestamp-micros", "timestamp-nanos"};
      static constexpr std::string_view kLocal[3] = {"local-timestamp-millis", "local-timestamp-micros",
                                                     "local-timestamp-nanos"};
      // Turns the unit into a table index, so milli, micro and nano must stay consecutive in
      // TimeUnit: Microsecond gives 1, hence "timestamp-micros". Other units are refused before
      // the lookup. A named zone is spelled like UTC and reads back as UTC.
      const int step = static_cast<int>(dtype.unit()) - static_cast<int>(TimeUnit::Millisecond);
      if (step < 0 || step > 2) return unspellable(dtype);
      return schema::logical_type_document("long", dtype.timezone().is_naive() ? kLocal[step] : kZoned[step]);
    }
    case DataTypeTag::Interval:
      if (dtype.unit() != TimeUnit::MonthDayNano) return unspellable(dtype);
      // Avro's duration is by definition a 12-byte fixed, and a fixed needs a name, hence the
      // counter.
      return Scalar::struct_from_pairs({{"type", text("fixed")},
                                        {"name", text(generated_name(field_name, ++counter))},
                                        {"size", Scalar::i64(12)},
                                        {"logicalType", text("duration")}});
    case DataTypeTag::Uuid: return schema::logical_type_document("string", "uuid");
    case DataTypeTag::Decimal32:
    case DataTypeTag::Decimal64:
    case DataTypeTag::Decimal128:
      // Avro has no negative scale. The storage width is not written; Decimal256 has no case and
      // so is refused.
      if (dtype.scale() < 0) return unspellable(dtype);
      return Scalar::struct_from_pairs({{"type", text("bytes")},
                                        {"logicalType", text("decimal")},
                                        {"precision", Scalar::i64(dtype.precision())},
                                        {"scale", Scalar::i64(dtype.scale())}});
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie: {
      TM_ASSIGN_OR_RETURN(Scalar items, child_document(dtype.item(), counter));
      return Scalar::struct_from_pairs({{"type", text("array")}, {"items", std::move(items)}});
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      const DataType& entries = dtype.entries().dtype();
      const auto children = entries.children();
      // Avro spells only the value type, so a map whose keys are not strings would lose its key
      // type without notice. The size is tested before the first child is read.
      if (entries.tag() != DataTypeTag::Struct || children.size() < 2 || !spells_as_string(children[0].dtype().tag())) {
        return unspellable(dtype);
      }
      TM_ASSIGN_OR_RETURN(Scalar values, child_document(children[1], counter));
      return Scalar::struct_from_pairs({{"type", text("map")}, {"values", std::move(values)}});
    }
    // The counter moves before the children are visited, so an outer record gets a lower number
    // than the types inside it.
    case DataTypeTag::Struct: return record_document(generated_name(field_name, ++counter), dtype.children(), counter);
    case DataTypeTag::Variant: {
      // Same shape as the variant record the reader recognises, so a nested column of this type
      // reads back as Variant.
      ScalarList fields;
      for (const std::string_view name : {"metadata", "value"}) {
        TM_ASSIGN_OR_RETURN(Scalar field, Scalar::struct_from_pairs({{"name", text(name)}, {"type", text("bytes")}}));
        fields.push_back(std::move(field));
      }
      return Scalar::struct_from_pairs({{"type", text("record")},
                                        {"name", text(generated_name(field_name, ++counter))},
                                        {"logicalType", text("variant")},
                                        {"fields", Scalar::serie(std::move(fields))}});
    }
    default:
      if (spells_as_string(tag)) return text("string");
      return unspellable(dtype);
  }
}

}  // namespace tessmar::avro::arrow
