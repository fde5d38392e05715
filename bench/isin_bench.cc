// ISIN parse throughput over valid codes, and the allocations the parses make
// (counted by replacing the global allocation functions in this program).
// Prints parses per second on one core; the goal is 40M/s with no allocation.
#include <time.h>

#include <algorithm>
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
  double best;    // parses per second in the fastest round, millions
  double median;  // the same, the middle round
  std::size_t allocations;
  std::size_t failures;
};

// Thread CPU time: a round the VM preempts is charged only what it ran.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Many short timed rounds rather than one long run: on a shared machine the
// fastest round is the stable figure (noise only ever slows a round down).
Run run(const std::vector<std::string>& codes, int rounds, int passes, std::size_t* checksum) {
  Run out{0, 0, 0, 0};
  for (const auto& c : codes) out.failures += !tessmar::IsinCode::parse(std::string_view(c)).ok();
  std::vector<double> rates;
  rates.reserve(static_cast<std::size_t>(rounds));
  const std::size_t before = g_allocations.load();
  for (int r = 0; r < rounds; ++r) {
    const double start = cpu_seconds();
    for (int p = 0; p < passes; ++p) {
      for (const auto& c : codes) {
        auto parsed = tessmar::IsinCode::parse(std::string_view(c));
        *checksum += parsed.ok() ? static_cast<unsigned char>(parsed->text()[11]) : 0;
      }
    }
    const double seconds = cpu_seconds() - start;
    rates.push_back(static_cast<double>(codes.size()) * passes / seconds / 1e6);
  }
  out.allocations = g_allocations.load() - before;
  std::sort(rates.begin(), rates.end());
  out.best = rates.back();
  out.median = rates[rates.size() / 2];
  return out;
}

int main() {
  constexpr std::size_t kCodes = 1 << 16;
  constexpr int kRounds = 40;
  constexpr int kPasses = 8;
  std::size_t checksum = 0;
  bool bad = false;
  for (const bool letters : {false, true}) {
    const Run r = run(make_codes(kCodes, letters), kRounds, kPasses, &checksum);
    std::printf("isin parse (%s): %.1f M/s per core best of %d rounds, median %.1f (goal 40 M/s), "
                "%zu allocations in %zu parses\n",
                letters ? "letters in the body" : "digit bodies", r.best, kRounds, r.median, r.allocations,
                kCodes * static_cast<std::size_t>(kRounds * kPasses));
    if (r.failures != 0 || r.allocations != 0) {
      std::printf("isin parse: %zu valid codes refused\n", r.failures);
      bad = true;
    }
  }
  std::printf("checksum %zu\n", checksum);
  return bad ? 1 : 0;
}
