// Values turned into record streams: a record run or the chunks of a chunked
// column as a `SerieReader` under a tabular root, a `SerieReader` as the
// Arrow batch stream the record writers pull, one batch as a stream of one.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "chunked_serie/chunked_serie.h"
#include "error/error.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::iomedia {

/// A stream of the one batch under its own schema: the batch, then the end.
std::shared_ptr<arrow::RecordBatchReader> one_batch_reader(std::shared_ptr<arrow::RecordBatch> batch);

/// The held-run `SerieReader` over one record run: a struct run as the
/// columns of its root (the field made non-null), any other run as the one
/// column of a non-null root "row". A schema-free run is refused at "$"
/// ("a schema-free run declares no field"); a struct run with absent rows
/// is refused when its batch is built.
Result<SerieReader> run_field(Serie run);
/// The held-run `SerieReader` with one record serie per chunk, in order.
Result<SerieReader> chunked_run_reader(const ChunkedSerie& chunked);

/// The forms a value to write arrives in.
using SerieValue = std::variant<ChunkedSerie, SerieReader, std::shared_ptr<arrow::RecordBatchReader>, Serie>;

/// The `SerieReader` a value is written as: a live reader compiled against
/// the declared field (none: its own schema) with the `safe` flag; a
/// chunked serie, a `SerieReader` or a run as their held readers, recast to
/// the declared field when one is given.
Result<SerieReader> serie_reader_from_value(SerieValue value, const Field* declared, bool safe);

/// The batches of a `SerieReader` for the record writers: an empty stream
/// when it holds nothing, the held series as batches, a live stream as it
/// is when its plan changes nothing, else a stream casting each batch that
/// ends at its first failure.
Result<std::shared_ptr<arrow::RecordBatchReader>> into_batch_reader(SerieReader reader);

/// Pulls up to `n` items of a stream and drops them (an error counts as an
/// item); answers how many were missing when the end came first.
std::uint64_t skip_batches(arrow::RecordBatchReader& reader, std::uint64_t n);
/// The item after skipping `n`: a batch, the end (null), or an error.
Result<std::shared_ptr<arrow::RecordBatch>> nth_batch(arrow::RecordBatchReader& reader, std::uint64_t n);

}  // namespace tessmar::iomedia
