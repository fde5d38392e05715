// The data types of scalar values, and the item and record root fields of
// sequences of them.
#include <string>
#include <utility>

#include "decimal/decimal_value.h"
#include "default/canonicalize.h"
#include "media/inference.h"
#include "value/canonical.h"

namespace tessmar::media::inference {
namespace {

// Refusals raised through here name the path $, however deep in the value the cause lies.
Error record_error(std::string reason) { return Error(err::InvalidRecord{"$", std::move(reason)}); }

// A data type's text as messages show it: cut after 64 bytes, then an ellipsis.
std::string shown(const DataType& dtype) {
  std::string text = dtype.display();
  if (text.size() <= 64) return text;
  // Index 64 is the first byte to be dropped. If it is a UTF-8 continuation byte (10xxxxxx), the
  // cut moves back to that character's lead byte, so no character is split: one spanning bytes 63
  // to 65 goes whole and 63 bytes stay.
  std::size_t cut = 64;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "\u2026";
}

// One data type for many values: nulls skipped but making it nullable, the
// rest unified with upscale off.
struct Common {
  // Keeps its default when no value is non-null, which is how an empty serie gets an item of type
  // Null.
  DataType dtype;
  bool nullable = false;
};

// The getter lets one loop read list items as they are and either half of a map's pairs. Callers
// pass the depth of the values themselves, already one more than their container's.
template <class Values, class Get>
Result<Common> infer_common(const Values& values, Get&& get, std::uint32_t depth, std::string_view what) {
  Common common;
  bool seen = false;
  for (const auto& entry : values) {
    const Scalar& value = get(entry);
    // A null never reaches infer_datatype, so it cannot fail the depth check: a null item is
    // accepted one level below the deepest non-null one.
    if (value.is_null()) {
      common.nullable = true;
      continue;
    }
    TM_ASSIGN_OR_RETURN(DataType dtype, infer_datatype(value, depth));
    if (!seen) {
      common.dtype = std::move(dtype);
      seen = true;
      continue;
    }
    // The type so far is folded with each new one in turn, so a later value is compared with the
    // union of those before it, not with the first value alone.
    auto unified = DataType::unify(common.dtype, dtype, UnifyOptions{false, true});
    if (!unified.ok()) {
      return record_error("every " + std::string(what) + " must name one datatype, got " + shown(common.dtype) +
                          " and " + shown(dtype));
    }
    common.dtype = std::move(*unified);
  }
  // Matters for empty input only, since a run of nulls has set the flag already.
  if (!seen) common.nullable = true;
  return common;
}

// Counts digits without the sign: "-1234567890" gives 10 and "0" gives 1. The result is never 0,
// as even an empty text counts as one digit.
std::uint32_t digit_count(std::string_view digits) {
  while (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  return static_cast<std::uint32_t>(digits.empty() ? 1 : digits.size());
}

// The width comes from the value's own kind and is not narrowed to fit its digits, so a 64-bit
// decimal of one digit stays decimal64.
Result<DataType> decimal_of_width(std::uint16_t width, std::uint8_t precision, std::int8_t scale) {
  switch (width) {
    case 32: return DataType::decimal32(precision, scale);
    case 64: return DataType::decimal64(precision, scale);
    case 128: return DataType::decimal128(precision, scale);
    default: return DataType::decimal256(precision, scale);
  }
}

Result<DataType> sized(DataTypeTag tag, std::uint32_t width, StaticText family) {
  // A sized value may itself report width 0, so this can be reached from ordinary input; family
  // only picks the name in the message.
  if (width < 1) return Error(err::InvalidDataType{family, "expected a width of at least one byte, got 0"});
  return DataType::with_width(tag, width);
}

Result<DataType> duration_of(DataTypeTag tag, TimeUnit unit) {
  if (!is_fixed_unit(unit)) {
    return Error(err::InvalidDataType{tag == DataTypeTag::Duration32 ? StaticText("Duration32") : StaticText("Duration64"),
                                      "unit must be day, second, millisecond, microsecond, or nanosecond"});
  }
  return DataType::with_unit(tag, unit);
}

// The value supplies the layout through its kind, the rows supply the item type. A sequence kind
// without a case of its own becomes a plain Serie.
Result<DataType> sequence(const Scalar& value, const ScalarList& rows, std::uint32_t depth) {
  TM_ASSIGN_OR_RETURN(Common common,
                      infer_common(rows, [](const Scalar& row) -> const Scalar& { return row; }, depth + 1, "sequence item"));
  Field item(SmallString("item"), std::move(common.dtype), common.nullable);
  switch (value.kind()) {
    case ScalarKind::SerieView: return DataType::new_serie_view(std::move(item));
    case ScalarKind::LargeSerie: return DataType::new_large_serie(std::move(item));
    case ScalarKind::LargeSerieView: return DataType::new_large_serie_view(std::move(item));
    case ScalarKind::FixedSizeSerie:
      // The width is cast to a signed 32-bit integer below. 2147483647 items still fit; one more
      // would not survive the cast, so it is refused first.
      if (rows.size() > 2147483647u) {
        return Error(err::InvalidDataType{"FixedSizeSerie",
                                          std::to_string(rows.size()) + " items are past a fixed size serie's i32 width"});
      }
      return DataType::new_fixed_size_serie(std::move(item), static_cast<std::int32_t>(rows.size()));
    default: return DataType::new_serie(std::move(item));
  }
}

// Keys and values are unified apart, in two passes over the pairs, keys first: when both halves
// are mixed, the error speaks of the mapping key.
Result<DataType> mapping(const ScalarPairs& pairs, std::uint32_t depth) {
  TM_ASSIGN_OR_RETURN(Common keys, infer_common(pairs, [](const auto& e) -> const Scalar& { return e.first; },
                                                depth + 1, "mapping key"));
  TM_ASSIGN_OR_RETURN(Common values, infer_common(pairs, [](const auto& e) -> const Scalar& { return e.second; },
                                                  depth + 1, "mapping value"));
  return DataType::map_of(std::move(keys.dtype), std::move(values.dtype), false);
}

// Fields are inferred one by one and never unified with each other. A null field goes through
// infer_datatype too, so unlike a null list item it does count against the depth limit.
Result<DataType> record(const ScalarFields& fields, std::uint32_t depth) {
  std::vector<Field> children;
  children.reserve(fields.size());
  for (const auto& [name, v] : fields) {
    TM_ASSIGN_OR_RETURN(DataType dtype, infer_datatype(v, depth + 1));
    children.emplace_back(name, std::move(dtype), v.is_null());
  }
  return DataType::new_struct(std::move(children));
}

// The single child field of an inferred sequence type.
Result<Field> item_of(const DataType& dtype, std::string_view message) {
  // The tag is checked before item() is called, so a type outside the five serie layouts ends in
  // the caller's message.
  switch (dtype.tag()) {
    case DataTypeTag::Serie: case DataTypeTag::SerieView: case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::LargeSerie: case DataTypeTag::LargeSerieView:
      return dtype.item();
    default: return record_error(std::string(message));
  }
}

}  // namespace

Result<DataType> decimal_for_digits(std::uint32_t digits) {
  // Capped before use so that the cast to 8 bits cannot wrap: 256 would otherwise become 0.
  const auto precision = static_cast<std::uint8_t>(std::min<std::uint32_t>(digits, 255));
  if (digits <= 9) return DataType::decimal32(precision, 0);
  if (digits <= 18) return DataType::decimal64(precision, 0);
  if (digits <= 38) return DataType::decimal128(precision, 0);
  return DataType::decimal256(precision, 0);
}

// Precision must cover the digits and also a positive scale: coefficient 1 at scale 3 is 0.001,
// one digit but precision 3. A negative scale adds nothing, so 5 at scale -2 has precision 1.
Result<DataType> decimal_for_value(const Int256& coefficient, std::int8_t scale, std::uint16_t width) {
  const std::uint32_t digits = digit_count(coefficient.to_text());
  const std::uint32_t precision = std::max<std::uint32_t>(digits, scale > 0 ? static_cast<std::uint32_t>(scale) : 0);
  // Tested on the 32-bit count, before the cast to 8 bits, and against the same bound for every
  // width.
  if (precision >= 77) {
    return record_error("a decimal of " + std::to_string(precision) +
                        " digits exceeds Arrow's maximum precision of 76");
  }
  return decimal_of_width(width, static_cast<std::uint8_t>(std::max<std::uint32_t>(precision, 1)), scale);
}

// Recurses through sequence, mapping and record, each passing depth + 1 for what it holds; the
// depth is thus the number of containers around the value.
Result<DataType> infer_datatype(const Scalar& value, std::uint32_t depth) {
  // Comes before any other work, so it bounds the recursion. With a limit of 64, a leaf inside 63
  // series is accepted and one inside 64 is refused.
  if (depth >= kInferenceDepthLimit) {
    return record_error("value nesting exceeds the hard limit of " + std::to_string(kInferenceDepthLimit));
  }
  const ScalarKind kind = value.kind();
  switch (kind) {
    case ScalarKind::Null: return DataType(DataTypeTag::Null);
    // 128-bit integers become decimals of scale 0, sized by the digits of this very value: 0 gives
    // decimal32 and -1234567890, with ten digits, gives decimal64.
    case ScalarKind::I128: {
      const auto v = *value.as_signed();
      return decimal_for_digits(digit_count(Int256::from_i128(v).to_text()));
    }
    case ScalarKind::U128: return decimal_for_digits(digit_count(Int256::from_u128(*value.as_unsigned()).to_text()));
    case ScalarKind::D32: {
      const auto d = *value.as_d32();
      return decimal_for_value(Int256::from_i128(d.coefficient), d.scale, 32);
    }
    case ScalarKind::D64: {
      const auto d = *value.as_d64();
      return decimal_for_value(Int256::from_i128(d.coefficient), d.scale, 64);
    }
    case ScalarKind::D128: {
      const auto d = *value.as_d128();
      return decimal_for_value(Int256::from_i128(d.coefficient), d.scale, 128);
    }
    case ScalarKind::D256: {
      const auto d = *value.as_d256();
      return decimal_for_value(d.coefficient, d.scale, 256);
    }
    case ScalarKind::Time32: return DataType::time32(value.as_temporal()->second);
    case ScalarKind::Time64: return DataType::time64(value.as_temporal()->second);
    case ScalarKind::DateTime64: return DataType::datetime64(value.as_temporal()->second, *value.as_timezone());
    case ScalarKind::Duration32: return duration_of(DataTypeTag::Duration32, value.as_temporal()->second);
    case ScalarKind::Duration64: return duration_of(DataTypeTag::Duration64, value.as_temporal()->second);
    case ScalarKind::Interval: return DataType::interval_of(value.as_interval()->layout);
    case ScalarKind::Geometry: return DataType::geometry();
    case ScalarKind::Geography: return DataType::geography();
    case ScalarKind::Map: case ScalarKind::SortedMap: return mapping(*value.entries(), depth);
    case ScalarKind::Struct: return record(*value.fields(), depth);
    default: break;
  }
  // Sequences are recognised by having items rather than by kind, and leave here; what follows
  // deals with leaves, whose type comes from their own tag.
  if (const ScalarList* rows = value.items()) return sequence(value, *rows, depth);
  const auto tag = value.datatype_id().tag();
  if (!tag) return record_error("no data type holds a " + std::string(value.type_name()) + " value");
  // These tags say nothing about size, so the width has to be read from the value.
  if (has_width(*tag)) {
    return sized(*tag, value.width(), is_string_tag(*tag) ? StaticText("string") : StaticText("bytes"));
  }
  return DataType(*tag);
}

Result<std::pair<DataType, Scalar>> infer_typed_value(Scalar value) {
  TM_ASSIGN_OR_RETURN(DataType dtype, infer_datatype(value, 0));
  // The value is moved only now, after inference has read it; the two steps cannot be swapped, as
  // the canonical form depends on the inferred type.
  TM_ASSIGN_OR_RETURN(Scalar canonical, defaults::canonicalize_value(dtype, std::move(value)));
  return std::pair{std::move(dtype), std::move(canonical)};
}

Result<Field> infer_item_field(const Scalar& value) {
  const ScalarList* rows = value.items();
  if (rows == nullptr) {
    return record_error("expected an outer Sequence to infer an array item Field, got " + std::string(value.type_name()));
  }
  // Inference itself would accept an empty sequence and answer with a nullable Null item, so the
  // refusal has to come first.
  if (rows->empty()) return record_error("cannot infer an array item Field from an empty Sequence; pass a Field");
  // The whole sequence is inferred, not its first item, so that later items can widen the type or
  // make the field nullable.
  TM_ASSIGN_OR_RETURN(DataType dtype, infer_datatype(value, 0));
  TM_ASSIGN_OR_RETURN(Field item, item_of(dtype, "an outer Sequence did not infer one Serie item Field"));
  return std::move(item).with_name(SmallString("item"));
}

Result<Field> infer_struct_field(const Scalar& rows) {
  const ScalarList* items = rows.items();
  if (items == nullptr) {
    return record_error("expected a non-empty Sequence of named Record rows to infer a Struct Field, got " +
                        std::string(rows.type_name()));
  }
  if (items->empty()) return record_error("cannot infer a Struct Field from empty rows; pass a Struct Field");
  // A null row is refused here as well, its kind being Null and not Struct. That is what lets the
  // root be marked non-nullable further down.
  for (const Scalar& row : *items) {
    if (row.kind() != ScalarKind::Struct) {
      return record_error("positional Sequence rows cannot infer field names; pass a Struct Field");
    }
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, infer_datatype(rows, 0));
  TM_ASSIGN_OR_RETURN(Field item, item_of(dtype, "named Record rows did not infer one Serie item Field"));
  Field root = std::move(item).with_name(SmallString("row")).with_nullable(false);
  // Both checks look at the finished root, after its name and nullability were replaced.
  TM_TRY(root.validate_datatype());
  TM_TRY(value::canonical::require_non_null_struct_root(root));
  return root;
}

}  // namespace tessmar::media::inference
