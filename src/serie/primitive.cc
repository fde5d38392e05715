/*
 * Reads and rewrites the rows of Arrow arrays whose elements have a fixed width. A read checks the
 * row, looks at the validity bitmap and hands the bytes of one element to the record's reader.
 * Writes come in as scalars, raw integers or another array; each is reduced to an `Incoming`,
 * which an `ElementSplice` turns into new values, bitmap, length and null count. That splice works
 * in two phases, allocation in its constructor and writing in `commit`, so the pointers in
 * `Incoming` must stay valid between them. Writes to a record first drop its kept Arrow array,
 * because that array would count as a second holder and rule out writing in place.
 */
#include "serie/primitive.h"

#include <arrow/array/array_base.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "arrow/growable_buffer.h"
#include "datatype/datatype.h"
#include "datatype/tree_predicates.h"
#include "decimal/decimal_value.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/buffer_splice.h"
#include "serie/check.h"
#include "serie/validity.h"
#include "serie/pending_splice.h"
#include "serie/value_readers.h"
#include "value/canonical.h"

namespace tessmar::serie::primitive {
namespace {

// The message of faults raised when a value or an array does not fit the expected layout. Rows are
// canonical before they get here, so a mismatch is a broken contract between callers and not an
// input error to be returned as a `Status`.
constexpr StaticText kLaidOut = "a canonical row lays out as its field's array: the contract rewrote it";

// How one canonical scalar is stored as an element of each Arrow layout.
enum class Element : std::uint8_t {
  // `Count32` and `Count64` gather the dates, times, timestamps and durations: they differ in
  // meaning and unit, but each is stored as one signed integer of that size.
  I8, I16, I32, I64, U8, U16, U32, U64, F16, F32, F64, Count32, Count64,
  YearMonth, DayTime, MonthDayNano, D32, D64, D128, D256,
};

// Pairs how to write an element with its size in bytes, the step from one row to the next in the
// values buffer.
struct Layout {
  Element element;
  std::uint32_t width;
};

// Several Arrow types may share one element, but a type that is not listed has no fixed layout
// here and faults, so a newly supported type needs a case here and one in `reader_of`.
Element element_of(::arrow::Type::type id) {
  switch (id) {
    case ::arrow::Type::INT8: return Element::I8;
    case ::arrow::Type::INT16: return Element::I16;
    case ::arrow::Type::INT32: return Element::I32;
    case ::arrow::Type::INT64: return Element::I64;
    case ::arrow::Type::UINT8: return Element::U8;
    case ::arrow::Type::UINT16: return Element::U16;
    case ::arrow::Type::UINT32: return Element::U32;
    case ::arrow::Type::UINT64: return Element::U64;
    case ::arrow::Type::HALF_FLOAT: return Element::F16;
    case ::arrow::Type::FLOAT: return Element::F32;
    case ::arrow::Type::DOUBLE: return Element::F64;
    case ::arrow::Type::DATE32:
    case ::arrow::Type::TIME32: return Element::Count32;
    case ::arrow::Type::DATE64:
    case ::arrow::Type::TIME64:
    case ::arrow::Type::TIMESTAMP:
    case ::arrow::Type::DURATION: return Element::Count64;
    case ::arrow::Type::INTERVAL_MONTHS: return Element::YearMonth;
    case ::arrow::Type::INTERVAL_DAY_TIME: return Element::DayTime;
    case ::arrow::Type::INTERVAL_MONTH_DAY_NANO: return Element::MonthDayNano;
    case ::arrow::Type::DECIMAL32: return Element::D32;
    case ::arrow::Type::DECIMAL64: return Element::D64;
    case ::arrow::Type::DECIMAL128: return Element::D128;
    case ::arrow::Type::DECIMAL256: return Element::D256;
    default: internal_fault(kLaidOut);
  }
}

// The element and its width, as the tag table stores the Arrow type.
Layout layout_of(const ::arrow::DataType& type) {
  // Braces evaluate left to right, so a type without an element faults before its width is asked
  // for.
  return {element_of(type.id()), primitive_storage_width(type.id())};
}

template <class T>
void store(std::uint8_t* out, T value) {
  // The target is a plain byte buffer that need not be aligned for `T`, so the bytes are copied
  // instead of assigned through a cast pointer.
  std::memcpy(out, &value, sizeof value);
}

template <class T>
void store_signed(std::uint8_t* out, const Scalar& row) {
  const auto v = row.as_signed();
  // The range is tested before the cast, which would otherwise wrap: 200 for an `int8_t` faults
  // here instead of being stored as -56.
  if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) internal_fault(kLaidOut);
  store(out, static_cast<T>(*v));
}

template <class T>
void store_unsigned(std::uint8_t* out, const Scalar& row) {
  const auto v = row.as_unsigned();
  // Only the upper bound can be broken by an unsigned value: 256 for a `uint8_t` faults instead of
  // being stored as 0.
  if (!v || *v > std::numeric_limits<T>::max()) internal_fault(kLaidOut);
  store(out, static_cast<T>(*v));
}

template <class T>
void store_count(std::uint8_t* out, const Scalar& row) {
  // The element has room for the integer count alone, and the unit belongs to the array's type.
  // Nothing here compares units, so the row must already be counted in the array's unit.
  const auto v = row.as_temporal();
  if (!v || v->first < std::numeric_limits<T>::min() || v->first > std::numeric_limits<T>::max()) {
    internal_fault(kLaidOut);
  }
  store(out, static_cast<T>(v->first));
}

// Writes the element of one non-null canonical row; values are copied as the
// bits they hold (a float's NaN pattern included), never converted.
void encode(Element element, const Scalar& row, std::uint8_t* out) {
  switch (element) {
    case Element::I8: return store_signed<std::int8_t>(out, row);
    case Element::I16: return store_signed<std::int16_t>(out, row);
    case Element::I32: return store_signed<std::int32_t>(out, row);
    case Element::I64: return store_signed<std::int64_t>(out, row);
    case Element::U8: return store_unsigned<std::uint8_t>(out, row);
    case Element::U16: return store_unsigned<std::uint16_t>(out, row);
    case Element::U32: return store_unsigned<std::uint32_t>(out, row);
    case Element::U64: return store_unsigned<std::uint64_t>(out, row);
    case Element::F16: {
      const auto bits = row.as_f16_bits();
      if (!bits) internal_fault(kLaidOut);
      return store(out, *bits);
    }
    case Element::F32: {
      // The bits are fetched rather than a float, so no floating-point conversion can alter a
      // NaN's payload on the way.
      const auto bits = row.f32_bits();
      if (!bits) internal_fault(kLaidOut);
      return store(out, *bits);
    }
    case Element::F64: {
      // The kind itself is tested, so a scalar of another kind faults whatever `as_f64` would
      // answer for it.
      if (row.kind() != ScalarKind::F64) internal_fault(kLaidOut);
      return store(out, *row.as_f64());
    }
    case Element::Count32: return store_count<std::int32_t>(out, row);
    case Element::Count64: return store_count<std::int64_t>(out, row);
    case Element::YearMonth:
    case Element::DayTime:
    case Element::MonthDayNano: {
      // The scalar carries months, days and nanoseconds, while two of the three layouts hold fewer
      // parts. A part that the layout cannot hold must be zero, or writing the row would silently
      // lose it.
      const auto parts = row.as_interval();
      if (!parts) internal_fault(kLaidOut);
      if (element == Element::YearMonth) {
        if (parts->days != 0 || parts->nanoseconds != 0) internal_fault(kLaidOut);
        return store(out, parts->months);
      }
      if (element == Element::DayTime) {
        // The day-time layout keeps its time part as 32-bit milliseconds. Two days and
        // 1,500,000,000 ns become 2 at byte 0 and 1500 at byte 4; 1,500,001 ns leaves a remainder
        // of 500,001 and faults. The range test is needed because 64-bit nanoseconds can still
        // exceed 32 bits after the division.
        const std::int64_t millis = parts->nanoseconds / 1'000'000;
        if (parts->months != 0 || parts->nanoseconds % 1'000'000 != 0 ||
            millis < std::numeric_limits<std::int32_t>::min() || millis > std::numeric_limits<std::int32_t>::max()) {
          internal_fault(kLaidOut);
        }
        store(out, parts->days);
        return store(out + 4, static_cast<std::int32_t>(millis));
      }
      // Sixteen bytes in Arrow's order: months at byte 0, days at byte 4, nanoseconds at byte 8.
      store(out, parts->months);
      store(out + 4, parts->days);
      return store(out + 8, parts->nanoseconds);
    }
    // Decimals store the coefficient alone, since precision and scale are part of the array's
    // type. The scale is not compared here, so the row must have been brought to the field's scale
    // beforehand.
    case Element::D32: {
      const auto d = row.as_d32();
      if (!d) internal_fault(kLaidOut);
      return store(out, d->coefficient);
    }
    case Element::D64: {
      const auto d = row.as_d64();
      if (!d) internal_fault(kLaidOut);
      return store(out, d->coefficient);
    }
    case Element::D128: {
      const auto d = row.as_d128();
      if (!d) internal_fault(kLaidOut);
      return store(out, d->coefficient);
    }
    case Element::D256: {
      const auto d = row.as_d256();
      if (!d) internal_fault(kLaidOut);
      return store(out, d->coefficient.words());
    }
  }
}

// ---- The buffer work shared by every primitive write ----

// The rows a splice writes: `count` elements of the array's width, and their
// validity (null bits when every row is valid).
struct Incoming {
  // Both pointers are borrowed and must outlive the splice's `commit`. `values` may be null only
  // when `count` is 0, and `null_count` must agree with the bitmap, because the new array's null
  // count is computed from it.
  const std::uint8_t* values = nullptr;
  std::int64_t count = 0;
  const std::uint8_t* validity = nullptr;
  std::int64_t validity_offset = 0;
  std::int64_t null_count = 0;
};

std::int64_t bits_bytes(std::int64_t rows) { return bitmap_bytes(static_cast<std::uint64_t>(rows)); }

std::int64_t nulls_in(const ::arrow::ArrayData& data, std::int64_t start, std::int64_t end) {
  // Without a bitmap every row is valid, so there is nothing to count.
  if (data.buffers[0] == nullptr || start == end) return 0;
  // Set bits mark valid rows, so the nulls are the rest: a range of 4 rows with 3 set bits has 1
  // null. Bitmap positions count from the start of the buffer, hence the added array offset.
  return (end - start) - ::arrow::internal::CountSetBits(data.buffers[0]->data(), data.offset + start, end - start);
}

// Replaces rows start to end - 1 by the incoming rows. Buffers the array alone
// holds and the serie code allocated grow in place (the suffix shifts);
// anything shared or foreign is left as it was and new buffers replace it.
// The constructor makes every allocation and `commit` only writes, so a
// failed allocation leaves the rows as they were and a parent can prepare all
// its children before it changes any.
class ElementSplice {
 public:
  // The array is held by reference and `commit` may assign a new one through it, so the caller's
  // pointer must outlive this object and the array must not change between the two steps. Equal
  // start and end make a pure insertion; an empty `rows` makes a pure deletion.
  ElementSplice(std::shared_ptr<::arrow::ArrayData>& array, std::int64_t width, std::uint64_t start_row,
                std::uint64_t end_row, const Incoming& rows)
      : array_(array), rows_(rows) {
    ::arrow::ArrayData& data = *array;
    const auto start = static_cast<std::int64_t>(start_row);
    const auto end = static_cast<std::int64_t>(end_row);
    if (start > end || end > data.length) internal_fault(fault::kRowExists);
    // With 10 rows, replacing rows 2 to 4 (end 5) by 4 rows gives 10 - 3 + 4 = 11.
    new_length_ = checked_add(data.length - (end - start), rows.count);
    // The count is adjusted instead of recounted over the result: 2 nulls, less 1 in the replaced
    // range, plus 3 incoming gives 4. It has to be taken now, while the old bitmap is still
    // intact.
    new_nulls_ = data.GetNullCount() - nulls_in(data, start, end) + rows.null_count;
    // Writing in place would show through to any other holder of the array or of its buffers, so
    // one shared piece is enough to choose new buffers for both. A slice that starts past row 0
    // has a non-zero offset and therefore takes the copying path too.
    owned_ = array.use_count() == 1 && data.offset == 0 && GrowableBuffer::sole(data.buffers[1]) != nullptr &&
             (data.buffers[0] == nullptr || GrowableBuffer::sole(data.buffers[0]) != nullptr);

    // Row counts become byte counts through a checked multiplication, so an overflow cannot turn
    // into a small allocation.
    const auto bytes = [width](std::int64_t n) { return static_cast<std::uint64_t>(checked_mul(n, width)); };
    values_.emplace(data.buffers[1], bytes(data.offset), bytes(data.length), bytes(start), bytes(end),
                    bytes(rows.count), owned_);
    // A result without a null row keeps no bitmap; a missing old one reads as all set.
    if (new_nulls_ > 0) {
      // This splice counts in bits and so takes plain row numbers, where the values splice above
      // takes bytes. When it is not built, `commit` stores a null bitmap, which also drops an old
      // one whose last null was just replaced.
      validity_.emplace(data.buffers[0], static_cast<std::uint64_t>(data.offset),
                        static_cast<std::uint64_t>(data.length), start_row, end_row,
                        static_cast<std::uint64_t>(rows.count), owned_);
    }
    if (!owned_) {
      // The replacement is created now with empty buffer slots, so that `commit` only has to fill
      // them in.
      fresh_ = std::make_shared<::arrow::ArrayData>(data.type, new_length_,
                                                    std::vector<std::shared_ptr<::arrow::Buffer>>{nullptr, nullptr},
                                                    new_nulls_, 0);
    }
  }
  ElementSplice(const ElementSplice&) = delete;
  ElementSplice& operator=(const ElementSplice&) = delete;

