// The JSON Lines document write of the record surface: the rows of an Arrow
// IPC stream (its path the one argument) through a `SerieReader` into one
// whole document held by a memory buffer. Prints the fastest round's
// seconds and the document's bytes; bench_records.py runs it beside its
// Python peers.
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/api.h>

#include <cstdio>

#include "bench_util.h"
#include "holder/buffer.h"
#include "serie/serie_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STREAM.arrows\n", argv[0]);
    return 2;
  }
  using namespace tessmar;
  std::size_t bytes = 0;
  bool failed = false;
  const double seconds = timing::best_seconds(3, [&] {
    auto file = arrow::io::ReadableFile::Open(argv[1]).ValueOrDie();
    auto stream = arrow::ipc::RecordBatchStreamReader::Open(file).ValueOrDie();
    SerieReader rows = SerieReader::create(nullptr, stream, CastOptions()).value();
    holder::Buffer document("", MediaType::parse("application/x-ndjson").value());
    const Status written = document.write_arrow(std::move(rows), IOMode::Overwrite, nullptr);
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.error().display().c_str());
      failed = true;
    }
    bytes = document.size();
  });
  if (failed) return 1;
  std::printf("%.6f %zu\n", seconds, bytes);
  return 0;
}
