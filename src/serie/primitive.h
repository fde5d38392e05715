// The 32 primitive layouts: integers, floats, temporals, intervals, decimals.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "serie/row_reader.h"
#include "serie/serie.h"

namespace tessmar {

/// `Int8` to `IntervalMonthDayNano` and `Decimal32` to `Decimal256`: one
/// Arrow primitive array of the tag's element type, the field and the row
/// reader chosen when it was built, and the Arrow array it was read from
/// when it still holds `array` itself (none otherwise).
///
/// The kept array is handed back out while its data is `array`: a write in
/// place needs `array` held by the record alone, which the kept array rules
/// out, so every write that changes the rows makes a new `array` first.
struct PrimitiveSerie {
  std::shared_ptr<arrow::ArrayData> array;
  FieldRef field;
  RowReader reader = nullptr;
  std::shared_ptr<arrow::Array> arrow;
};

}  // namespace tessmar

namespace tessmar {
class DataType;
namespace serie {
class PreparedWrite;
}  // namespace serie
}  // namespace tessmar

namespace tessmar::serie::primitive {

/// The row reader of a primitive tag for a field's data type, as the layout
/// table names it; null for a duration tag whose field is neither `duration32`
/// nor `duration64`, and for a tag that is not primitive.
RowReader reader_of(SerieTag tag, const DataType& dtype);

/// The record behind a new shared pointer, as a `Serie` of the tag.
Serie wrap(SerieTag tag, PrimitiveSerie record);
/// The row count (the array's length).
std::uint64_t len(const PrimitiveSerie& record);
/// The null rows (the array's null count, 0 without a bitmap).
std::uint64_t null_count(const PrimitiveSerie& record);
/// The value at a row: the row check, the null scalar for a null row, else
/// the reader's scalar (its record error turned into a core error).
Result<Scalar> get(const PrimitiveSerie& record, std::uint64_t row);
/// Whether a row is null, after the row check.
Result<bool> is_null(const PrimitiveSerie& record, std::uint64_t row);
/// `count` rows from `offset` over the same buffers, after the window check.
Result<PrimitiveSerie> slice(const PrimitiveSerie& record, std::uint64_t offset, std::uint64_t count);
/// The column's Arrow array, sharing the record's buffers: the kept array
/// while it holds the record's data, else a new one.
std::shared_ptr<::arrow::Array> to_array(const PrimitiveSerie& record);

/// The checked splice: the range check, then every row made canonical for the
/// field (the first refusal answered unchanged), then `splice_scalars`. A
/// refusal leaves the record as it was.
Status splice(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end, ScalarList rows);
/// The write alone, on a record the caller holds exclusively: start <= end <=
/// len and every row null or canonical for the field. A failed allocation
/// throws `std::bad_alloc` and leaves the rows as they were; a row that is not
/// canonical is an `InternalFault`.
void splice_scalars(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows);
/// `splice_scalars` in two steps: every allocation now, the write at `commit`.
std::unique_ptr<PreparedWrite> prepare_scalars(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                                               const ScalarList& rows);
/// Replaces rows start to end - 1 of a primitive array by every row of
/// `rows`, an array of the same Arrow type (values and validity). The array
/// grows in place when it alone holds buffers the serie code allocated;
/// otherwise a new array replaces it and its old buffers are left untouched.
/// start <= end <= length is the caller's guarantee; another element width is
/// an `InternalFault`; `std::bad_alloc` as `splice_scalars`.
void splice_array(std::shared_ptr<::arrow::ArrayData>& array, std::uint64_t start, std::uint64_t end,
                  const ::arrow::ArrayData& rows);
/// Replaces rows start to end - 1 of an `Int16Serie`, `Int32Serie` or
/// `Int64Serie` by raw integers (none is a null row), checked in the order
/// range, nulls, values: the range check; an absent value for a field that is
/// not nullable is `InvalidRecord` at the field's name ("{name} is not null,
/// got an absent value at {index} of the {count} written"); for a data type
/// that is not a flat tree, each present value read by the record's row
/// reader (its failure as a core error). A refusal writes nothing.
Status splice_raw(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                  std::span<const std::optional<std::int16_t>> values);
Status splice_raw(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                  std::span<const std::optional<std::int32_t>> values);
Status splice_raw(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                  std::span<const std::optional<std::int64_t>> values);
/// `splice_raw` under its other name.
template <class T>
Status splice_values(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                     std::span<const std::optional<T>> values) {
  return splice_raw(record, start, end, values);
}
template <class T>
Status splice_values(PrimitiveSerie& record, std::uint64_t start, std::uint64_t end,
                     const std::vector<std::optional<T>>& values) {
  return splice_raw(record, start, end, std::span<const std::optional<T>>(values));
}

}  // namespace tessmar::serie::primitive
