// The driver of bench/bench_storage_records.py: times the footer statistics
// of a Parquet member read through the zip member handle, the archive's
// directory dropped before each call so every call loads it again, and
// prints the seconds per call of the fastest of five rounds.
//   tessmar_bench_storage_records zipstats FILE MEMBER CALLS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bench_util.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "parquet/footer_statistics.h"
#include "zip/archive.h"
#include "zip/leaf.h"

using namespace tessmar;

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "zipstats") {
    std::fprintf(stderr, "usage: %s zipstats FILE MEMBER CALLS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string member = argv[3];
  const int calls = std::atoi(argv[4]);
  auto archive = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer(bytes)));
  bool failed = false;
  std::int64_t rows = 0;
  const double seconds = timing::best_seconds(5, [&] {
    for (int k = 0; k < calls && !failed; ++k) {
      if (!archive->close().ok()) failed = true;
      Result<tessmar::parquet::ParquetFileStatistics> stats = zip::ZipLeaf(archive, member).read_parquet_statistics();
      if (!stats.ok()) {
        std::fprintf(stderr, "%s\n", stats.error().display().c_str());
        failed = true;
        break;
      }
      rows = stats->num_rows;
    }
  });
  if (failed) return 1;
  std::printf("%.9f %lld\n", seconds / calls, static_cast<long long>(rows));
  return 0;
}
