/*
 * Reads, checks, writes, orders and hashes Iceberg partition specs, and works out the column type
 * a transform yields. PartitionSpec::from_json hands each entry to PartitionField::from_json,
 * which parses the transform text, and the assembled spec must then pass validate(). Writing runs
 * through fields_json(), which validates again because a spec can also be built without that
 * check. Transform parameters have their own check: parse() accepts bucket[0], and
 * check_parameter() refuses it when a result type is asked for. Hashing and comparison skip the
 * parameter of transforms that take none, so the two stay consistent.
 */
#include "iceberg/partition.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "datatype/datatype.h"
#include "datatype/hash_sink.h"
#include "field/field.h"
#include "iceberg/partition_values.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"

namespace tessmar::iceberg {
namespace {

using TransformKind = PartitionTransform::Kind;

// Lowest partition field id that validate() accepts. Ids given by position start here, so the
// third field gets 1002.
constexpr std::int32_t kFirstSpecFieldId = 1000;
// Largest signed 32-bit value. The parser admits parameters up to 4294967295, so bucket counts
// need this second, tighter limit.
constexpr std::int64_t kMaxBucketCount = 2147483647;

Error spec_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }
Error transform_error(std::string reason) { return Error(err::Parse{"iceberg transform", 0, std::move(reason)}); }

// Accepts the result of a lookup directly: a null pointer, a non-integer kind and a value outside
// the signed 32-bit range all give nullopt. The range test comes before the cast, so 2147483648 is
// refused instead of turning into a negative id.
std::optional<std::int32_t> spec_int32_of(const Scalar* value) {
  if (value == nullptr || !Scalar::is_integer_kind(value->kind())) return std::nullopt;
  const std::optional<std::int64_t> v = value->as_i64();
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

}  // namespace

namespace partition {

// Gives the one spelling used for output. PartitionTransform::parse also takes round brackets and
// inner blanks, so "bucket( 16 )" is written back as "bucket[16]".
std::string transform_text(const PartitionTransform& transform) {
  switch (transform.kind) {
    case TransformKind::Identity: return "identity";
    case TransformKind::Bucket: return "bucket[" + std::to_string(transform.parameter) + "]";
    case TransformKind::Truncate: return "truncate[" + std::to_string(transform.parameter) + "]";
    case TransformKind::Year: return "year";
    case TransformKind::Month: return "month";
    case TransformKind::Day: return "day";
    case TransformKind::Hour: return "hour";
    case TransformKind::Void: return "void";
    case TransformKind::Unknown: return "unknown";
  }
  // Reached only if kind holds a value outside the enumeration, since the switch returns for the
  // named ones.
  return "unknown";
}

// Takes what follows the transform word, so "bucket[ +16 ]" arrives as "[ +16 ]", is stripped to
// "+16" and yields 16. Zero is returned as a normal value; whether it is allowed is decided by
// check_parameter().
Result<std::uint32_t> transform_parameter(std::string_view rest, std::string_view word) {
  const std::string_view trimmed = unicode::trim_white_space(rest);
  // The length test comes first because front() and back() need a non-empty view and the substr
  // below takes two characters off. The brackets must match, so "[16)" is refused.
  const bool enclosed = trimmed.size() >= 2 && ((trimmed.front() == '[' && trimmed.back() == ']') ||
                                                (trimmed.front() == '(' && trimmed.back() == ')'));
  if (!enclosed) {
    return transform_error("expected " + std::string(word) + "[n], got " + std::string(word) + std::string(rest));
  }
  const std::string_view inside = unicode::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
  std::string_view digits = inside;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  // Starts false when no digit is left, which refuses "[]" and "[+]" although the loop never runs
  // for them.
  bool valid = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. For "4294967296" the last digit trips it.
    if (value > UINT32_MAX) {
      valid = false;
      break;
    }
  }
  if (!valid) {
    return transform_error("expected an integer " + std::string(word) + " parameter, got " + quoted_form(inside));
  }
  return static_cast<std::uint32_t>(value);
}

Status check_transform(const PartitionTransform& transform) { return transform.check_parameter(); }

Result<DataType> result_type(const PartitionTransform& transform, const DataType& source) {
  return transform.result_type(source);
}

Error null_partition_value_error(const PartitionTransform& transform) {
  return spec_error("expected " + transform_text(transform) + " to produce a partition value, got null");
}

// A missing member, a wrong kind and an out-of-range number share one message, which names both
// the member and the partition field.
Result<std::int32_t> field_int(const Scalar& object, std::string_view member, std::string_view field_name) {
  const std::optional<std::int32_t> value = spec_int32_of(object.lookup(member));
  if (!value) {
    return spec_error("expected a 32-bit integer " + quoted_form(member) + " on partition field " +
                         quoted_form(field_name));
  }
  return *value;
}

}  // namespace partition

