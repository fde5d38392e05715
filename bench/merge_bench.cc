// Merge by keys in memory: 100,000 incoming rows (half of them new keys) into
// 1,000,000 stored rows, with int64 keys and with string keys. The data is
// the one bench_merge.py rebuilds for its polars baseline of the same rule:
// stored key i for row i; incoming row j has key (j * 7919) % 1,000,000 when
// j is even, else 1,000,000 + j. Prints "<key kind> <seconds>" per kind, the
// fastest of 5 rounds, after checking the merged row count.
#include <arrow/api.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "arrow/root_schema.h"
#include "bench_util.h"
#include "field/field.h"
#include "media/merge/merge.h"

namespace {

using namespace tessmar;
constexpr int kRounds = 5;
constexpr std::int64_t kStored = 1'000'000;
constexpr std::int64_t kIncoming = 100'000;
constexpr std::int64_t kBatch = 65'536;

std::int64_t incoming_key(std::int64_t j) { return j % 2 == 0 ? (j * 7919) % kStored : kStored + j; }

std::shared_ptr<arrow::Array> keys(bool text, std::int64_t first, std::int64_t count, bool incoming) {
  if (text) {
    arrow::StringBuilder builder;
    for (std::int64_t i = first; i < first + count; ++i) {
      (void)builder.Append("key-" + std::to_string(incoming ? incoming_key(i) : i));
    }
    return builder.Finish().ValueOrDie();
  }
  arrow::Int64Builder builder;
  for (std::int64_t i = first; i < first + count; ++i) (void)builder.Append(incoming ? incoming_key(i) : i);
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Array> values(std::int64_t first, std::int64_t count) {
  arrow::Int64Builder builder;
  for (std::int64_t i = first; i < first + count; ++i) (void)builder.Append(i * 3);
  return builder.Finish().ValueOrDie();
}

std::vector<std::shared_ptr<arrow::RecordBatch>> batches(const std::shared_ptr<arrow::Schema>& schema, bool text,
                                                         std::int64_t rows, bool incoming) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  for (std::int64_t first = 0; first < rows; first += kBatch) {
    const std::int64_t count = std::min(kBatch, rows - first);
    out.push_back(arrow::RecordBatch::Make(schema, count, {keys(text, first, count, incoming), values(first, count)}));
  }
  return out;
}

double run(bool text) {
  auto schema = arrow::schema({arrow::field("k", text ? arrow::utf8() : arrow::int64()), arrow::field("v", arrow::int64())});
  const Field root = arrow_records::root_field_from_schema("root", *schema).value();
  const auto stored = batches(schema, text, kStored, false);
  const auto incoming = batches(schema, text, kIncoming, true);
  return timing::best_seconds(kRounds, [&] {
    auto merged = media::merge::merge_by_keys(arrow::RecordBatchReader::Make(stored, schema).ValueOrDie(),
                                              arrow::RecordBatchReader::Make(incoming, schema).ValueOrDie(), root,
                                              {"k"}, true);
    if (!merged.ok()) {
      std::fprintf(stderr, "merge failed: %s\n", merged.error().display().c_str());
      std::exit(1);
    }
    std::int64_t rows = 0;
    std::shared_ptr<arrow::RecordBatch> batch;
    while ((*merged)->ReadNext(&batch).ok() && batch != nullptr) rows += batch->num_rows();
    if (rows != kStored + kIncoming / 2) {
      std::fprintf(stderr, "merged %lld rows\n", static_cast<long long>(rows));
      std::exit(1);
    }
  });
}

}  // namespace

// With an argument ("int64" or "string"), only that kind runs (for a profiler).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "int64") std::printf("int64 %.6f\n", run(false));
  if (only.empty() || only == "string") std::printf("string %.6f\n", run(true));
  return 0;
}
