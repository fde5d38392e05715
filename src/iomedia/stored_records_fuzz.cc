// Stored record containers under outside bytes: the first byte picks the
// encoding (Arrow IPC stream, Parquet, Arrow IPC file), the rest is the
// stored container. Counting, reading and a file footer's metadata never
// crash, and every batch handed on is valid.
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "ipc/stored_stream.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(stored_records) {
  if (size == 0) return 0;
  constexpr const char* kTypes[] = {"application/vnd.apache.arrow.stream", "application/vnd.apache.parquet",
                                    "application/vnd.apache.arrow.file"};
  holder::Buffer buffer(fuzz::as_text(data + 1, size - 1), MediaType::parse(kTypes[data[0] % 3]).value());
  if (data[0] % 3 == 2) (void)ipc::read_file_footer_metadata(buffer, size - 1);
  (void)buffer.row_size();
  (void)buffer.column_size();
  const Result<iobase::RecordOptions> options = buffer.record_options();
  TESSMAR_FUZZ_CHECK(options.ok());
  Result<std::shared_ptr<arrow::RecordBatchReader>> reader = buffer.read_arrow_reader(*options);
  if (!reader.ok()) return 0;
  for (int i = 0; i < 1024; ++i) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!(*reader)->ReadNext(&batch).ok() || batch == nullptr) break;
    TESSMAR_FUZZ_CHECK(batch->ValidateFull().ok());
    TESSMAR_FUZZ_CHECK(batch->schema()->Equals(*(*reader)->schema()));
  }
  return 0;
}