  // Call it once: it moves the prepared buffers and the replacement array out of this object.
  void commit() {
    ::arrow::ArrayData& data = *array_;
    std::shared_ptr<::arrow::Buffer> new_values = values_->commit(rows_.values);
    std::shared_ptr<::arrow::Buffer> bitmap =
        validity_ ? validity_->commit(rows_.validity, rows_.validity_offset) : nullptr;
    // In place, the same `ArrayData` object gets its new buffers and counts, so the caller's
    // pointer does not change. Otherwise the pointer is switched to the replacement, and other
    // holders of the old array go on seeing the old rows.
    if (owned_) {
      data.buffers[1] = std::move(new_values);
      data.buffers[0] = std::move(bitmap);
      data.length = new_length_;
      data.null_count = new_nulls_;
    } else {
      fresh_->buffers[1] = std::move(new_values);
      fresh_->buffers[0] = std::move(bitmap);
      array_ = std::move(fresh_);
    }
  }

 private:
  std::shared_ptr<::arrow::ArrayData>& array_;
  Incoming rows_;
  std::int64_t new_length_ = 0;
  std::int64_t new_nulls_ = 0;
  bool owned_ = false;
  // Both are optional because they can be built only after ownership is known; an empty
  // `validity_` means that the result has no null row.
  std::optional<ByteSplice> values_;
  std::optional<BitSplice> validity_;
  std::shared_ptr<::arrow::ArrayData> fresh_;
};

void splice_elements(std::shared_ptr<::arrow::ArrayData>& array, std::int64_t width, std::uint64_t start_row,
                     std::uint64_t end_row, const Incoming& rows) {
  // A failed allocation throws from the constructor, before `commit` is reached.
  ElementSplice(array, width, start_row, end_row, rows).commit();
}

std::int64_t width_of(const ::arrow::ArrayData& data) { return layout_of(*data.type).width; }

const std::uint8_t* element_at(const PrimitiveSerie& record, std::uint64_t row, std::int64_t width) {
  // The offset counts rows, so it is added before scaling: offset 3, row 2 and width 4 give byte
  // 20. The row is not checked here.
  return record.array->buffers[1]->data() + (record.array->offset + static_cast<std::int64_t>(row)) * width;
}

// The data a write changes: the kept array shows the rows before it, so it
// is dropped (nothing old is held past the write, the write may go in place).
std::shared_ptr<::arrow::ArrayData>& rows_to_write(PrimitiveSerie& record) {
  // This must run before an `ElementSplice` is built, since the kept array holds a reference to
  // the same data and its use count would otherwise be at least 2. The drop stands even if the
  // write then fails; `to_array` simply builds another array.
  record.arrow.reset();
  return record.array;
}

template <class T>
Status splice_optional(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                       std::span<const std::optional<T>> values) {
  const Field& field = *record.field;
  TM_TRY(check_row_range(field.name(), start, end, len(record)));
  std::int64_t nulls = 0;
  for (const auto& v : values) nulls += v.has_value() ? 0 : 1;
  if (nulls > 0 && !field.nullable()) {
    std::size_t at = 0;
    while (values[at].has_value()) ++at;
    return Error(err::InvalidRecord{std::string(field.name()),
                                    std::string(field.name()) + " is not null, got an absent value at " +
                                        std::to_string(at) + " of the " + std::to_string(values.size()) + " written"});
  }
  // The elements are written `sizeof(T)` bytes apart, so 32-bit values for an array of 8-byte
  // elements fault before anything is laid out.
  if (layout_of(*record.array->type).width != sizeof(T)) internal_fault(kLaidOut);
  // Raw integers skip the canonical step, so a data type whose values need
  // more than their width (a time, a code) reads each one back first.
  if (!is_flat_tree(field.dtype()) && record.reader != nullptr) {
    for (const auto& v : values) {
      if (!v) continue;
      // The reader takes bytes, so the value is copied into a local whose address can be passed.
      // The scalar it returns is discarded; only its refusal matters.
      const T raw = *v;
      RecordResult<Scalar> read =
          record.reader(field.dtype(), {reinterpret_cast<const std::uint8_t*>(&raw), sizeof raw});
      if (!read.ok()) return read.error().into_error();
    }
  }
  // Absent values are stored as zero, so their bytes are defined, and a bitmap is built only when
  // one is needed. {7, absent, 9} gives the elements 7, 0, 9 and the bitmap byte 0b101, lowest bit
  // first.
  std::vector<T> elements(values.size());
  std::vector<std::uint8_t> bits(nulls > 0 ? static_cast<std::size_t>(bits_bytes(std::ssize(values))) : 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    elements[i] = values[i].value_or(T{});
    if (nulls > 0) ::arrow::bit_util::SetBitTo(bits.data(), static_cast<std::int64_t>(i), values[i].has_value());
  }
  const Incoming rows{reinterpret_cast<const std::uint8_t*>(elements.data()), std::ssize(values),
                      nulls > 0 ? bits.data() : nullptr, 0, nulls};
  // Every refusal has returned by now, so a refused write keeps the record's Arrow array as well
  // as its rows. `elements` and `bits` live in this frame, which suffices because the splice
  // commits before the call returns.
  splice_elements(rows_to_write(record), sizeof(T), start, end, rows);
  return ok_status();
}

}  // namespace

