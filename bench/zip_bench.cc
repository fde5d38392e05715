// The driver of bench/bench_zip.py: times one zip read over an archive file
// held in memory and prints the fastest of five rounds in seconds.
//   tessmar_bench_zip members FILE    load, then every member decoded whole
//   tessmar_bench_zip directory FILE  the directory loaded
//   tessmar_bench_zip write FILE OUT  FILE's bytes written as the member big.csv
//                                     of a new archive, saved to OUT
//   tessmar_bench_zip commits FILE    1,000 members of FILE's bytes, each committed
//   tessmar_bench_zip seeks FILE      200 reads of 4 KiB at scattered offsets of big.csv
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

namespace {

// The fastest of five rounds of `body`, which answers whether it worked.
template <class Body>
int timed(Body body) {
  double seconds = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = timing::Clock::now();
    if (!body()) {
      std::fprintf(stderr, "the round failed\n");
      return 1;
    }
    seconds = std::min(seconds, timing::seconds_since(start));
  }
  std::printf("%.6f 0\n", seconds);
  return 0;
}

int writes(const std::string& mode, const std::string& bytes, const char* out) {
  if (mode == "write") {
    std::string written;
    const int rc = timed([&] {
      auto archive = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer()));
      if (!zip::ZipLeaf(archive, "big.csv").write_bytes(bytes).ok()) return false;
      written = archive->storage().read_bytes().value();
      return true;
    });
    std::ofstream(out, std::ios::binary) << written;
    return rc;
  }
  if (mode == "commits") {
    return timed([&] {
      auto archive = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer()));
      for (int k = 0; k < 1000; ++k) {
        if (!zip::ZipLeaf(archive, "m/" + std::to_string(k) + ".txt").write_bytes(bytes).ok()) return false;
      }
      return true;
    });
  }
  return timed([&] {
    auto archive = std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer(bytes)));
    const std::uint64_t size = zip::member_size(archive, "big.csv").value();
    std::uint64_t state = 88172645463325252ull;
    char buffer[4096];
    for (int k = 0; k < 200; ++k) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      const std::uint64_t offset = state % (size - sizeof buffer);
      if (!zip::ZipMember::pread(archive, "big.csv", offset, buffer).ok()) return false;
    }
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s members|directory|write|commits|seeks FILE [OUT]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (mode == "write" || mode == "commits" || mode == "seeks") {
    if (mode == "write" && argc != 4) return 2;
    return writes(mode, bytes, argc == 4 ? argv[3] : nullptr);
  }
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
