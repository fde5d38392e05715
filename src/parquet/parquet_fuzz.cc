// Stored Parquet bytes from outside: the footer read from the tail and the
// range plan over it never reach past the file; a small file read through
// the chunk store hands on only batches that pass full validation.
#include <arrow/record_batch.h>
#include <parquet/metadata.h>

#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "parquet/chunk_store.h"
#include "parquet/footer.h"
#include "parquet/stored_read.h"

namespace {

tessmar::holder::Buffer parquet_buffer(const std::uint8_t* data, std::size_t size) {
  return tessmar::holder::Buffer(tessmar::fuzz::as_text(data, size),
                                 tessmar::MediaType::parse("application/vnd.apache.parquet").value());
}

}  // namespace

TESSMAR_FUZZ_TARGET(parquet_footer) {
  const tessmar::holder::Buffer buffer = parquet_buffer(data, size);
  tessmar::RecordResult<tessmar::parquet::Footer> footer = tessmar::parquet::read_footer_record(buffer);
  const std::string_view bytes = tessmar::fuzz::as_text(data, size);
  tessmar::Result<std::optional<tessmar::parquet::Footer>> tail =
      tessmar::parquet::footer_from_tail(buffer, size, bytes.substr(bytes.size() > 65536 ? bytes.size() - 65536 : 0));
  TESSMAR_FUZZ_CHECK(tail.ok());
  if (!footer.ok()) return 0;
  for (const auto& range : tessmar::parquet::column_chunk_ranges(**footer, std::nullopt, std::nullopt, size)) {
    TESSMAR_FUZZ_CHECK(range.start < range.end && range.end <= size);
  }
  return 0;
}

TESSMAR_FUZZ_TARGET(parquet_records) {
  const tessmar::holder::Buffer buffer = parquet_buffer(data, size);
  if (size == 0) return 0;
  for (const bool limited : {false, true}) {
    tessmar::parquet::StoredParquetRead read;
    if (limited) read.max_row_size = 3;
    auto reader = tessmar::parquet::read_stored_parquet(buffer, size, read);
    if (!reader.ok()) continue;
    for (int i = 0; i < 1024; ++i) {
      std::shared_ptr<arrow::RecordBatch> batch;
      if (!(*reader)->ReadNext(&batch).ok() || batch == nullptr) break;
      TESSMAR_FUZZ_CHECK(batch->ValidateFull().ok());
    }
  }
  return 0;
}
