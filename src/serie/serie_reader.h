// A stream of record series: every batch of an Arrow record batch stream cast
// onto one record root by a plan compiled before the first batch is pulled,
// or series held in memory handed out as they are.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "cast/batch_cast.h"
#include "cast/cast_options.h"
#include "error/record_result.h"
#include "field/field.h"
#include "serie/serie.h"

namespace arrow {
struct ArrayData;
class DataType;
class RecordBatchReader;
class Schema;
class Status;
}  // namespace arrow

namespace tessmar {

class ChunkedSerie;

namespace arrow_records {
class ColumnBatchReader;
}  // namespace arrow_records

/// Record series read from a batch stream or held in memory. May move
/// between threads; never used from two at once.
class SerieReader {
 public:
  /// A reader over `reader`, whose schema is asked without pulling a batch.
  /// Without a target the root is the schema's fields under "row"; a target
  /// must be a non-null struct ("cast target {name} is not a non-null record
  /// root, so it is not a table"), refused before anything is compiled. The
  /// plan from the schema to the root is compiled now. On failure `reader`
  /// is released before the error is answered.
  static RecordResult<SerieReader> create(const Field* target, std::shared_ptr<arrow::RecordBatchReader> reader,
                                          const CastOptions& options);
  /// A reader handing out `series` as they are, in order, under `root` (a
  /// non-null struct); nothing is cast or checked.
  static RecordResult<SerieReader> from_held(FieldRef root, std::vector<Serie> series);
  /// A reader over one held serie: a record serie as the batch it is, any
  /// other as the one column of a root "row". A schema-free run is refused
  /// ("a schema-free run declares no field").
  static RecordResult<SerieReader> from_serie(Serie serie);
  /// A reader over the chunks of a chunked serie, one record serie per chunk:
  /// a record chunk as it is, any other as the one column of a root "row".
  /// Nothing is cast, copied or read.
  static RecordResult<SerieReader> from_chunked(const ChunkedSerie& chunked);

  /// The next serie, none at the end. After an error or the end every later
  /// pull answers the end; the stream is released at once.
  RecordResult<std::optional<Serie>> next();

  /// Keeps `owner` alive as long as this reader, or the batch reader it
  /// becomes, may still pull its stream (a handle the stream reads through).
  void keep_alive(std::shared_ptr<const void> owner) { owner_ = std::move(owner); }

  /// The record root every serie is typed by: a non-null struct field.
  const FieldRef& root() const { return root_; }
  /// The root's Arrow schema.
  const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }
  /// Whether no serie is left to pull.
  bool spent() const { return state_ == State::Spent; }
  /// Whether the next pull only reads memory, never waiting on its stream,
  /// and the batch it reads holds fewer than `bytes` in its buffers: held
  /// series, a spent reader, or a stream handing its columns alone once its
  /// batches pass through, whose next batch is that small.
  bool next_in_memory_below(std::int64_t bytes) const;

  /// The batches not yet pulled, consuming the reader: an empty reader of the
  /// root's schema when spent, the held series as batches when held, and when
  /// reading the stream itself if the plan is the identity (it reports its
  /// own schema), else a reader casting each batch and reporting the root's
  /// schema (a failed batch boxes its record error; the stream is released).
  static RecordResult<std::shared_ptr<arrow::RecordBatchReader>> into_batch_reader(SerieReader reader);

  /// The batch reader a source of batches is read through: without a target
  /// the source itself; with one, `create` then `into_batch_reader`.
  static RecordResult<std::shared_ptr<arrow::RecordBatchReader>> make(
      const Field* target, std::shared_ptr<arrow::RecordBatchReader> source, const CastOptions& options);

 private:
  enum class State : std::uint8_t { Reading, Held, Spent };
  static RecordResult<std::shared_ptr<arrow::RecordBatchReader>> into_batch_reader_of(SerieReader reader);
  SerieReader(State state, FieldRef root, std::shared_ptr<arrow::Schema> schema) noexcept;
  void release();
  // The pull of a stream handing its columns alone, once its batches pass through.
  RecordResult<std::optional<Serie>> next_columns();
  // The record serie of one batch's rows and columns, typed by the schema
  // they were cast under.
  // `as_valid`: the struct of the rows' schema is known to enter the root's
  // door as it stands, so its data goes straight to the column build.
  RecordResult<std::optional<Serie>> column_of(std::int64_t rows,
                                               std::vector<std::shared_ptr<arrow::ArrayData>> columns,
                                               std::shared_ptr<arrow::Schema> rows_schema, bool as_valid = false);

  std::shared_ptr<const void> owner_;  // outlives the stream: declared before it
  State state_;
  std::shared_ptr<arrow::RecordBatchReader> stream_;  // reading only
  std::vector<Serie> held_;                           // held only
  std::size_t cursor_ = 0;
  std::optional<ArrowCastPlan> plan_;  // reading only
  std::shared_ptr<arrow::DataType> planned_;  // the struct of the planned schema's fields
  std::shared_ptr<arrow::Schema> matched_;    // the last batch schema found to match it
  std::shared_ptr<arrow::Schema> rows_schema_;  // the schema of the last cast batch
  std::shared_ptr<arrow::DataType> rows_type_;  // the struct of its fields, made once
  bool passes_through_ = false;  // the plan hands every batch of its schema back as it is
  std::shared_ptr<arrow::Schema> through_;       // a batch schema whose cast answered its own columns
  std::shared_ptr<arrow::Schema> through_rows_;  // the schema that cast answered them under
  // The stream, when it hands batches as columns, and the schema its batches carry.
  arrow_records::ColumnBatchReader* columns_ = nullptr;
  std::shared_ptr<arrow::Schema> columns_schema_;
  std::optional<bool> as_valid_;  // whether the columns' struct enters the root's door as it stands
  std::shared_ptr<arrow::ArrayData> rows_data_;  // the last such struct's data, kept by nothing else
  FieldRef root_;
  std::shared_ptr<arrow::Schema> schema_;
};

/// The `ArrowRecordError` a failed pull of a stream carries boxed, or null.
const ArrowRecordError* record_error_of(const arrow::Status& status);

}  // namespace tessmar
