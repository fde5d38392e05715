// The byte matcher over log lines: one search with captures per line, the
// automaton first and the capture pass over the span it found. Without
// arguments it times 1,000,000 generated lines against the row header of
// ULBRIDGE logs; bench/bench_regex.py passes a pattern and a file of lines
// instead and compares the figure with Python's peers. Prints the seconds
// and how many lines matched.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "regex/matcher.h"

namespace {

constexpr const char* kRowHeader =
    R"(^(?P<timestamp>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(?:_\d{3})?) \[(?P<msgthreadid>[1-9]\d*)(?:-(?P<msgsessionid>[0-9a-f]{8}):(?P<msgctxid>[0-9a-f]{10}):(?P<msgseqnum>\d+))?\] \[(?P<msgpluginid>[^\]]+)\] \((?P<level>[A-Z]+)\) )";

std::vector<std::string> generated(std::size_t n) {
  std::vector<std::string> lines;
  lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "2024-03-05 12:%02zu:%02zu.%03zu [%zu-0a1b2c3d:00aa11bb22:%zu] [fix.session] (INFO) 8=FIX.4.4|35=D|11=%zu",
                  (i / 60) % 60, i % 60, i % 1000, 1 + i % 17, i, i);
    lines.emplace_back(i % 10 == 9 ? std::string("    continuation of the previous record ") + line : line);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = kRowHeader;
  std::vector<std::string> lines;
  if (argc >= 3) {
    pattern = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  } else {
    lines = generated(1'000'000);
  }
  auto compiled = tessmar::regex::ByteRegex::compile(pattern);
  if (!compiled.ok()) {
    std::fprintf(stderr, "%s\n", compiled.error().display().c_str());
    return 1;
  }
  std::size_t matched = 0;
  tessmar::regex::CaptureSpans spans;
  const double seconds = tessmar::timing::best_seconds(1, [&] {
    matched = 0;
    for (const std::string& line : lines) matched += compiled->captures_at(line, 0, spans) ? 1 : 0;
  });
  std::printf("regex search with captures: %zu lines, %zu matched, seconds %.6f\n", lines.size(), matched, seconds);
  return 0;
}