// Matches the words exactly and in lower case once outer blanks are trimmed. The words without a
// parameter are compared whole and stored with parameter 0.
Result<PartitionTransform> PartitionTransform::parse(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  static constexpr std::pair<std::string_view, TransformKind> kWords[] = {
      {"identity", TransformKind::Identity}, {"year", TransformKind::Year}, {"month", TransformKind::Month}, {"day", TransformKind::Day},
      {"hour", TransformKind::Hour},         {"void", TransformKind::Void}, {"unknown", TransformKind::Unknown},
  };
  for (const auto& [word, kind] : kWords) {
    if (trimmed == word) return PartitionTransform{kind, 0};
  }
  for (const auto& [word, kind] : {std::pair<std::string_view, TransformKind>{"bucket", TransformKind::Bucket},
                                   std::pair<std::string_view, TransformKind>{"truncate", TransformKind::Truncate}}) {
    // A prefix is enough to choose the word, so "bucketed" fails in transform_parameter with
    // "expected bucket[n], got bucketed" and not with the general message below.
    if (trimmed.starts_with(word)) {
      TM_ASSIGN_OR_RETURN(std::uint32_t parameter, partition::transform_parameter(trimmed.substr(word.size()), word));
      return PartitionTransform{kind, parameter};
    }
  }
  return transform_error(
      "expected an Iceberg transform (identity, bucket[n], truncate[w], year, month, day, hour, void, unknown), got " +
      quoted_form(trimmed));
}

// Limits the parameter of bucket and truncate; other kinds pass whatever their parameter holds.
// Truncate widths have no upper limit here beyond the type of the field.
Status PartitionTransform::check_parameter() const {
  if (kind == TransformKind::Bucket) {
    if (parameter == 0) return spec_error("expected a positive bucket count, got bucket[0]");
    if (parameter > kMaxBucketCount) {
      return spec_error("expected a bucket count of at most " + std::to_string(kMaxBucketCount) + ", got bucket[" +
                           std::to_string(parameter) + "]");
    }
  }
  if (kind == TransformKind::Truncate && parameter == 0) return spec_error("expected a positive truncate width, got truncate[0]");
  return ok_status();
}

Result<DataType> PartitionTransform::result_type(const DataType& source) const {
  TM_TRY(check_parameter());
  // Unknown and Void are answered before the source type is mapped, so they also work for a source
  // that source_type would refuse.
  if (kind == TransformKind::Unknown) return DataType(DataTypeTag::Utf8String);
  if (kind == TransformKind::Void) return source;
  TM_ASSIGN_OR_RETURN(IcebergPrimitive type, partition::source_type(source));
  // Used only to decide whether the transform accepts this source. The type it returns is dropped,
  // and the switch below picks the matching DataType.
  auto accepted = official().result_type(type);
  if (!accepted.ok()) return accepted.error().into_error();
  switch (kind) {
    case TransformKind::Identity:
    case TransformKind::Truncate: return source;
    case TransformKind::Day: return DataType(DataTypeTag::Date32);
    // Covers bucket, year, month and hour, which yield 32-bit integers; the kinds returned earlier
    // never get here.
    default: return DataType(DataTypeTag::Int32);
  }
}

