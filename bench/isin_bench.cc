// ISIN parse throughput over valid codes, and the allocations the parses make
// (counted by replacing the global allocation functions in this program).
// Prints parses per second on one core; the goal is 40M/s with no allocation.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "isin_code/isin_code.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

// Valid ISINs: two letters, nine characters, the computed check digit; a
// quarter of them written in lower case so folding is measured too. Most
// published ISINs have nine digits after the prefix (US0378331005); some carry
// letters (GB00B03MLX29), here one body character in four.
std::vector<std::string> make_codes(std::size_t n, bool letters) {
  std::mt19937_64 rng(7);
  const char* alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::string> codes;
  codes.reserve(n);
  while (codes.size() < n) {
    std::string t;
    t += static_cast<char>('A' + rng() % 26);
    t += static_cast<char>('A' + rng() % 26);
    for (int i = 0; i < 9; ++i) t += alnum[rng() % (letters && rng() % 4 == 0 ? 36 : 10)];
    const auto digit = tessmar::IsinCode::check_digit(t);
    if (!digit) continue;
    t += static_cast<char>('0' + *digit);
    if (codes.size() % 4 == 0) {
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    codes.push_back(std::move(t));
  }
  return codes;
}

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

struct Run {
  double rate;
  std::size_t allocations;
  std::size_t failures;
};

Run run(const std::vector<std::string>& codes, int rounds, std::size_t* checksum) {
  using Clock = std::chrono::steady_clock;
  Run out{0, 0, 0};
  for (const auto& c : codes) out.failures += !tessmar::IsinCode::parse(std::string_view(c)).ok();
  const std::size_t before = g_allocations.load();
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& c : codes) {
      auto parsed = tessmar::IsinCode::parse(std::string_view(c));
      *checksum += parsed.ok() ? static_cast<unsigned char>(parsed->text()[11]) : 0;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.allocations = g_allocations.load() - before;
  out.rate = static_cast<double>(codes.size()) * rounds / seconds / 1e6;
  return out;
}

int main() {
  constexpr std::size_t kCodes = 1 << 16;
  constexpr int kRounds = 300;
  std::size_t checksum = 0;
  bool bad = false;
  for (const bool letters : {false, true}) {
    const Run r = run(make_codes(kCodes, letters), kRounds, &checksum);
    std::printf("isin parse (%s): %.1f M/s per core (goal 40 M/s), %zu allocations in %zu parses\n",
                letters ? "letters in the body" : "digit bodies", r.rate, r.allocations,
                kCodes * static_cast<std::size_t>(kRounds));
    if (r.failures != 0 || r.allocations != 0) {
      std::printf("isin parse: %zu valid codes refused\n", r.failures);
      bad = true;
    }
  }
  std::printf("checksum %zu\n", checksum);
  return bad ? 1 : 0;
}
