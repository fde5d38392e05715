// The record surface of a local file: one stored container, its media type
// named by the file name unless one is declared.
#include "local/local_file.h"

#include "field/field.h"
#include "iomedia/leaf_records.h"

namespace tessmar::local {

using iobase::RecordOptions;

// Each record operation here passes the handle itself to an iomedia function and returns its
// result or error unchanged. None of them takes `lock_`: the positional calls lock for themselves,
// and the mutex is not recursive, so holding it here would deadlock as soon as a called function
// read or wrote through the handle.
Result<std::uint64_t> LocalFile::row_size() const { return iomedia::leaf_row_size(*this); }
Result<std::uint64_t> LocalFile::column_size() const { return iomedia::leaf_column_size(*this); }
Result<RecordOptions> LocalFile::record_options() const { return iomedia::leaf_record_options(*this); }
Result<Field> LocalFile::read_arrow_field(const RecordOptions& options) const {
  return iomedia::leaf_root_field(*this, options);
}
// Const does not mean untouched: `state_` is mutable, so a read through this handle may still open
// its descriptor.
Result<std::shared_ptr<arrow::RecordBatchReader>> LocalFile::read_arrow_reader(const RecordOptions& options) const {
  return iomedia::read_leaf_records(*this, options);
}
// The reader is moved on, so this frame keeps no reference to it. It is a forward-only stream, so
// batches already drawn are not there for a second attempt.
Status LocalFile::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return iomedia::overwrite_leaf(*this, std::move(reader), options);
}
Status LocalFile::write_container(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  // The qualifier is needed: inside the class the bare name finds this member, which hides the
  // namespace function and does not take three arguments.
  return iomedia::write_container(*this, std::move(reader), options);
}
Status LocalFile::append_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return iomedia::append_leaf(*this, std::move(reader), options);
}
Status LocalFile::merge_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader, const RecordOptions& options) {
  return iomedia::merge_leaf(*this, std::move(reader), options);
}

}  // namespace tessmar::local
