// Record batch streams around `SerieReader`: a batch seen as one struct
// array, two readers chained onto one root, and the rows of a stream handed
// out one at a time and batched back lazily.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "error/error.h"
#include "error/record_result.h"
#include "field/field.h"
#include "serie/record_rows.h"

namespace arrow {
struct ArrayData;
class DataType;
class RecordBatch;
class RecordBatchReader;
class StructArray;
}  // namespace arrow

namespace tessmar::chunked_serie {

/// The batch as one non-null struct array of its row count whose children
/// are its columns under the schema's fields; a batch of no columns keeps
/// its row count.
std::shared_ptr<arrow::StructArray> batch_struct_array(const arrow::RecordBatch& batch);
/// The same under a struct type of the schema's fields made already (the
/// batches of one stream share theirs).
std::shared_ptr<arrow::StructArray> batch_struct_array(const arrow::RecordBatch& batch,
                                                       std::shared_ptr<arrow::DataType> type);
/// The same of a batch given as its row count and columns, taken over.
std::shared_ptr<arrow::StructArray> columns_struct_array(std::int64_t rows,
                                                         std::vector<std::shared_ptr<arrow::ArrayData>> columns,
                                                         std::shared_ptr<arrow::DataType> type);

/// Every batch of `left`, then every batch of `right`, each cast onto the
/// root merged from their schemas alone: left's columns in order (a column
/// both sides hold, matched by ASCII-case-insensitive name, is nullable when
/// either side's is; one only the left holds becomes nullable), then the
/// right's columns the left lacks, made nullable. A shared column of two
/// data types or two `PARQUET:field_id`s is refused, naming both sides.
/// Nothing is pulled before the caller's first pull; on failure both
/// readers are released.
RecordResult<std::shared_ptr<arrow::RecordBatchReader>> combine_readers(std::shared_ptr<arrow::RecordBatchReader> left,
                                                                        std::shared_ptr<arrow::RecordBatchReader> right);

/// Every batch of `left`, then of `right`, each cast onto `root` (nullability
/// "default", representation "value"); left is asked first on every pull.
RecordResult<std::shared_ptr<arrow::RecordBatchReader>> chain_readers(std::shared_ptr<arrow::RecordBatchReader> left,
                                                                      std::shared_ptr<arrow::RecordBatchReader> right,
                                                                      const Field& root, bool safe);

/// The rows a batch stream holds under its record root, pulled lazily.
struct RowSource {
  FieldRef root;                               ///< a non-null struct field
  std::unique_ptr<serie::RecordsRowIter> rows;  ///< the rows, in stream order
};

/// The most rows one batch of `batch_reader_from_rows` holds.
inline constexpr std::uint64_t kRowsBatchSize = 65536;

/// The rows of `reader` one at a time under the root its schema gives
/// ("row"); nothing is pulled yet. On failure the reader is released.
Result<RowSource> rows_from_batch_reader(std::shared_ptr<arrow::RecordBatchReader> reader);

/// The rows of a source as a batch stream of the root's schema, at most
/// `kRowsBatchSize` rows a batch, nothing pulled yet; a root that is not a
/// non-null struct is refused before any row is pulled.
Result<std::shared_ptr<arrow::RecordBatchReader>> batch_reader_from_rows(RowSource source);

}  // namespace tessmar::chunked_serie
