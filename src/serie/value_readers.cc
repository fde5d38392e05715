#include "serie/value_readers.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "datatype/datatype.h"
#include "datatype/temporal.h"
#include "scalar/float_bits.h"

namespace tessmar::serie::value {
namespace {

using Element = std::span<const std::uint8_t>;

// Elements sit at any byte offset of an Arrow buffer (a slice need not keep
// the allocation's alignment), so every load goes through memcpy.
template <class T>
T load(const std::uint8_t* element) {
  T value;
  std::memcpy(&value, element, sizeof value);
  return value;
}

ArrowRecordError unsupported(const DataType& dtype, const char* slot) {
  return rec::Unsupported{StaticText::from_static(dtype.id().name()), slot};
}

// A unit the data type's variant refuses for values, as the core error it is.
RecordResult<void> value_unit(DataTypeTag tag, TimeUnit unit) {
  Status checked = temporal::check_value_unit(tag, unit);
  if (!checked.ok()) return ArrowRecordError::from_core(std::move(checked).error());
  return {};
}

}  // namespace

RecordResult<Scalar> read_i8(const DataType&, Element s) { return Scalar::i8(load<std::int8_t>(s.data())); }
RecordResult<Scalar> read_i16(const DataType&, Element s) { return Scalar::i16(load<std::int16_t>(s.data())); }
RecordResult<Scalar> read_i32(const DataType&, Element s) { return Scalar::i32(load<std::int32_t>(s.data())); }
RecordResult<Scalar> read_i64(const DataType&, Element s) { return Scalar::i64(load<std::int64_t>(s.data())); }
RecordResult<Scalar> read_u8(const DataType&, Element s) { return Scalar::u8(load<std::uint8_t>(s.data())); }
RecordResult<Scalar> read_u16(const DataType&, Element s) { return Scalar::u16(load<std::uint16_t>(s.data())); }
RecordResult<Scalar> read_u32(const DataType&, Element s) { return Scalar::u32(load<std::uint32_t>(s.data())); }
RecordResult<Scalar> read_u64(const DataType&, Element s) { return Scalar::u64(load<std::uint64_t>(s.data())); }

RecordResult<Scalar> read_f16(const DataType&, Element s) {
  return Scalar::f16_bits(float_bits::canonical_f16(load<std::uint16_t>(s.data())));
}
RecordResult<Scalar> read_f32(const DataType&, Element s) {
  return Scalar::f32(float_bits::canonical(load<float>(s.data())));
}
RecordResult<Scalar> read_f64(const DataType&, Element s) {
  return Scalar::f64(float_bits::canonical(load<double>(s.data())));
}

RecordResult<Scalar> read_date32(const DataType&, Element s) {
  return Scalar::temporal(ScalarKind::Date32, load<std::int32_t>(s.data()), TimeUnit::Day);
}
RecordResult<Scalar> read_date64(const DataType&, Element s) {
  return Scalar::temporal(ScalarKind::Date64, load<std::int64_t>(s.data()), TimeUnit::Millisecond);
}

RecordResult<Scalar> read_time32(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Time32) return unsupported(dtype, "a time32 slot");
  TM_TRY(value_unit(DataTypeTag::Time32, dtype.unit()));
  return Scalar::temporal(ScalarKind::Time32, load<std::int32_t>(s.data()), dtype.unit());
}
RecordResult<Scalar> read_time64(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Time64) return unsupported(dtype, "a time64 slot");
  TM_TRY(value_unit(DataTypeTag::Time64, dtype.unit()));
  return Scalar::temporal(ScalarKind::Time64, load<std::int64_t>(s.data()), dtype.unit());
}
RecordResult<Scalar> read_datetime64(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::DateTime64) return unsupported(dtype, "a datetime slot");
  TM_TRY(value_unit(DataTypeTag::DateTime64, dtype.unit()));
  return Scalar::temporal(ScalarKind::DateTime64, load<std::int64_t>(s.data()), dtype.unit(), dtype.timezone());
}

RecordResult<Scalar> read_duration32(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Duration32) return unsupported(dtype, "a duration32 slot");
  const auto count = load<std::int64_t>(s.data());
  if (count < std::numeric_limits<std::int32_t>::min() || count > std::numeric_limits<std::int32_t>::max()) {
    return ArrowRecordError(rec::InvalidValue{"$", "duration32", std::to_string(count)});
  }
  TM_TRY(value_unit(DataTypeTag::Duration32, dtype.unit()));
  return Scalar::temporal(ScalarKind::Duration32, count, dtype.unit());
}
RecordResult<Scalar> read_duration64(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Duration64) return unsupported(dtype, "a duration64 slot");
  TM_TRY(value_unit(DataTypeTag::Duration64, dtype.unit()));
  return Scalar::temporal(ScalarKind::Duration64, load<std::int64_t>(s.data()), dtype.unit());
}

RecordResult<Scalar> read_interval_year_month(const DataType&, Element s) {
  return Scalar::interval(load<std::int32_t>(s.data()), 0, 0, TimeUnit::YearMonth);
}
RecordResult<Scalar> read_interval_day_time(const DataType&, Element s) {
  // Day-time elements are days then milliseconds; the scalar counts nanoseconds.
  const auto days = load<std::int32_t>(s.data());
  const auto millis = load<std::int32_t>(s.data() + 4);
  return Scalar::interval(0, days, static_cast<std::int64_t>(millis) * 1'000'000, TimeUnit::DayTime);
}
RecordResult<Scalar> read_interval_month_day_nano(const DataType&, Element s) {
  const std::uint8_t* e = s.data();
  return Scalar::interval(load<std::int32_t>(e), load<std::int32_t>(e + 4), load<std::int64_t>(e + 8),
                          TimeUnit::MonthDayNano);
}

RecordResult<Scalar> read_d32(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Decimal32) return unsupported(dtype, "a decimal32 slot");
  return Scalar::d32(Decimal32{load<std::int32_t>(s.data()), dtype.scale()});
}
RecordResult<Scalar> read_d64(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Decimal64) return unsupported(dtype, "a decimal64 slot");
  return Scalar::d64(Decimal64{load<std::int64_t>(s.data()), dtype.scale()});
}
RecordResult<Scalar> read_d128(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Decimal128) return unsupported(dtype, "a decimal128 slot");
  return Scalar::d128(Decimal128{load<__int128>(s.data()), dtype.scale()});
}
RecordResult<Scalar> read_d256(const DataType& dtype, Element s) {
  if (dtype.tag() != DataTypeTag::Decimal256) return unsupported(dtype, "a decimal256 slot");
  // Arrow stores the four 64-bit words least significant first.
  return Scalar::d256(Decimal256{Int256::from_words(load<Magnitude256>(s.data())), dtype.scale()});
}

}  // namespace tessmar::serie::value
