// The stored-record reader over outside bytes in a memory handle: every
// batch a pull hands on passes full validation or the pull fails; a declared
// root naming the first stored column projects without a crash.
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "arrow/root_schema.h"
#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "media/records/stored_records.h"

namespace {

namespace records = tessmar::media::records;
using tessmar::Field;
using tessmar::Result;
using tessmar::iobase::RecordOptions;

// Pulls at most 1024 batches; false when the reader cannot be opened.
bool pull_all(const tessmar::holder::Buffer& buffer, const RecordOptions& options,
              std::shared_ptr<arrow::Schema>* schema) {
  Result<records::Batches> reader = records::read_stored_records(buffer, options);
  if (!reader.ok()) return false;
  *schema = (*reader)->schema();
  for (int i = 0; i < 1024; ++i) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!(*reader)->ReadNext(&batch).ok() || batch == nullptr) break;
    TESSMAR_FUZZ_CHECK(batch->ValidateFull().ok());
  }
  return true;
}

}  // namespace

TESSMAR_FUZZ_TARGET(ipc_records) {
  tessmar::holder::Buffer buffer(tessmar::fuzz::as_text(data, size),
                                 tessmar::MediaType::parse("application/vnd.apache.arrow.stream").value());
  RecordOptions options = RecordOptions::of_encoding(tessmar::iobase::RecordEncoding::Ipc);
  std::shared_ptr<arrow::Schema> schema;
  if (!pull_all(buffer, options, &schema) || schema->num_fields() < 2) return 0;
  Result<Field> root = tessmar::arrow_records::root_field_from_schema("row", arrow::Schema({schema->field(0)}));
  if (!root.ok()) return 0;
  options.declared_field = std::make_shared<const Field>(std::move(root).value());
  std::shared_ptr<arrow::Schema> projected;
  if (pull_all(buffer, options, &projected)) TESSMAR_FUZZ_CHECK(projected->num_fields() == 1);
  return 0;
}
