// The driver of bench/bench_zip.py: times one zip read over an archive file
// held in memory and prints the fastest of five rounds in seconds.
//   tessmar_bench_zip members FILE    load, then every member decoded whole
//   tessmar_bench_zip directory FILE  the directory loaded
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "zip/archive.h"
#include "zip/leaf.h"

using namespace tessmar;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s members|directory FILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  bool failed = false;
  std::uint64_t total = 0;
  // One archive over the bytes; each round drops its directory first, so
  // every round loads it again and reads every member afresh.
  auto archive = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer(bytes)));
  double seconds = 1e30;
  for (int round = 0; round < 5; ++round) {
    if (!archive->close().ok()) failed = true;
    const auto start = timing::Clock::now();
    std::vector<std::string> keys;
    {
      auto held = archive->lock();
      Result<zip::ZipDirectory*> dir = archive->read_directory();
      if (!dir.ok()) {
        failed = true;
        break;
      }
      if (mode != "directory") {
        keys.reserve((*dir)->members.size());
        for (const auto& [key, entry] : (*dir)->members) keys.push_back(key);
      }
    }
    for (const std::string& key : keys) {
      Result<std::string> member = zip::ZipMember::decode(archive, key);
      if (!member.ok()) {
        failed = true;
        break;
      }
      total += member->size();
    }
    seconds = std::min(seconds, timing::seconds_since(start));
  }
  if (failed) {
    std::fprintf(stderr, "reading %s failed\n", argv[2]);
    return 1;
  }
  std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(total));
  return 0;
}