RowReader reader_of(SerieTag tag, const DataType& dtype) {
  using T = SerieTag;
  switch (tag) {
    case T::Int8: return value::read_i8;
    case T::Int16: return value::read_i16;
    case T::Int32: return value::read_i32;
    case T::Int64: return value::read_i64;
    case T::UInt8: return value::read_u8;
    case T::UInt16: return value::read_u16;
    case T::UInt32: return value::read_u32;
    case T::UInt64: return value::read_u64;
    case T::Float16: return value::read_f16;
    case T::Float32: return value::read_f32;
    case T::Float64: return value::read_f64;
    // One reader serves all four units, as it is given the field's data type on each call.
    case T::DateTimeSecond:
    case T::DateTimeMillisecond:
    case T::DateTimeMicrosecond:
    case T::DateTimeNanosecond: return value::read_datetime64;
    case T::Date32: return value::read_date32;
    case T::Date64: return value::read_date64;
    case T::Time32Second:
    case T::Time32Millisecond: return value::read_time32;
    case T::Time64Microsecond:
    case T::Time64Nanosecond: return value::read_time64;
    case T::DurationSecond:
    case T::DurationMillisecond:
    case T::DurationMicrosecond:
    case T::DurationNanosecond:
      // The tag tells only the unit. Arrow stores every duration in 64 bits, so the field's data
      // type has to decide which of the two readers applies.
      if (dtype.tag() == DataTypeTag::Duration32) return value::read_duration32;
      if (dtype.tag() == DataTypeTag::Duration64) return value::read_duration64;
      return nullptr;
    case T::IntervalYearMonth: return value::read_interval_year_month;
    case T::IntervalDayTime: return value::read_interval_day_time;
    case T::IntervalMonthDayNano: return value::read_interval_month_day_nano;
    case T::Decimal32: return value::read_d32;
    case T::Decimal64: return value::read_d64;
    case T::Decimal128: return value::read_d128;
    case T::Decimal256: return value::read_d256;
    default: return nullptr;
  }
}

