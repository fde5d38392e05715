// The record surface of coded handles. A coded stream is the handle the
// record readers and writers work on: its byte operations present the
// decoded bytes and carry writes back through the coding, so nothing here
// decodes or encodes. Over a folder it is a container, listed through the
// inner handle.
#include <arrow/record_batch.h>

#include "coding/coded_handle.h"
#include "field/field.h"
#include "holder/io_base.h"
#include "iomedia/container_records.h"
#include "iomedia/leaf_records.h"
#include "media/write_entry.h"
#include "parquet/footer_statistics.h"
#include "serie/serie_reader.h"

namespace tessmar::coding {

using iobase::RecordOptions;
using Batches = std::shared_ptr<arrow::RecordBatchReader>;

// Both branches are given this handle rather than the inner one, so the byte reads they make come
// back decoded. Which branch runs is asked on each call, not remembered.
Result<std::uint64_t> CodedHandle::row_size() const {
  if (identity()) return inner_->row_size();
  return iomedia::holds_records_beneath(*this) ? iomedia::container_row_size(*this) : iomedia::leaf_row_size(*this);
}

Result<std::uint64_t> CodedHandle::column_size() const {
  if (identity()) return inner_->column_size();
  return iomedia::holds_records_beneath(*this) ? iomedia::container_column_size(*this)
                                               : iomedia::leaf_column_size(*this);
}

Result<RecordOptions> CodedHandle::record_options() const {
  if (identity()) return inner_->record_options();
  return iomedia::holds_records_beneath(*this) ? iomedia::container_record_options(*this)
                                               : iomedia::leaf_record_options(*this);
}

// Only a leaf can yield statistics here. Over a container the call ends in an error, and the steps
// below decide which one.
Result<parquet::ParquetFileStatistics> CodedHandle::read_parquet_statistics() const {
  if (identity()) return inner_->read_parquet_statistics();
  if (!iomedia::holds_records_beneath(*this)) return iomedia::read_leaf_parquet_statistics(*this);
  TM_ASSIGN_OR_RETURN(const RecordOptions options, record_options());
  // This check runs before the general refusal, so options that fail it report their own error and
  // the rest get the unsupported one.
  TM_TRY(iomedia::require_parquet_leaf(options, true));
  return unsupported("read_parquet_statistics");
}

Result<parquet::ParquetGeospatialStatistics> CodedHandle::read_parquet_geospatial_statistics(
    std::string_view column) const {
  if (identity()) return inner_->read_parquet_geospatial_statistics(column);
  // The container question is passed as a callback instead of being answered first, which leaves
  // it to the callee whether and when to ask. The callback captures this handle, so it must not be
  // kept beyond the call.
  return iomedia::read_leaf_parquet_geospatial_statistics(*this, column,
                                                          [this] { return iomedia::holds_records_beneath(*this); });
}

Result<Field> CodedHandle::read_arrow_field(const RecordOptions& options) const {
  if (identity()) return inner_->read_arrow_field(options);
  return iomedia::holds_records_beneath(*this) ? iomedia::container_root_field(*this, options)
                                               : iomedia::leaf_root_field(*this, options);
}

// The handle is passed by reference to the record readers, and a leaf read goes through pread,
// pstream_bytes and the other overrides. Writes still pending in value_ are therefore visible to
// it before they are published.
Result<Batches> CodedHandle::read_arrow_reader(const RecordOptions& options) const {
  if (identity()) return inner_->read_arrow_reader(options);
  return iomedia::holds_records_beneath(*this) ? iomedia::read_container_records(*this, options)
                                               : iomedia::read_leaf_records(*this, options);
}

Result<SerieReader> CodedHandle::read_arrow(const RecordOptions* options) const {
  if (identity()) return inner_->read_arrow(options);
  // The qualified name calls the base version directly. An unqualified call would dispatch back to
  // this override and recurse without end. The options pointer is handed on as received, null
  // included.
  return IOHandle::read_arrow(options);
}

Status CodedHandle::write_arrow(SerieReader value, IOMode mode, const RecordOptions* options) {
  if (identity()) return inner_->write_arrow(std::move(value), mode, options);
  // Qualified for the same reason as in read_arrow. The reader is moved in exactly one of the two
  // branches, so it is consumed once.
  return IOHandle::write_arrow(std::move(value), mode, options);
}

Status CodedHandle::overwrite_arrow_reader(Batches reader, const RecordOptions& options) {
  if (identity()) return inner_->overwrite_arrow_reader(std::move(reader), options);
  // Unlike the reads, the writers make no choice between leaf and container here; the callee gets
  // this handle and the options and has to handle both.
  return iomedia::overwrite_container(*this, std::move(reader), options);
}

Status CodedHandle::write_container(Batches reader, const RecordOptions& options) {
  if (identity()) return inner_->write_container(std::move(reader), options);
  return iomedia::write_container(*this, std::move(reader), options);
}

Status CodedHandle::append_arrow_reader(Batches reader, const RecordOptions& options) {
  if (identity()) return inner_->append_arrow_reader(std::move(reader), options);
  // Passing this handle is what keeps the coding in the path: handing over the inner handle would
  // add plain records to encoded bytes.
  return media::partition::append_reader(*this, std::move(reader), options);
}

Status CodedHandle::merge_arrow_reader(Batches reader, const RecordOptions& options) {
  if (identity()) return inner_->merge_arrow_reader(std::move(reader), options);
  // A merge has to read existing records as well as write, and through this handle both directions
  // use the decoded form.
  return media::partition::merge_reader(*this, std::move(reader), options);
}

}  // namespace tessmar::coding
