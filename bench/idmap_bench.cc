// Identity maps against a plain std::map: the IdMap row of the market
// graph's element benches, kept beside them until the two files join. One
// run prints each figure and the ratio beside its goal.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "bench_util.h"
#include "idmap/idmap.h"

namespace {

using namespace tessmar;

constexpr int kRounds = 7;
constexpr std::int64_t kCalls = 200000;

// Identity maps of one to three entries, inserted and looked up, against a
// std::map of strings doing the same.
bool idmap_row() {
  static constexpr std::string_view kKeys[] = {"ORDERID", "CLORDID", "SECONDARYORDERID"};
  static constexpr std::string_view kValues[] = {"O-000123", "C-77", "S-5"};
  std::uint64_t sink = 0;
  for (std::size_t n = 1; n <= 3; ++n) {
    const double ours = timing::best_per_call(kRounds, kCalls, [&] {
      idmap::IdMap map;
      for (std::size_t i = 0; i < n; ++i) sink += idmap::check_key(map, kKeys[i], kValues[i]).value();
      for (std::size_t i = 0; i < n; ++i) sink += idmap::lookup(map, kKeys[i])->size();
    });
    const double theirs = timing::best_per_call(kRounds, kCalls, [&] {
      std::map<std::string, std::string> map;
      for (std::size_t i = 0; i < n; ++i) sink += map.emplace(std::string(kKeys[i]), std::string(kValues[i])).second;
      for (std::size_t i = 0; i < n; ++i) sink += map.find(std::string(kKeys[i]))->second.size();
    });
    std::printf("IdMap insert and lookup of %zu entries              %6.1f ns\n", n, ours * 1e9);
    std::printf("  std::map<std::string, std::string> the same       %6.1f ns\n", theirs * 1e9);
    std::printf("  ratio (std::map / IdMap)                        %6.2f   (goal >= 2.00)\n", theirs / ours);
  }
  return sink != 1;
}

}  // namespace

int main() { return idmap_row() ? 0 : 1; }