Serie wrap(SerieTag tag, PrimitiveSerie record) { return Serie::wrap(tag, std::move(record)); }

std::uint64_t len(const PrimitiveSerie& record) { return static_cast<std::uint64_t>(record.array->length); }

std::uint64_t null_count(const PrimitiveSerie& record) {
  return static_cast<std::uint64_t>(record.array->GetNullCount());
}

Result<Scalar> get(const PrimitiveSerie& record, std::uint64_t row) {
  // The check's status is built only when it fails: `get` is the hot read.
  if (row >= len(record)) return check_row(record.field->name(), row, len(record)).error();
  const ::arrow::ArrayData& data = *record.array;
  // The bitmap is consulted before the element is read, because the bytes under a null row carry
  // no value.
  if (data.buffers[0] != nullptr &&
      !::arrow::bit_util::GetBit(data.buffers[0]->data(), data.offset + static_cast<std::int64_t>(row))) {
    return Scalar();
  }
  const std::int64_t width = width_of(data);
  RecordResult<Scalar> read = record.reader(
      record.field->dtype(), std::span<const std::uint8_t>(element_at(record, row, width), static_cast<std::size_t>(width)));
  if (!read.ok()) return error_from_arrow_record(read.error());
  return std::move(read).value();
}

Result<bool> is_null(const PrimitiveSerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, len(record)));
  const ::arrow::ArrayData& data = *record.array;
  if (data.buffers[0] == nullptr) return false;
  // A set bit means valid, hence the negation.
  return !::arrow::bit_util::GetBit(data.buffers[0]->data(), data.offset + static_cast<std::int64_t>(row));
}