// Translates to the model that result_type() consults. Just bucket and truncate hand over their
// parameter, and a kind outside the enumeration ends up as Unknown, like Unknown itself.
official::Transform PartitionTransform::official() const {
  using Model = official::Transform;
  switch (kind) {
    case TransformKind::Bucket: return Model::bucket(parameter);
    case TransformKind::Truncate: return Model::truncate(parameter);
    case TransformKind::Identity: return Model::of(Model::Kind::Identity);
    case TransformKind::Year: return Model::of(Model::Kind::Year);
    case TransformKind::Month: return Model::of(Model::Kind::Month);
    case TransformKind::Day: return Model::of(Model::Kind::Day);
    case TransformKind::Hour: return Model::of(Model::Kind::Hour);
    case TransformKind::Void: return Model::of(Model::Kind::Void);
    case TransformKind::Unknown: break;
  }
  return Model::of(Model::Kind::Unknown);
}

// Reads the name first so that the errors after it can say which field is at fault. With version1
// set, a missing field-id is filled from default_field_id; without it, the same gap is an error.
Result<PartitionField> PartitionField::from_json(const Scalar& value, bool version1, std::int32_t default_field_id) {
  const Scalar* name_value = value.lookup("name");
  const std::optional<std::string_view> name =
      name_value != nullptr && Scalar::is_text_kind(name_value->kind()) ? name_value->as_text() : std::nullopt;
  if (!name) return spec_error("expected a partition field \"name\"");
  PartitionField field;
  field.name = std::string(*name);
  TM_ASSIGN_OR_RETURN(field.source_id, partition::field_int(value, "source-id", field.name));
  // Tests for presence, not validity: a field-id that is there but malformed is an error even in a
  // v1 list and is not replaced by the default.
  if (value.lookup("field-id") != nullptr) {
    TM_ASSIGN_OR_RETURN(field.field_id, partition::field_int(value, "field-id", field.name));
  } else if (version1) {
    field.field_id = default_field_id;
  } else {
    return spec_error("expected a 32-bit integer \"field-id\" on partition field " + quoted_form(field.name));
  }
  const Scalar* transform = value.lookup("transform");
  if (transform == nullptr || !Scalar::is_text_kind(transform->kind())) {
    return spec_error("expected a partition field \"transform\" on " + quoted_form(field.name));
  }
  TM_ASSIGN_OR_RETURN(field.transform, PartitionTransform::parse(*transform->as_text()));
  return field;
}

Result<Scalar> PartitionField::to_json() const {
  // A map keeps its members in the order written; a record would sort them.
  ScalarPairs members;
  members.reserve(4);
  members.emplace_back(Scalar::utf8("name"), Scalar::utf8(name));
  members.emplace_back(Scalar::utf8("transform"), Scalar::utf8(partition::transform_text(transform)));
  members.emplace_back(Scalar::utf8("source-id"), Scalar::i64(source_id));
  members.emplace_back(Scalar::utf8("field-id"), Scalar::i64(field_id));
  return Scalar::map_from_pairs(std::move(members));
}

