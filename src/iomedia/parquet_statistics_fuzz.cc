// Footer statistics under outside bytes: the input is a stored Parquet
// file, its tail and footer decoded into the statistics and their record.
// Never a crash, every row-group size sum checked, the same answer when
// asked again.
#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "parquet/footer_statistics.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(parquet_statistics) {
  const holder::Buffer buffer(fuzz::as_text(data, size), MediaType::parse("application/vnd.apache.parquet").value());
  const Result<tessmar::parquet::ParquetFileStatistics> first = buffer.read_parquet_statistics();
  const Result<tessmar::parquet::ParquetFileStatistics> again = buffer.read_parquet_statistics();
  TESSMAR_FUZZ_CHECK(first.ok() == again.ok());
  if (!first.ok()) {
    TESSMAR_FUZZ_CHECK(first.error().display() == again.error().display());
    return 0;
  }
  TESSMAR_FUZZ_CHECK(first->num_rows == again->num_rows);
  TESSMAR_FUZZ_CHECK(first->row_groups.size() == again->row_groups.size());
  for (std::size_t g = 0; g < first->row_groups.size(); ++g) {
    const tessmar::parquet::ParquetRowGroupStatistics& group = first->row_groups[g];
    std::int64_t sum = 0;
    for (const tessmar::parquet::ParquetColumnStatistics& column : group.columns) {
      TESSMAR_FUZZ_CHECK(!__builtin_add_overflow(sum, column.compressed_size, &sum));
    }
    TESSMAR_FUZZ_CHECK(sum == group.compressed_size);
    TESSMAR_FUZZ_CHECK(group.compressed_size == again->row_groups[g].compressed_size);
  }
  // The field names of every level are fixed and distinct: the record is always built.
  TESSMAR_FUZZ_CHECK(tessmar::parquet::metadata::statistics_record(*first).ok());
  return 0;
}