Result<PrimitiveSerie> slice(const PrimitiveSerie& record, std::uint64_t offset, std::uint64_t count) {
  TM_TRY(check_window(record.field->name(), offset, count, len(record)));
  // The slice shares the buffers and starts without a kept Arrow array, since the record's own
  // shows all its rows and not this window.
  return PrimitiveSerie{record.array->Slice(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count)),
                        record.field, record.reader};
}

std::shared_ptr<::arrow::Array> to_array(const PrimitiveSerie& record) {
  // The pointers are compared, not the contents: once a write has put another `ArrayData` in the
  // record, a kept array over the old one no longer matches and is not handed out.
  if (record.arrow != nullptr && record.arrow->data() == record.array) return record.arrow;
  // The new array holds a reference to the record's data, so while a caller keeps it, a write to
  // the record makes new buffers and the caller's rows stay as they were.
  return ::arrow::MakeArray(record.array);
}

Status splice(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end, ScalarList rows) {
  const Field& field = *record.field;
  TM_TRY(check_row_range(field.name(), start, end, len(record)));
  for (Scalar& row : rows) {
    // Each row is moved out and its canonical form put back in the same slot. All rows pass
    // through here before the write, so a refusal of the last one still changes nothing in the
    // record.
    TM_ASSIGN_OR_RETURN(row, tessmar::value::canonical::canonical_for_field(field, std::move(row)));
  }
  splice_scalars(record, start, end, rows);
  return ok_status();
}

