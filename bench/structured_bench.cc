// The JSON Lines record read: a .jsonl file (its path the one argument)
// read through a local file handle's `read_arrow`, every window pulled.
// Prints the fastest round's seconds and the rows read; bench_structured.py
// runs it beside its Python peers.
#include <cstdio>

#include "bench_util.h"
#include "local/local_file.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROWS.jsonl\n", argv[0]);
    return 2;
  }
  using namespace tessmar;
  std::uint64_t rows = 0;
  bool failed = false;
  const auto report = [&](const Error& error) {
    std::fprintf(stderr, "%s\n", error.display().c_str());
    failed = true;
  };
  const double seconds = timing::best_seconds(3, [&] {
    rows = 0;
    auto file = local::LocalFile::from_path(argv[1]);
    if (!file.ok()) return report(file.error());
    Result<SerieReader> read = (*file)->read_arrow(nullptr);
    if (!read.ok()) return report(read.error());
    for (;;) {
      RecordResult<std::optional<Serie>> next = read->next();
      if (!next.ok()) return report(error_from_arrow_record(next.error()));
      if (!next->has_value()) break;
      rows += (*next)->len();
    }
  });
  if (failed) return 1;
  std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(rows));
  return 0;
}
