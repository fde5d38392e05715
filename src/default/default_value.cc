#include "default/default_value.h"

#include <string>
#include <utility>

#include "datatype/datatype.h"
#include "default/canonicalize.h"
#include "default/schema_limits.h"
#include "field/field.h"
#include "value/canonical.h"

namespace tessmar::defaults {
namespace {

using value::canonical::PathSegment;

std::string rendered(const std::vector<PathSegment>& path) {
  std::string out = "$";
  value::canonical::write_value_path(path, out);
  return out;
}

Error plan_error(const std::vector<PathSegment>& path, std::string_view message) {
  return err::InvalidDataType{"DefaultValue", rendered(path) + ": " + std::string(message)};
}

struct Size {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The nodes and bytes a default of the type holds, counted before any of it
// is made; the walk follows the type, whose depth the schema limits bound.
Size plan_size(const DataType& dtype, bool nullable) {
  if (nullable) return {1, 0};
  const DataTypeTag tag = dtype.tag();
  if (has_width(tag)) return {1, dtype.width()};
  if (tag == DataTypeTag::FixedSizeSerie) {
    const Field& item = dtype.item();
    const Size each = plan_size(item.dtype(), item.nullable());
    const auto n = static_cast<std::uint64_t>(dtype.length() < 0 ? 0 : dtype.length());
    return {saturating_add(1, saturating_mul(each.nodes, n)), saturating_mul(each.bytes, n)};
  }
  if (tag == DataTypeTag::Struct) {
    Size out{1, 0};
    for (const Field& child : dtype.children()) {
      const Size each = plan_size(child.dtype(), child.nullable());
      out.nodes = saturating_add(out.nodes, each.nodes);
      out.bytes = saturating_add(out.bytes, each.bytes);
    }
    return out;
  }
  if (tag == DataTypeTag::Dictionary) return plan_size(dtype.dictionary().value, false);
  if (tag == DataTypeTag::RunEndEncoded) {
    const Field& values = dtype.run_end().values;
    return plan_size(values.dtype(), values.nullable());
  }
  return {1, 0};
}

Status check_size(const Size& size, const std::vector<PathSegment>& path) {
  if (size.nodes > kDefaultPlanNodeLimit) {
    return plan_error(path, "default exceeds the " + std::to_string(kDefaultPlanNodeLimit) + " node safety limit");
  }
  if (size.bytes > kDefaultPlanByteLimit) {
    return plan_error(path, "default exceeds the " + std::to_string(kDefaultPlanByteLimit) + " byte safety limit");
  }
  return ok_status();
}

Result<Scalar> field_value(const Field& field, std::vector<PathSegment>& path);

// The loose value the canonical form restates as the type's default.
Result<Scalar> raw_default(const DataType& dtype, std::vector<PathSegment>& path) {
  const DataTypeTag tag = dtype.tag();
  switch (dtype.kind()) {
    case DataTypeKind::Null:
      return plan_error(path, "non-nullable field has only a logical-null default");
    case DataTypeKind::Boolean: return Scalar::boolean(false);
    case DataTypeKind::Integer:
    case DataTypeKind::Decimal: return Scalar::i64(0);
    case DataTypeKind::Floating: return Scalar::f64(0.0);
    case DataTypeKind::Text:
    case DataTypeKind::Code:
      return Scalar::utf8("");
    case DataTypeKind::Bytes:
      if (binary_layout_code(tag) == 4) return Scalar::bytes_of(ScalarKind::Binary, std::string(dtype.width(), '\0'));
      return Scalar::bytes_of(ScalarKind::Binary, "");
    default: break;
  }
  if (is_serie_tag(tag)) {
    ScalarList items;
    if (tag == DataTypeTag::FixedSizeSerie) {
      path.push_back(PathSegment::item());
      for (std::int32_t i = 0; i < dtype.length(); ++i) {
        TM_ASSIGN_OR_RETURN(Scalar item, field_value(dtype.item(), path));
        items.push_back(std::move(item));
      }
      path.pop_back();
    }
    return Scalar::sequence(ScalarKind::Serie, std::move(items));
  }
  switch (tag) {
    case DataTypeTag::Date32:
    case DataTypeTag::Date64:
    case DataTypeTag::Time32:
    case DataTypeTag::Time64:
    case DataTypeTag::DateTime64:
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64:
      return Scalar::i64(0);
    case DataTypeTag::Struct: {
      std::vector<std::pair<SmallString, Scalar>> members;
      for (const Field& child : dtype.children()) {
        path.push_back(PathSegment::name(child.small_name()));
        TM_ASSIGN_OR_RETURN(Scalar member, field_value(child, path));
        path.pop_back();
        members.emplace_back(child.small_name(), std::move(member));
      }
      return Scalar::struct_from_pairs(std::move(members));
    }
    case DataTypeTag::Map: return Scalar::map_from_pairs({});
    case DataTypeTag::SortedMap: return Scalar::sorted_map_from_pairs({});
    case DataTypeTag::Dictionary: {
      path.push_back(PathSegment::dictionary_value());
      TM_ASSIGN_OR_RETURN(Scalar value, raw_default(dtype.dictionary().value, path));
      path.pop_back();
      return value;
    }
    case DataTypeTag::RunEndEncoded: {
      path.push_back(PathSegment::run_end_values());
      TM_ASSIGN_OR_RETURN(Scalar value, field_value(dtype.run_end().values, path));
      path.pop_back();
      return value;
    }
    default:
      return plan_error(path, "the default of " + dtype.display() + " is not built yet");
  }
}

// Whether the layout of a type has a place for a logical null.
bool holds_null(const DataType& dtype) {
  if (dtype.tag() == DataTypeTag::RunEndEncoded) return dtype.run_end().values.nullable();
  if (dtype.tag() == DataTypeTag::Union) {
    for (const UnionMember& member : dtype.members()) {
      if (member.field.nullable()) return true;
    }
    return false;
  }
  return true;
}

Result<Scalar> field_value(const Field& field, std::vector<PathSegment>& path) {
  if (field.nullable()) {
    if (!holds_null(field.dtype())) return plan_error(path, "nullable physical layout cannot represent logical null");
    return Scalar();
  }
  return raw_default(field.dtype(), path);
}

Result<Scalar> made(const DataType& dtype, Result<Scalar> raw) {
  if (!raw.ok()) return raw;
  if (raw->is_null()) return raw;
  return canonicalize_value(dtype, std::move(*raw));
}

}  // namespace

Result<Scalar> default_value(const DataType& dtype) {
  TM_TRY(check_schema_limits(dtype, "DefaultValue"));
  TM_TRY(dtype.validate());
  std::vector<PathSegment> path;
  TM_TRY(check_size(plan_size(dtype, false), path));
  return made(dtype, raw_default(dtype, path));
}

Result<Scalar> default_value(const Field& field) {
  TM_TRY(check_schema_limits(field.dtype(), "DefaultValue"));
  TM_TRY(field.validate_datatype());
  std::vector<PathSegment> path{PathSegment::name(field.small_name())};
  TM_TRY(check_size(plan_size(field.dtype(), field.nullable()), path));
  return made(field.dtype(), field_value(field, path));
}

}  // namespace tessmar::defaults