namespace {

std::int64_t null_rows(const ScalarList& rows) {
  std::int64_t nulls = 0;
  for (const Scalar& row : rows) nulls += row.is_null() ? 1 : 0;
  return nulls;
}

// Lays out the rows as elements at values and, when some row is null, their
// validity at bits.
void lay_out(const Layout& layout, const ScalarList& rows, std::int64_t nulls, std::uint8_t* values,
             std::uint8_t* bits) {
  const std::int64_t count = std::ssize(rows);
  for (std::int64_t i = 0; i < count; ++i) {
    const Scalar& row = rows[static_cast<std::size_t>(i)];
    // A null row's element is skipped, so it keeps what the buffer held. Callers pass zeroed
    // memory, which makes those bytes zero.
    if (!row.is_null()) encode(layout.element, row, values + i * layout.width);
    // With no null row `bits` is never touched, so it may then be null or empty.
    if (nulls > 0) ::arrow::bit_util::SetBitTo(bits, i, !row.is_null());
  }
}

// The rows laid out on the heap and the element splice prepared over them.
class PreparedElements final : public PreparedWrite {
 public:
  PreparedElements(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
    const Layout layout = layout_of(*record.array->type);
    const std::int64_t count = std::ssize(rows);
    const std::int64_t nulls = null_rows(rows);
    // `resize` fills the bytes with zero, which null rows rely on.
    values_.resize(static_cast<std::size_t>(checked_mul(count, layout.width)));
    if (nulls > 0) bits_.resize(static_cast<std::size_t>(bits_bytes(count)));
    lay_out(layout, rows, nulls, values_.data(), bits_.data());
    // The rows are laid out before the kept array is dropped, so a row that faults leaves the
    // record untouched. The splice keeps a reference to the record's array and pointers into the
    // two vectors: the record must outlive this object and must not be written to before `commit`.
    // Destroying the object without a commit leaves the rows as they were.
    splice_.emplace(rows_to_write(record), layout.width, start, end,
                    Incoming{values_.data(), count, nulls > 0 ? bits_.data() : nullptr, 0, nulls});
  }
  void commit() override { splice_->commit(); }

