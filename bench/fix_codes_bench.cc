// The FIX vocabulary's hot paths, each against the form a user would write
// without it, on the same data in one run. Prints both times and the ratio
// (the peer's time over ours: above 1 means ours is faster) beside its goal.
//
// - `folded_name_hash`: the fold streamed through a 64-byte stack buffer
//   into XXH64, against folding into a `std::string` and hashing that
//   (goal >= 1.5x).
// - `tag_and_counter`: 1,000,000 reads of the registry's own definitions
//   (the precomputed record), against reading "FIX:tag" from the metadata
//   and parsing it with `std::from_chars` every time (goal >= 1.0x).
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "field/field.h"
#include "fix/field_edit.h"
#include "fix/registry.h"

namespace {

using tessmar::timing::Clock;
using tessmar::timing::seconds_since;

// The fastest of `rounds` runs of each, taken in turns: a busy machine slows
// both alike rather than whichever happened to run during the noise.
template <class Ours, class Peer>
std::pair<double, double> best_in_turns(int rounds, Ours&& ours, Peer&& peer) {
  double best_ours = 1e30, best_peer = 1e30;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    ours();
    best_ours = std::min(best_ours, seconds_since(start));
    start = Clock::now();
    peer();
    best_peer = std::min(best_peer, seconds_since(start));
  }
  return {best_ours, best_peer};
}

void row(const char* what, double ours, double peer, double goal) {
  const double ratio = peer / ours;
  std::printf("%-34s ours %8.2f ns  peer %8.2f ns  ratio %5.2fx  goal >= %.1fx%s\n", what, ours, peer, ratio, goal,
              ratio >= goal ? "" : "  (below goal)");
}

void folded_hash_row() {
  // Names as dictionaries spell them: short, mixed case, some separators.
  std::vector<std::string> names;
  const char* stems[] = {"PartyID", "Party_ID", "party-id", "NoPartyIDs", "SecurityAltIDSource",
                         "UnderlyingSecurityExchange", "Trd Reg Timestamp Origin", "MDEntryPx"};
  for (int i = 0; i < 1000; ++i) names.push_back(std::string(stems[i % 8]) + (i % 3 ? "" : "_" + std::to_string(i)));
  constexpr int kRounds = 200;
  std::uint64_t sink = 0;
  const auto [ours, peer] = best_in_turns(
      15,
      [&] {
        for (int r = 0; r < kRounds; ++r) {
          for (const std::string& name : names) sink += tessmar::fix::registry::folded_name_hash(name, 7);
        }
      },
      [&] {
        for (int r = 0; r < kRounds; ++r) {
          for (const std::string& name : names) {
            std::string folded;
            for (char c : name) {
              if (c == ' ' || c == '-' || c == '_') continue;
              folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            sink += XXH64(folded.data(), folded.size(), 7);
          }
        }
      });
  const double calls = static_cast<double>(kRounds) * static_cast<double>(names.size());
  row("folded_name_hash", ours * 1e9 / calls, peer * 1e9 / calls, 1.5);
  if (sink == 42) std::puts("");
}

void tag_and_counter_row() {
  const tessmar::fix::FixRegistry registry = tessmar::fix::FixRegistry::fresh();
  std::vector<const tessmar::Field*> fields;
  for (std::uint32_t slot : registry.field_order) fields.push_back(&registry.fields[slot]);
  if (fields.empty()) return;
  constexpr std::size_t kReads = 1'000'000;
  std::uint64_t sink = 0;
  const auto [ours, peer] = best_in_turns(
      9,
      [&] {
        for (std::size_t i = 0; i < kReads; ++i) {
          const auto [tag, counter] = tessmar::fix::field::tag_and_counter(registry, *fields[i % fields.size()]);
          sink += tag.value_or(0) + counter.value_or(0);
        }
      },
      [&] {
        for (std::size_t i = 0; i < kReads; ++i) {
          const auto text = fields[i % fields.size()]->metadata().get_by_key("FIX:tag");
          std::int32_t tag = 0;
          if (text) std::from_chars(text->data(), text->data() + text->size(), tag);
          sink += static_cast<std::uint64_t>(tag);
        }
      });
  row("tag_and_counter (1,000,000 reads)", ours * 1e9 / kReads, peer * 1e9 / kReads, 1.0);
  if (sink == 42) std::puts("");
}

}  // namespace

int main() {
  // Further rows (the code lookups) go here, each a function of its own.
  folded_hash_row();
  tag_and_counter_row();
  return 0;
}
