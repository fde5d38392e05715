// Helpers of the vectorised tier no other module includes.
#pragma once

#include <arrow/status.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/arrow_record_error.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class DataType;
class BooleanArray;
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {
class Field;
class Scalar;
struct Filter;
}  // namespace tessmar

namespace tessmar::expression::arrow {

/// The incompatible-schema kind with its text.
inline ArrowRecordError incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }
/// A failure of the Arrow library, in the Arrow kind.
inline ArrowRecordError arrow_failure(const ::arrow::Status& status) {
  return ArrowRecordError::from_arrow_error(status);
}
/// A core error carried unchanged.
inline ArrowRecordError core_failure(Error error) { return ArrowRecordError::from_core(std::move(error)); }

/// `type` with every text and byte view replaced by its offset twin (large
/// offsets: a view array's data may exceed what 32-bit offsets reach), through
/// structs, lists and maps; null when the type holds none.
[[nodiscard]] std::shared_ptr<::arrow::DataType> without_views(const std::shared_ptr<::arrow::DataType>& type);

/// `array` as the library's comparison and sort kernels take it: extension
/// arrays by their storage, dictionaries decoded to their values, runs
/// expanded, at any depth of these wrappings; the array itself otherwise.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::Array>> comparable(std::shared_ptr<::arrow::Array> array);

/// The library's take of `values` at `indices` (null indices give null
/// rows); views at any depth, which it has no take for, are taken in the
/// offsets layout of their values and handed back as views.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::Array>> take_values_at(const std::shared_ptr<::arrow::Array>& values,
                                                                           const ::arrow::Array& indices, bool checked);

/// `rows` answers of `answer(row)` as one array of `output`, built a window of
/// `kRowWindow` rows at a time so that memory stays bounded whatever the batch;
/// the windows' arrays are joined at the end.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::Array>> answers_by_window(
    std::int64_t rows, const Field& output, const std::function<Result<Scalar>(std::int64_t)>& answer);

/// `where.apply_reader`, filtering each batch only when it is pulled, on the
/// puller's thread, pulling nothing ahead (what a stream cut short by a limit
/// reads).
[[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> filter_when_pulled(
    const Filter& where, std::shared_ptr<::arrow::RecordBatchReader> reader);

/// Batches of fewer rows are answered whole on the calling thread: below
/// it, waking the pool's threads costs about what they save.
inline constexpr std::int64_t kSideBySideRows = std::int64_t{1} << 17;
/// The fewest rows a slice of side-by-side work holds.
inline constexpr std::int64_t kSliceRowsAtLeast = std::int64_t{1} << 15;

/// Up to 64 bits (`n`) of a bitmap from bit `pos`, reading only the bytes
/// they lie in.
inline std::uint64_t bitmap_word(const std::uint8_t* bits, std::int64_t pos, int n) {
  const std::uint8_t* p = bits + (pos >> 3);
  const int shift = static_cast<int>(pos & 7);
  if constexpr (std::endian::native == std::endian::little) {
    // A whole word: one load, and a ninth byte when it starts inside a byte.
    if (n == 64) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (shift == 0) return word;
      return (word >> shift) | (static_cast<std::uint64_t>(p[8]) << (64 - shift));
    }
  }
  const int bytes = (shift + n + 7) >> 3;
  unsigned __int128 gathered = 0;
  for (int b = 0; b < bytes; ++b) gathered |= static_cast<unsigned __int128>(p[b]) << (8 * b);
  auto word = static_cast<std::uint64_t>(gathered >> shift);
  if (n < 64) word &= (std::uint64_t{1} << n) - 1;
  return word;
}

/// Rows `begin` to `begin + length` of a batch.
struct RowSlice {
  std::int64_t begin = 0;
  std::int64_t length = 0;
};

/// The slices a batch of `rows` rows is answered over side by side, in row
/// order, covering every row; every cut but the end falls on a multiple of
/// 64 rows. Empty when the batch is answered whole: fewer than
/// `kSideBySideRows` rows, or a pool of one thread.
std::vector<RowSlice> side_by_side_slices(std::int64_t rows);

/// The rows of an array a mask (no nulls) keeps, through Arrow's filter
/// kernel. The string and binary views it has no case for (at any depth)
/// are filtered in their offset form and cast back.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::Array>> filter_rows(const std::shared_ptr<::arrow::Array>& array,
                                                                       const std::shared_ptr<::arrow::BooleanArray>& mask);
/// The same for every column of a batch; a large batch of flat columns is
/// filtered in row slices side by side on Arrow's CPU pool, the answer the
/// same as the whole filter's.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::RecordBatch>> filter_rows(
    const std::shared_ptr<::arrow::RecordBatch>& batch, const std::shared_ptr<::arrow::BooleanArray>& mask);

}  // namespace tessmar::expression::arrow