 private:
  std::vector<std::uint8_t> values_;
  std::vector<std::uint8_t> bits_;
  std::optional<ElementSplice> splice_;
};

}  // namespace

void splice_scalars(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  const Layout layout = layout_of(*record.array->type);
  const std::int64_t count = std::ssize(rows);
  // The rows are laid out first, so a failed allocation or a row that does
  // not lay out leaves the record untouched. A push or a set of a few rows
  // lays out on the stack: the heap is only for long lists.
  const auto value_bytes = static_cast<std::size_t>(checked_mul(count, layout.width));
  // 128 bytes hold 16 elements of 8 bytes or 4 of 32; a 17th 8-byte element makes 136 bytes and
  // goes to the heap. The braces zero the array for the elements of null rows.
  std::array<std::uint8_t, 128> small_values{};
  std::vector<std::uint8_t> large_values;
  std::uint8_t* values = small_values.data();
  if (value_bytes > small_values.size()) {
    large_values.resize(value_bytes);
    values = large_values.data();
  }
  const std::int64_t nulls = null_rows(rows);
  // Sixteen bytes hold the validity of 128 rows. The choice is made apart from the values, so 100
  // rows of 8 bytes use the heap for values and the stack for bits.
  std::array<std::uint8_t, 16> small_bits{};
  std::vector<std::uint8_t> large_bits;
  std::uint8_t* bits = small_bits.data();
  if (nulls > 0 && static_cast<std::size_t>(bits_bytes(count)) > small_bits.size()) {
    large_bits.resize(static_cast<std::size_t>(bits_bytes(count)));
    bits = large_bits.data();
  }
  lay_out(layout, rows, nulls, values, bits);
  const Incoming incoming{values, count, nulls > 0 ? bits : nullptr, 0, nulls};
  // The incoming rows may point into this stack frame, which works only because the splice commits
  // before returning; `prepare_scalars` commits later and so keeps its rows on the heap.
  splice_elements(rows_to_write(record), layout.width, start, end, incoming);
}

std::unique_ptr<PreparedWrite> prepare_scalars(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                                               const ScalarList& rows) {
  return std::make_unique<PreparedElements>(record, start, end, rows);
}

void splice_array(std::shared_ptr<::arrow::ArrayData>& array, std::uint64_t start, std::uint64_t end,
                  const ::arrow::ArrayData& rows) {
  const std::int64_t width = width_of(*array);
  // Only the widths are compared; that both arrays have the same Arrow type is left to the caller.
  if (width_of(rows) != width) internal_fault(kLaidOut);
  const std::int64_t nulls = rows.buffers[0] != nullptr ? rows.GetNullCount() : 0;
  // The values pointer is moved to the first row, but the bitmap cannot be, as its first bit may
  // lie inside a byte. With offset 3 and width 4 the values start at byte 12 while the bitmap
  // keeps bit offset 3. The values buffer of an empty array is not touched.
  const Incoming incoming{rows.length > 0 ? rows.buffers[1]->data() + rows.offset * width : nullptr, rows.length,
                          nulls > 0 ? rows.buffers[0]->data() : nullptr, rows.offset, nulls};
  splice_elements(array, width, start, end, incoming);
}

// The template is local to this source file, so these overloads are how other files reach it, one
// for each integer width it is offered for.
Status splice_raw(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                  std::span<const std::optional<std::int16_t>> values) {
  return splice_optional(record, start, end, values);
}
Status splice_raw(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                  std::span<const std::optional<std::int32_t>> values) {
  return splice_optional(record, start, end, values);
}
Status splice_raw(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                  std::span<const std::optional<std::int64_t>> values) {
  return splice_optional(record, start, end, values);
}

}  // namespace tessmar::serie::primitive
