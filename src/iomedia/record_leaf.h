// The record surface of a single-leaf storage kind (a memory buffer, a
// local file): one stored container, its encoding named by the kind's media
// type, every operation the generic leaf routine of iomedia/leaf_records.h.
#pragma once

#include "iobase/io_handle.h"

namespace tessmar::iomedia {

/// A storage handle holding one stored container; a kind derives from it
/// and keeps only its byte operations and its media type.
class RecordLeaf : public iobase::IOHandle {
 public:
  Result<std::uint64_t> row_size() const override;
  Result<std::uint64_t> column_size() const override;
  /// `RecordOptions::for_media_type` of the media type.
  Result<iobase::RecordOptions> record_options() const override;
  /// The footer statistics, after the leaf check of the media type's options.
  Result<parquet::ParquetFileStatistics> read_parquet_statistics() const override;
  /// The leaf check, then the geospatial scan (not built yet).
  Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const override;
  Result<Field> read_arrow_field(const iobase::RecordOptions& options) const override;
  /// The stored records, cast to the declared field, the read plan applied, then the limits.
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override;
  /// The leaf overwrite: the whole container rewritten.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;
  Status write_container(std::shared_ptr<arrow::RecordBatchReader> reader,
                         const iobase::RecordOptions& options) override;
  Status append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                             const iobase::RecordOptions& options) override;
  Status merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                            const iobase::RecordOptions& options) override;
};

}  // namespace tessmar::iomedia
