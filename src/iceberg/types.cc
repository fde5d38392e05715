/*
 * Converts between data types and Iceberg primitive types, with one switch for each direction. The
 * two are not exact inverses: text, code and binary types fold into a single primitive each, and
 * reading that primitive back gives one fixed representative, such as Utf8String for string. What
 * cannot be mapped comes back as an error inside the Result, carrying the text of the refused
 * type.
 */
#include "iceberg/types.h"

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "text/text_sink.h"

namespace tessmar::iceberg::types {
namespace {

using Kind = IcebergPrimitive::Kind;

// Shared refusal for whatever primitive_from_datatype has no answer for. The tests compare this
// text as a whole, so a new wording or a new supported type in the list has to be repeated there.
Error inexpressible(const DataType& dtype) {
  return Error(err::InvalidDataType{
      "iceberg",
      "expected a datatype Iceberg can express (boolean, int, long, float, double, decimal, date, time, timestamp, "
      "timestamptz, timestamp_ns, timestamptz_ns, string, uuid, fixed, binary, unknown, variant), got " +
          dtype.display() + "; into_scheme_compat(&Scheme::ICEBERG) widens the ones that widen losslessly"});
}

// Tells whether a tag is stored as an Iceberg string. Codes, units and urls are named one by one,
// while the text types are accepted as a range.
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
    // Depends on the order of the DataTypeTag enumerators: a tag added between these two becomes a
    // string without further change here. Cp1252String lies outside the range and is refused.
    default: return tag >= DataTypeTag::Utf8String && tag <= DataTypeTag::SizedAsciiString;
  }
}

}  // namespace

// Each case either returns a primitive or breaks to the refusal at the end. Nothing is widened on
// the way: Int16 is refused even though int could hold its values.
Result<IcebergPrimitive> primitive_from_datatype(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  switch (tag) {
    case DataTypeTag::Null: return IcebergPrimitive::of(Kind::Unknown);
    case DataTypeTag::Boolean: return IcebergPrimitive::of(Kind::Boolean);
    case DataTypeTag::Int32: return IcebergPrimitive::of(Kind::Int);
    case DataTypeTag::Int64: return IcebergPrimitive::of(Kind::Long);
    case DataTypeTag::Float32: return IcebergPrimitive::of(Kind::Float);
    case DataTypeTag::Float64: return IcebergPrimitive::of(Kind::Double);
    case DataTypeTag::Date32: return IcebergPrimitive::of(Kind::Date);
    // Decimal256 is left out, so it takes the default branch and is refused, as decimal256(40, 2)
    // shows.
    case DataTypeTag::Decimal32:
    case DataTypeTag::Decimal64:
    case DataTypeTag::Decimal128:
      // Checked before the primitive is built, so decimal(38, -1) gets an error about its scale
      // and not the general refusal.
      if (dtype.scale() < 0) {
        return Error(err::InvalidDataType{
            "iceberg", "expected a decimal scale of 0 or more (Iceberg spells no negative scale), got decimal(" +
                           std::to_string(dtype.precision()) + ", " + std::to_string(dtype.scale()) + ")"});
      }
      return IcebergPrimitive::decimal(dtype.precision(), dtype.scale());
    case DataTypeTag::Time64:
      // Only microseconds match the Iceberg time type. A nanosecond time breaks out and is
      // refused, not rounded.
      if (dtype.unit() == TimeUnit::Microsecond) return IcebergPrimitive::of(Kind::Time);
      break;
    case DataTypeTag::DateTime64: {
      // Only the presence of a zone survives, not which zone it is: a fixed offset and UTC both
      // become timestamptz.
      const bool naive = dtype.timezone().is_naive();
      if (dtype.unit() == TimeUnit::Microsecond) return IcebergPrimitive::of(naive ? Kind::Timestamp : Kind::Timestamptz);
      if (dtype.unit() == TimeUnit::Nanosecond) {
        return IcebergPrimitive::of(naive ? Kind::TimestampNs : Kind::TimestamptzNs);
      }
      // Other units, such as milliseconds, end up here and are refused instead of being rescaled.
      break;
    }
    case DataTypeTag::Variant: return IcebergPrimitive::of(Kind::Variant);
    case DataTypeTag::Uuid: return IcebergPrimitive::of(Kind::Uuid);
    // The width is part of the type: 16 bytes give fixed[16]. The binary types below, SizedBinary
    // included, hand no size over.
    case DataTypeTag::FixedBinary: return IcebergPrimitive::fixed(dtype.width());
    case DataTypeTag::Binary:
    case DataTypeTag::LargeBinary:
    case DataTypeTag::BinaryView:
    case DataTypeTag::LargeBinaryView:
    case DataTypeTag::SizedBinary: return IcebergPrimitive::of(Kind::Binary);
    default:
      if (is_string_like(tag)) return IcebergPrimitive::of(Kind::String);
      break;
  }
  return inexpressible(dtype);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a Kind is added.
Result<DataType> datatype_from_primitive(const IcebergPrimitive& type) {
  switch (type.kind) {
    case Kind::Boolean: return DataType(DataTypeTag::Boolean);
    case Kind::Int: return DataType(DataTypeTag::Int32);
    case Kind::Long: return DataType(DataTypeTag::Int64);
    case Kind::Float: return DataType(DataTypeTag::Float32);
    case Kind::Double: return DataType(DataTypeTag::Float64);
    // Storage follows the precision: 9 gives decimal32, 10 decimal64, 38 decimal128 and 39
    // decimal256. The last of these is a type that primitive_from_datatype refuses.
    case Kind::Decimal: return DataType::decimal(type.precision, type.scale);
    case Kind::Date: return DataType(DataTypeTag::Date32);
    case Kind::Time: return DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond);
    // A default-constructed Timezone is the naive one, which keeps timestamp apart from
    // timestamptz on the way back.
    case Kind::Timestamp: return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone());
    case Kind::Timestamptz: return DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc());
    case Kind::TimestampNs: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone());
    case Kind::TimestamptzNs: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
    case Kind::Unknown: return DataType(DataTypeTag::Null);
    case Kind::Variant: return DataType(DataTypeTag::Variant);
    case Kind::String: return DataType(DataTypeTag::Utf8String);
    case Kind::Uuid: return DataType(DataTypeTag::Uuid);
    case Kind::Fixed:
      // Zero is caught before with_width is called. The error names "bytes" as its target, unlike
      // the "iceberg" errors of the other direction.
      if (type.length == 0) return Error(err::InvalidDataType{"bytes", "expected a width of at least one byte, got 0"});
      return DataType::with_width(DataTypeTag::FixedBinary, type.length);
    case Kind::Binary: return DataType(DataTypeTag::Binary);
  }
  // Reached only when kind matches none of the cases above; the value is then treated as plain
  // binary.
  return DataType(DataTypeTag::Binary);
}

// Only builds the error, so the caller does the range check. 128 is the first positive scale
// refused, since 8 signed bits end at 127.
Error decimal_scale_error(std::int64_t scale) {
  return Error(err::Parse{"iceberg type", 0, "expected a decimal scale that fits 8 bits, got " + std::to_string(scale)});
}

std::string primitive_type_text(const IcebergPrimitive& type) {
  std::string out;
  // The sink writes into out, so out has to be declared first and outlive it.
  StringTextSink sink(out);
  (void)type.display(sink);
  return out;
}

}  // namespace tessmar::iceberg::types