// Accepts two shapes. A bare array is read as a v1 field list with spec id 0, and anything else
// must offer "spec-id" and a "fields" array.
Result<PartitionSpec> PartitionSpec::from_json(const Scalar& value) {
  std::vector<PartitionField> fields;
  std::int32_t spec_id = 0;
  if (const ScalarList* items = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr) {
    fields.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i > static_cast<std::size_t>(INT32_MAX)) {
        return spec_error("expected fewer than 2147482648 fields in a v1 partition spec");
      }
      // Runs before the addition below, because signed overflow is undefined in C++. Index
      // 2147482647 still gives id 2147483647, the last one that fits.
      if (i > static_cast<std::size_t>(INT32_MAX - kFirstSpecFieldId)) {
        return spec_error("expected a v1 partition field id within signed 32-bit range");
      }
      TM_ASSIGN_OR_RETURN(PartitionField field,
                          PartitionField::from_json((*items)[i], true, kFirstSpecFieldId + static_cast<std::int32_t>(i)));
      fields.push_back(std::move(field));
    }
  } else {
    const std::optional<std::int32_t> id = spec_int32_of(value.lookup("spec-id"));
    if (!id) return spec_error("expected a 32-bit integer partition spec \"spec-id\"");
    spec_id = *id;
    const Scalar* members = value.lookup("fields");
    const ScalarList* list = members != nullptr && Scalar::is_sequence_kind(members->kind()) ? members->items() : nullptr;
    if (list == nullptr) return spec_error("expected a \"fields\" array in partition spec " + std::to_string(spec_id));
    fields.reserve(list->size());
    for (const Scalar& item : *list) {
      // The default id of 0 is never used here, since version1 is false and a missing field-id is
      // then refused.
      TM_ASSIGN_OR_RETURN(PartitionField field, PartitionField::from_json(item, false, 0));
      fields.push_back(std::move(field));
    }
  }
  PartitionSpec spec(spec_id, std::move(fields));
  // Runs on the finished spec because unique ids and names can only be judged over the whole list.
  TM_TRY(spec.validate());
  return spec;
}

// Returns the first broken rule in field order. Source ids may repeat, so one column can feed
// several fields, for example by day and by bucket; field ids and names may not.
Status PartitionSpec::validate() const {
  if (spec_id_ < 0) return spec_error("expected a non-negative partition spec id, got " + std::to_string(spec_id_));
  std::set<std::int32_t> ids;
  // Holds views into the names of fields_, which stay valid because this const method leaves the
  // list unchanged.
  std::set<std::string_view> names;
  for (const PartitionField& field : fields_) {
    if (field.source_id < 1) {
      return spec_error("expected a positive source-id on partition field " + quoted_form_cut(field.name, 64) +
                           ", got " + std::to_string(field.source_id));
    }
    if (field.field_id < kFirstSpecFieldId) {
      return spec_error("expected a partition field-id of at least " + std::to_string(kFirstSpecFieldId) + ", got " +
                           std::to_string(field.field_id));
    }
    if (field.name.empty()) return spec_error("expected a non-empty partition field name");
    // insert() reports false in second when the id is already in the set, so one call both tests
    // and records it.
    if (!ids.insert(field.field_id).second) {
      return spec_error("expected unique partition field ids in spec " + std::to_string(spec_id_) + ", got " +
                           std::to_string(field.field_id) + " more than once");
    }
    if (!names.insert(field.name).second) {
      return spec_error("expected unique partition field names in spec " + std::to_string(spec_id_) + ", got " +
                           quoted_form_cut(field.name, 64) + " more than once");
    }
  }
  return ok_status();
}

// Gives the bare field array, the shape that from_json reads as a v1 list. The field ids are
// written out, so they survive such a round trip, while the spec id is not included and reads back
// as 0.
Result<Scalar> PartitionSpec::fields_json() const {
  TM_TRY(validate());
  ScalarList items;
  items.reserve(fields_.size());
  for (const PartitionField& field : fields_) {
    TM_ASSIGN_OR_RETURN(Scalar object, field.to_json());
    items.push_back(std::move(object));
  }
  return Scalar::serie(std::move(items));
}

// Needs no check of its own: fields_json() validates the whole spec, including the id, before
// anything is built.
Result<Scalar> PartitionSpec::to_json() const {
  TM_ASSIGN_OR_RETURN(Scalar fields, fields_json());
  ScalarPairs members;
  members.emplace_back(Scalar::utf8("spec-id"), Scalar::i64(spec_id_));
  members.emplace_back(Scalar::utf8("fields"), std::move(fields));
  return Scalar::map_from_pairs(std::move(members));
}

