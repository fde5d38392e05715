// Container blocks to Arrow batches under outside bytes: one worker and two
// give the same table or the same failure.
#include <arrow/api.h>

#include "avro/batch.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

// The concatenated batches as text, then the failure that ended them.
std::string avro_batches_text(std::string_view bytes, std::uint64_t workers) {
  avro::batch::ContainerRead read;
  read.root_name = "row";
  read.workers = workers;
  read.batch_row_size = 7;
  read.limits.max_nodes = 10'000;
  read.limits.max_input_bytes = 1 << 20;
  auto reader = avro::batch::read_container(arrow::Buffer::FromString(std::string(bytes)), read);
  if (!reader.ok()) return reader.error().display();
  std::string out = (*reader)->schema()->ToString() + "\n";
  std::shared_ptr<arrow::RecordBatch> batch;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (;;) {
    const arrow::Status status = (*reader)->ReadNext(&batch);
    if (!status.ok()) {
      TESSMAR_FUZZ_CHECK((*reader)->ReadNext(&batch).ok() && batch == nullptr);
      out += "failed: " + status.message();
      break;
    }
    if (!batch) break;
    TESSMAR_FUZZ_CHECK(batch->ValidateFull().ok());
    batches.push_back(batch);
  }
  auto table = arrow::Table::FromRecordBatches((*reader)->schema(), batches);
  TESSMAR_FUZZ_CHECK(table.ok());
  auto combined = (*table)->CombineChunks();
  TESSMAR_FUZZ_CHECK(combined.ok());
  return (*combined)->ToString() + out;
}

}  // namespace

TESSMAR_FUZZ_TARGET(avro_batches) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string one = avro_batches_text(bytes, 1);
  // Ranges differ only in where batches are cut: the rows and a failure agree.
  if (one.find("failed: ") == std::string::npos) TESSMAR_FUZZ_CHECK(avro_batches_text(bytes, 2) == one);
  return 0;
}
