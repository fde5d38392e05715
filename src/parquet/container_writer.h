// One Parquet file built in memory from a stream of record batches: the
// writer properties the record options set, row groups of exactly the set
// row count whatever the batch cuts, columns encoded on the write's own
// worker threads, and the footer with the options' pairs before the stored
// Arrow schema.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "error/record_result.h"

namespace parquet {
class WriterProperties;
}  // namespace parquet

namespace tessmar::iobase {
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::parquet {

/// The most row groups one file holds.
inline constexpr std::uint64_t kMaxRowGroups = 32'768;
/// The least pending bytes worth encoding on more than one thread.
inline constexpr std::uint64_t kParallelColumnFloor = 1'048'576;

/// While one lives on a thread, the Parquet writes that thread opens store
/// decimals of precision up to 9 as INT32 and up to 18 as INT64, as Iceberg
/// asks of its data files; wider ones stay fixed-length bytes. Scopes nest.
class DecimalsAsIntegers {
 public:
  DecimalsAsIntegers();
  ~DecimalsAsIntegers();
  DecimalsAsIntegers(const DecimalsAsIntegers&) = delete;
  DecimalsAsIntegers& operator=(const DecimalsAsIntegers&) = delete;
  /// Whether a scope is alive on the calling thread.
  static bool active();

 private:
  bool previous_;
};

/// The writer properties of the options: the Parquet writer's defaults with
/// the page compression (codec and level), the row-group length and, when
/// any, the footer pairs set; decimals as integers under `DecimalsAsIntegers`.
std::shared_ptr<::parquet::WriterProperties> writer_properties(const iobase::RecordOptions& options,
                                                               std::uint64_t rows_per_group);

/// The footer pairs of a write: the options' pairs less the first
/// "ARROW:schema", then "ARROW:schema" as the Arrow writer encodes `schema`.
RecordResult<std::shared_ptr<const arrow::KeyValueMetadata>> footer_metadata(const iobase::RecordOptions& options,
                                                                             const arrow::Schema& schema);

/// The state of one Parquet write; opened, fed, finished once.
class ParquetContainerWriter {
 public:
  /// A writer of batches of `schema`; `workers` below 2 encodes on the caller
  /// alone. The file goes to `sink` as it is encoded when one is given, else
  /// to a buffer of its own that `finish` answers.
  static RecordResult<ParquetContainerWriter> open(std::shared_ptr<arrow::Schema> schema,
                                                   const iobase::RecordOptions& options, std::uint64_t workers,
                                                   std::shared_ptr<arrow::io::OutputStream> sink = nullptr);
  ParquetContainerWriter(ParquetContainerWriter&&) noexcept;
  ParquetContainerWriter& operator=(ParquetContainerWriter&&) noexcept;
  ~ParquetContainerWriter();

  /// Feeds the rows of a batch of the writer's schema, cut so that every
  /// row group but the last holds exactly the rows per group.
  RecordStatus write_batch(const std::shared_ptr<arrow::RecordBatch>& batch);
  /// Finishes the open row group and the footer, and answers the file
  /// (none when it went to a sink of the caller's).
  RecordResult<std::shared_ptr<arrow::Buffer>> finish();
  /// The row groups begun so far.
  std::uint64_t row_groups() const;

  struct State;

 private:
  explicit ParquetContainerWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tessmar::parquet
