// Grouping one 10,000,000-row batch by an int32 and a string partition
// column, as a partitioned write splits it. Row i has year = 2000 + i % 8,
// region = "r" + (i / 8) % 8 and v = i: 64 groups, interleaved row by row.
// bench_partitioned.py rebuilds the same table for its pyarrow baseline
// (Table.group_by, then one filter per group). Prints "group <seconds>
// <groups>", the fastest of 3 rounds, after checking the rows add up.
#include <arrow/api.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "media/partition_columns.h"

namespace {

using namespace tessmar;
constexpr int kRounds = 3;

std::int64_t rows_wanted() {
  const char* rows = std::getenv("BENCH_PARTITIONED_ROWS");
  return rows != nullptr ? std::atoll(rows) : 10'000'000;
}

std::shared_ptr<arrow::RecordBatch> batch(std::int64_t rows) {
  arrow::Int32Builder years;
  arrow::StringBuilder regions;
  arrow::Int64Builder values;
  (void)years.Reserve(rows);
  (void)regions.Reserve(rows);
  (void)regions.ReserveData(rows * 2);
  (void)values.Reserve(rows);
  const std::string names[8] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};
  for (std::int64_t i = 0; i < rows; ++i) {
    years.UnsafeAppend(static_cast<std::int32_t>(2000 + i % 8));
    regions.UnsafeAppend(names[(i / 8) % 8]);
    values.UnsafeAppend(i);
  }
  auto schema = arrow::schema({arrow::field("year", arrow::int32()), arrow::field("region", arrow::utf8()),
                               arrow::field("v", arrow::int64())});
  return arrow::RecordBatch::Make(schema, rows,
                                  {years.Finish().ValueOrDie(), regions.Finish().ValueOrDie(),
                                   values.Finish().ValueOrDie()});
}

}  // namespace

int main() {
  const std::int64_t rows = rows_wanted();
  const std::shared_ptr<arrow::RecordBatch> input = batch(rows);
  const std::vector<std::string> names = {"year", "region"};
  std::size_t groups = 0;
  const double seconds = timing::best_seconds(kRounds, [&] {
    auto columns = media::partition::check_partition_column(*input->schema(), names);
    if (!columns.ok()) std::abort();
    auto grouped = media::partition::group_by_partition(input, names, *columns);
    if (!grouped.ok()) std::abort();
    std::int64_t total = 0;
    for (const auto& group : *grouped) total += group.rows->num_rows();
    if (total != rows) std::abort();
    groups = grouped->size();
  });
  std::printf("group %.6f %zu\n", seconds, groups);
  return 0;
}
