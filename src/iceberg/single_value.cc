#include "iceberg/single_value.h"

#include <cmath>
#include <limits>

#include "bytes/scalar_bytes.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "default/canonicalize.h"
#include "scalar/scalar.h"
#include "uuid/uuid.h"

namespace tessmar::iceberg::types {
namespace {

using Kind = IcebergPrimitiveType::Kind;
using official::Literal;

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

bool is_code_tag(DataTypeTag tag) {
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
    default: return false;
  }
}

bool is_text_tag(DataTypeTag tag) {
  return tag >= DataTypeTag::Utf8String && tag <= DataTypeTag::SizedAsciiString;
}

// The Iceberg type whose single values stand for values of `dtype`; none for
// the data types without single values.
std::optional<IcebergPrimitiveType> single_value_type(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  switch (tag) {
    case DataTypeTag::Boolean: return IcebergPrimitiveType::of(Kind::Boolean);
    case DataTypeTag::Int32: return IcebergPrimitiveType::of(Kind::Int);
    case DataTypeTag::Int64: return IcebergPrimitiveType::of(Kind::Long);
    case DataTypeTag::Float32: return IcebergPrimitiveType::of(Kind::Float);
    case DataTypeTag::Float64: return IcebergPrimitiveType::of(Kind::Double);
    case DataTypeTag::Date32: return IcebergPrimitiveType::of(Kind::Date);
    case DataTypeTag::Time64:
      if (dtype.unit() != TimeUnit::Microsecond) return std::nullopt;
      return IcebergPrimitiveType::of(Kind::Time);
    case DataTypeTag::DateTime64: {
      const bool naive = dtype.timezone().is_naive();
      if (dtype.unit() == TimeUnit::Microsecond) return IcebergPrimitiveType::of(naive ? Kind::Timestamp : Kind::Timestamptz);
      if (dtype.unit() == TimeUnit::Nanosecond) {
        return IcebergPrimitiveType::of(naive ? Kind::TimestampNs : Kind::TimestamptzNs);
      }
      return std::nullopt;
    }
    case DataTypeTag::Uuid: return IcebergPrimitiveType::of(Kind::Uuid);
    case DataTypeTag::FixedBinary: return IcebergPrimitiveType::fixed(dtype.width());
    default:
      if (is_text_tag(tag) || is_code_tag(tag)) return IcebergPrimitiveType::of(Kind::String);
      if (is_binary_tag(tag)) return IcebergPrimitiveType::of(Kind::Binary);
      return std::nullopt;
  }
}

std::optional<Literal> made(IcebergPrimitiveType type, Literal::Value value) {
  auto literal = Literal::of(type, std::move(value));
  if (!literal.ok()) return std::nullopt;
  return std::move(*literal);
}

std::optional<std::int32_t> narrow32(std::optional<std::int64_t> v) {
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

std::optional<double> float_of(const Scalar& value) {
  const ScalarKind kind = value.kind();
  if (kind != ScalarKind::F16 && kind != ScalarKind::F32 && kind != ScalarKind::F64) return std::nullopt;
  const std::optional<double> v = value.as_f64();
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

std::optional<unsigned __int128> uuid_of(const Scalar& value) {
  if (auto number = value.as_uuid()) return number;
  std::optional<std::string_view> payload = value.as_text();
  if (!payload) payload = value.byte_payload();
  if (!payload || !(Scalar::is_text_kind(value.kind()) || Scalar::is_bytes_kind(value.kind()))) return std::nullopt;
  auto parsed = Uuid::parse(*payload);
  if (!parsed.ok()) return std::nullopt;
  return parsed->value();
}

}  // namespace

std::optional<std::int64_t> scalar_as_i64(const Scalar& value) { return bytes::scalar_integer(value); }

Literal fixed_literal(std::string_view bytes) { return Literal::fixed(bytes); }

std::optional<Literal> literal_of(const Scalar& value, const DataType& dtype) {
  const std::optional<IcebergPrimitiveType> type = single_value_type(dtype);
  if (!type) return std::nullopt;
  switch (type->kind) {
    case Kind::Boolean: {
      if (value.kind() != ScalarKind::Boolean) return std::nullopt;
      return made(*type, *value.as_bool());
    }
    case Kind::Int:
    case Kind::Date: {
      const std::optional<std::int32_t> v = narrow32(bytes::scalar_integer(value));
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::Time: {
      const std::optional<std::int64_t> v = bytes::scalar_integer(value);
      if (!v || *v < 0 || *v >= kMicrosPerDay) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::Long:
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs: {
      const std::optional<std::int64_t> v = bytes::scalar_integer(value);
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::Float: {
      const std::optional<double> v = float_of(value);
      if (!v) return std::nullopt;
      const float narrowed = static_cast<float>(*v);
      return made(*type, narrowed);
    }
    case Kind::Double: {
      const std::optional<double> v = float_of(value);
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    case Kind::String: {
      if (!Scalar::is_text_kind(value.kind()) && !Scalar::is_code_kind(value.kind())) return std::nullopt;
      const std::optional<std::string_view> text = value.as_text();
      if (!text) return std::nullopt;
      return made(*type, SmallBytes(*text));
    }
    case Kind::Binary:
    case Kind::Fixed: {
      const std::optional<std::string_view> payload = value.byte_payload();
      if (!payload) return std::nullopt;
      return made(*type, SmallBytes(*payload));
    }
    case Kind::Uuid: {
      const std::optional<unsigned __int128> v = uuid_of(value);
      if (!v) return std::nullopt;
      return made(*type, *v);
    }
    default: return std::nullopt;
  }
}

std::optional<SmallBytes> value_to_bytes(const Scalar& value, const DataType& dtype) {
  const std::optional<Literal> literal = literal_of(value, dtype);
  if (!literal) return std::nullopt;
  return literal->to_bytes();
}

std::optional<Scalar> value_from_bytes(std::string_view bytes, const DataType& dtype) {
  const std::optional<IcebergPrimitiveType> type = single_value_type(dtype);
  if (!type) return std::nullopt;
  auto literal = Literal::from_bytes(*type, bytes);
  if (!literal.ok()) return std::nullopt;
  const Literal::Value& v = literal->value();
  Scalar scalar;
  switch (type->kind) {
    case Kind::Boolean: scalar = Scalar::boolean(std::get<bool>(v)); break;
    case Kind::Int: scalar = Scalar::i32(std::get<std::int32_t>(v)); break;
    case Kind::Long: scalar = Scalar::i64(std::get<std::int64_t>(v)); break;
    case Kind::Float:
      if (std::isnan(std::get<float>(v))) return std::nullopt;
      scalar = Scalar::f32(std::get<float>(v));
      break;
    case Kind::Double:
      if (std::isnan(std::get<double>(v))) return std::nullopt;
      scalar = Scalar::f64(std::get<double>(v));
      break;
    case Kind::Date: scalar = Scalar::temporal(ScalarKind::Date32, std::get<std::int32_t>(v), TimeUnit::Day); break;
    case Kind::Time:
      scalar = Scalar::temporal(ScalarKind::Time64, std::get<std::int64_t>(v), TimeUnit::Microsecond);
      break;
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs:
      scalar = Scalar::temporal(ScalarKind::DateTime64, std::get<std::int64_t>(v), dtype.unit(), dtype.timezone());
      break;
    case Kind::String: scalar = Scalar::utf8(std::get<SmallBytes>(v).as_slice()); break;
    case Kind::Binary:
    case Kind::Fixed: scalar = Scalar::bytes_of(ScalarKind::Binary, std::get<SmallBytes>(v).as_slice()); break;
    case Kind::Uuid: scalar = Scalar::utf8(literal->display()); break;
    default: return std::nullopt;
  }
  auto canonical = defaults::canonicalize_value(dtype, std::move(scalar));
  if (!canonical.ok()) return std::nullopt;
  return std::move(*canonical);
}

std::partial_ordering compare_encoded(std::string_view first, std::string_view second, const DataType& dtype) {
  const std::optional<Scalar> a = value_from_bytes(first, dtype);
  if (!a) return std::partial_ordering::unordered;
  const std::optional<Scalar> b = value_from_bytes(second, dtype);
  if (!b) return std::partial_ordering::unordered;
  return Scalar::compare(*a, *b);
}

}  // namespace tessmar::iceberg::types
