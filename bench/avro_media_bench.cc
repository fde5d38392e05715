// The row count of an Avro container through the Avro record medium: `open`
// of a medium over the local file (its path the one argument), which walks
// the block frames once, then `row_size` from what it kept. One run; prints
// its seconds and the count. bench_records.py runs it beside fastavro's
// block reader.
#include <cstdio>

#include "bench_util.h"
#include "holder/io_base.h"
#include "iomedia/media_handles.h"
#include "local/local_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONTAINER.avro\n", argv[0]);
    return 2;
  }
  using namespace tessmar;
  std::uint64_t rows = 0;
  bool failed = false;
  const double seconds = timing::best_seconds(1, [&] {
    iomedia::Avro medium(iobase::IOBase(local::LocalFile::from_path(argv[1]).value()),
                         iobase::RecordOptions::of_encoding(iobase::RecordEncoding::Avro));
    const Status opened = medium.open();
    const Result<std::uint64_t> counted = opened.ok() ? medium.row_size() : Result<std::uint64_t>(opened.error());
    if (!counted.ok()) {
      std::fprintf(stderr, "%s\n", counted.error().display().c_str());
      failed = true;
      return;
    }
    rows = *counted;
  });
  if (failed) return 1;
  std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(rows));
  return 0;
}
