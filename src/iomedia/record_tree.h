// The record surface of a kind that may hold records beneath it (a folder,
// or a path that is a folder or a file by what is there when asked): each
// operation takes the kind's storage role afresh, so a container answers
// through the container routines of iomedia/container_records.h and a leaf
// exactly as a single stored container does.
#pragma once

#include "iomedia/record_leaf.h"

namespace tessmar::iomedia {

/// A storage kind that is a container when its `kind` is a container kind.
class RecordTree : public RecordLeaf {
 public:
  Result<std::uint64_t> row_size() const override;
  Result<std::uint64_t> column_size() const override;
  /// The container record options, or the media type's as a leaf.
  Result<iobase::RecordOptions> record_options() const override;
  /// A container is refused with the container text; a leaf reads its footer.
  Result<parquet::ParquetFileStatistics> read_parquet_statistics() const override;
  Result<parquet::ParquetGeospatialStatistics> read_parquet_geospatial_statistics(
      std::string_view column) const override;
  Result<Field> read_arrow_field(const iobase::RecordOptions& options) const override;
  /// The container read, or the leaf's stored records.
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override;
  /// The partition-aware overwrite: a leaf is rewritten whole, a folder as a partitioned tree.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;
};

}  // namespace tessmar::iomedia