// The order and width of these writes define the hash, so changing either one changes the stable
// hash of existing fields.
void PartitionField::hash(HashSink& sink) const {
  sink.write_i32(source_id);
  sink.write_i32(field_id);
  sink.write_text(name);
  // The numeric value of the kind goes into the hash, so renumbering the enumeration would change
  // the results as well.
  sink.write_choice(static_cast<std::uint64_t>(transform.kind));
  if (transform.kind == TransformKind::Bucket || transform.kind == TransformKind::Truncate) {
    sink.write_u32(transform.parameter);
  }
}

// The namespace is spelled out because the bare name would find this member function instead of
// the free one.
std::uint64_t PartitionField::stable_hash() const { return tessmar::stable_hash(*this); }

// Compares source id, field id, name and transform kind in turn and stops at the first difference.
// The parameter counts just for bucket and truncate, matching hash(), so fields that compare equal
// also hash alike.
std::strong_ordering PartitionField::compare(const PartitionField& a, const PartitionField& b) {
  if (auto c = a.source_id <=> b.source_id; c != 0) return c;
  if (auto c = a.field_id <=> b.field_id; c != 0) return c;
  if (auto c = std::string_view(a.name) <=> std::string_view(b.name); c != 0) return c;
  if (auto c = a.transform.kind <=> b.transform.kind; c != 0) return c;
  const bool parameterised = a.transform.kind == TransformKind::Bucket || a.transform.kind == TransformKind::Truncate;
  return parameterised ? a.transform.parameter <=> b.transform.parameter : std::strong_ordering::equal;
}

// Builds a spec from column names, numbering the fields by their place in columns: the first gets
// id 1000, the second 1001. The names are matched exactly against the direct children of the
// schema, so a nested field is not found.
Result<PartitionSpec> PartitionSpec::identity(const Field& schema, const std::vector<std::string>& columns,
                                              std::int32_t spec_id) {
  std::vector<PartitionField> fields;
  fields.reserve(columns.size());
  const std::span<const Field> children = schema.dtype().children();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::string& name = columns[k];
    const Field* column = nullptr;
    for (const Field& child : children) {
      if (child.name() == name) {
        column = &child;
        break;
      }
    }
    if (column == nullptr) return spec_error("expected a schema column to partition on, got " + name);
    // Can fail in two ways: the stored id cannot be read, which is passed on as it is, or there is
    // none, which gets the hint below.
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> source_id, column->parquet_field_id());
    if (!source_id) {
      return spec_error("expected a PARQUET:field_id on the partition source " + name +
                        "; call assign_field_ids first");
    }
    if (k > static_cast<std::size_t>(INT32_MAX - kFirstSpecFieldId)) {
      return spec_error("expected a partition field id within signed 32-bit range");
    }
    // The transform is not assigned here, so the result depends on the default that PartitionField
    // gives it.
    PartitionField field;
    field.name = name;
    field.source_id = *source_id;
    field.field_id = kFirstSpecFieldId + static_cast<std::int32_t>(k);
    fields.push_back(std::move(field));
  }
  // Returned without a call to validate(), so a column listed twice or a negative spec_id is
  // reported once the spec is written through fields_json().
  return PartitionSpec(spec_id, std::move(fields));
}

void PartitionSpec::hash(HashSink& sink) const {
  sink.write_i32(spec_id_);
  sink.write_list(fields_, [&](const PartitionField& field) { field.hash(sink); });
}

std::uint64_t PartitionSpec::stable_hash() const { return tessmar::stable_hash(*this); }

// Orders by spec id, then field by field in list order. If one list is a prefix of the other, the
// shorter spec comes first.
std::strong_ordering PartitionSpec::compare(const PartitionSpec& a, const PartitionSpec& b) {
  if (auto c = a.spec_id_ <=> b.spec_id_; c != 0) return c;
  const std::size_t common = std::min(a.fields_.size(), b.fields_.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = PartitionField::compare(a.fields_[i], b.fields_[i]); c != 0) return c;
  }
  return a.fields_.size() <=> b.fields_.size();
}

}  // namespace tessmar::iceberg
