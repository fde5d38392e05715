#include "iceberg/types.h"

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "text/text_sink.h"

namespace tessmar::iceberg::types {
namespace {

using Kind = IcebergPrimitiveType::Kind;

Error inexpressible(const DataType& dtype) {
  return Error(err::InvalidDataType{
      "iceberg",
      "expected a datatype Iceberg can express (boolean, int, long, float, double, decimal, date, time, timestamp, "
      "timestamptz, timestamp_ns, timestamptz_ns, string, uuid, fixed, binary, unknown, variant), got " +
          dtype.display() + "; into_scheme_compat(&Scheme::ICEBERG) widens the ones that widen losslessly"});
}

bool is_string_like(DataTypeTag tag) {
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
    case DataTypeTag::Unit:
    case DataTypeTag::Url:
    case DataTypeTag::Urn: return true;
    default: return tag >= DataTypeTag::Utf8String && tag <= DataTypeTag::SizedAsciiString;
  }
}

}  // namespace

Result<IcebergPrimitiveType> iceberg_type_of(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  switch (tag) {
    case DataTypeTag::Null: return IcebergPrimitiveType::of(Kind::Unknown);
    case DataTypeTag::Boolean: return IcebergPrimitiveType::of(Kind::Boolean);
    case DataTypeTag::Int32: return IcebergPrimitiveType::of(Kind::Int);
    case DataTypeTag::Int64: return IcebergPrimitiveType::of(Kind::Long);
    case DataTypeTag::Float32: return IcebergPrimitiveType::of(Kind::Float);
    case DataTypeTag::Float64: return IcebergPrimitiveType::of(Kind::Double);
    case DataTypeTag::Date32: return IcebergPrimitiveType::of(Kind::Date);
    case DataTypeTag::Decimal32:
    case DataTypeTag::Decimal64:
    case DataTypeTag::Decimal128:
      if (dtype.scale() < 0) {
        return Error(err::InvalidDataType{
            "iceberg", "expected a decimal scale of 0 or more (Iceberg spells no negative scale), got decimal(" +
                           std::to_string(dtype.precision()) + ", " + std::to_string(dtype.scale()) + ")"});
      }
      return IcebergPrimitiveType::decimal(dtype.precision(), dtype.scale());
    case DataTypeTag::Time64:
      if (dtype.unit() == TimeUnit::Microsecond) return IcebergPrimitiveType::of(Kind::Time);
      break;
    case DataTypeTag::DateTime64: {
      const bool naive = dtype.timezone().is_naive();
      if (dtype.unit() == TimeUnit::Microsecond) return IcebergPrimitiveType::of(naive ? Kind::Timestamp : Kind::Timestamptz);
      if (dtype.unit() == TimeUnit::Nanosecond) {
        return IcebergPrimitiveType::of(naive ? Kind::TimestampNs : Kind::TimestamptzNs);
      }
      break;
    }
    case DataTypeTag::Variant: return IcebergPrimitiveType::of(Kind::Variant);
    case DataTypeTag::Uuid: return IcebergPrimitiveType::of(Kind::Uuid);
    case DataTypeTag::FixedBinary: return IcebergPrimitiveType::fixed(dtype.width());
    case DataTypeTag::Binary:
    case DataTypeTag::LargeBinary:
    case DataTypeTag::BinaryView:
    case DataTypeTag::LargeBinaryView:
    case DataTypeTag::SizedBinary: return IcebergPrimitiveType::of(Kind::Binary);
    default:
      if (is_string_like(tag)) return IcebergPrimitiveType::of(Kind::String);
      break;
  }
  return inexpressible(dtype);
}

Result<DataType> datatype_of(const IcebergPrimitiveType& type) {
  switch (type.kind) {
    case Kind::Boolean: return DataType(DataTypeTag::Boolean);
    case Kind::Int: return DataType(DataTypeTag::Int32);
    case Kind::Long: return DataType(DataTypeTag::Int64);
    case Kind::Float: return DataType(DataTypeTag::Float32);
    case Kind::Double: return DataType(DataTypeTag::Float64);
    case Kind::Decimal: return DataType::decimal(type.precision, type.scale);
    case Kind::Date: return DataType(DataTypeTag::Date32);
    case Kind::Time: return DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond);
    case Kind::Timestamp: return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone());
    case Kind::Timestamptz: return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc());
    case Kind::TimestampNs: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone());
    case Kind::TimestamptzNs: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
    case Kind::Unknown: return DataType(DataTypeTag::Null);
    case Kind::Variant: return DataType(DataTypeTag::Variant);
    case Kind::String: return DataType(DataTypeTag::Utf8String);
    case Kind::Uuid: return DataType(DataTypeTag::Uuid);
    case Kind::Fixed:
      if (type.length == 0) return Error(err::InvalidDataType{"bytes", "expected a width of at least one byte, got 0"});
      return DataType::with_width(DataTypeTag::FixedBinary, type.length);
    case Kind::Binary: return DataType(DataTypeTag::Binary);
  }
  return DataType(DataTypeTag::Binary);
}

std::string primitive_type_text(const IcebergPrimitiveType& type) {
  std::string out;
  StringTextSink sink(out);
  (void)type.display(sink);
  return out;
}

}  // namespace tessmar::iceberg::types
