// The operations of 200,000 market-data messages (snapshots and incremental
// refreshes of one to four entries, decimals typed in their group): each
// message copied ahead of the clock, then consumed by `message_operations`.
// Prints the time per message and per operation; run it under perf for the
// profile of the expansion (decimals, facts, identities).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fix/build/frame.h"
#include "fix/market/operations.h"
#include "fix/market/operations_test_support.h"

namespace {

using tessmar::fix::FixMsg;
namespace market = tessmar::fix::market;

std::vector<FixMsg> templates() {
  const tessmar::fix::codec::CodecSettings codec = market::testing::operations_codec();
  const char* frames[] = {
      "35=W|55=EUR/USD|268=4|269=0|270=1.08515|271=1000000|269=0|270=1.0851|271=2500000|"
      "269=1|270=1.0852|271=1000000|269=1|270=1.08525|271=3000000|",
      "35=W|55=GBP/USD|268=2|269=0|270=1.2701|271=500000|269=1|270=1.2703|271=750000|",
      "35=X|55=EUR/USD|268=2|269=0|279=0|278=B17|270=1.08505|271=2000000|269=1|279=2|278=A3|",
      "35=X|55=USD/JPY|268=1|269=1|279=1|278=A9|270=151.225|271=1500000|",
      "35=X|55=EUR/USD|268=3|269=1|279=0|278=A11|270=1.0853|271=500000|269=0|279=2|278=B4|"
      "269=2|279=0|270=1.08518|271=100000|",
  };
  std::vector<FixMsg> out;
  for (const char* frame : frames) {
    auto built = tessmar::fix::build::build_message_of_bytes(codec, frame, '|');
    if (!built.ok()) {
      std::printf("template refused: %s\n", built.error().display().c_str());
      std::exit(1);
    }
    out.push_back(std::move(built).value());
  }
  return out;
}

}  // namespace

int main() {
  constexpr std::size_t kMessages = 200'000;
  constexpr std::size_t kBatch = 10'000;
  const std::vector<FixMsg> shapes = templates();
  std::size_t operations = 0;
  double seconds = 0;
  for (std::size_t done = 0; done < kMessages; done += kBatch) {
    std::vector<FixMsg> batch;
    batch.reserve(kBatch);
    for (std::size_t i = 0; i < kBatch; ++i) {
      FixMsg message = shapes[(done + i) % shapes.size()].writable_copy();
      // A fresh instant per message, as a feed would state.
      message.event->currunix += static_cast<std::int64_t>(done + i);
      batch.push_back(std::move(message));
    }
    const auto start = tessmar::timing::Clock::now();
    for (FixMsg& message : batch) {
      market::OperationsOfMessage answer = market::message_operations(std::move(message));
      if (const auto* many = std::get_if<std::vector<market::MarketOperation>>(&answer)) {
        operations += many->size();
      } else {
        const auto* error = std::get_if<tessmar::Error>(&answer);
        std::printf("message refused: %s\n", error ? error->display().c_str() : "one operation");
        return 1;
      }
    }
    seconds += tessmar::timing::seconds_since(start);
  }
  std::printf("market operations: %zu messages, %zu operations in %.3f s: %.0f ns/message, %.0f ns/operation\n",
              kMessages, operations, seconds, seconds * 1e9 / kMessages, seconds * 1e9 / operations);
  return 0;
}
