// Strict Base64 decoding throughput over 64 MiB of encoded random bytes, on
// one core. The goal is at least 1 GB/s of Base64 text.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "codec/base64.h"

int main() {
  constexpr std::size_t kBytes = 48u << 20;
  std::mt19937_64 rng(11);
  std::string bytes(kBytes, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::string text;
  tessmar::codec::base64_encode_append(bytes, text);

  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto decoded = tessmar::codec::base64_decode(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!decoded || *decoded != bytes) {
      std::fprintf(stderr, "round trip failed\n");
      return 1;
    }
    const double rate = static_cast<double>(text.size()) / took.count() / 1e9;
    if (rate > best) best = rate;
  }
  std::printf("base64 decode: %.2f GB/s of text (goal >= 1.00)\n", best);
  return best >= 1.0 ? 0 : 2;
}
