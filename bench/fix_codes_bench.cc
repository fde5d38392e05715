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
// - `resolve_code` by value and by alias in a set of 300 codes, against
//   decoding the same document with src/json and searching the decoded
//   entries (goal >= 10x).
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "field/field.h"
#include "json/json.h"
#include "fix/codes.h"
#include "fix/field_edit.h"
#include "fix/registry.h"
#include "string/loose.h"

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

// The decoded-document peer: every entry read into JSON values, then the
// value, name and aliases compared as the lookup compares them.
std::optional<std::string> peer_resolve(std::string_view text, std::string_view spelling) {
  auto parsed = tessmar::json::parse(text);
  const auto* document = std::get_if<tessmar::json::Value>(&parsed);
  if (document == nullptr || document->as_array() == nullptr) return std::nullopt;
  for (const tessmar::json::Value& entry : *document->as_array()) {
    const auto* value = entry.find("value") ? entry.find("value")->as_string() : nullptr;
    if (value != nullptr && *value == spelling) return *value;
  }
  for (const tessmar::json::Value& entry : *document->as_array()) {
    const auto* value = entry.find("value") ? entry.find("value")->as_string() : nullptr;
    const auto* name = entry.find("name") ? entry.find("name")->as_string() : nullptr;
    if (value == nullptr || name == nullptr) continue;
    if (tessmar::string::names_match_loosely(*name, spelling)) return *value;
    if (const auto* aliases = entry.find("aliases"); aliases != nullptr && aliases->as_array() != nullptr) {
      for (const tessmar::json::Value& alias : *aliases->as_array()) {
        if (alias.as_string() != nullptr && tessmar::string::names_match_loosely(*alias.as_string(), spelling)) {
          return *value;
        }
      }
    }
  }
  return std::nullopt;
}

void resolve_code_rows() {
  std::vector<tessmar::fix::FixCode> codes;
  for (int i = 0; i < 300; ++i) {
    codes.push_back(tessmar::fix::FixCode{"V" + std::to_string(i), "CodeName" + std::to_string(i), std::nullopt,
                                          {"Alias-" + std::to_string(i)}, "the code numbered " + std::to_string(i)});
  }
  const auto built = tessmar::fix::codes::build_codeset(codes);
  if (!built.ok()) return;
  const std::string& text = *built;
  // Spellings spread over the whole set, so a walk reads half of it on average.
  std::vector<std::string> values, aliases;
  for (int i = 0; i < 300; i += 7) {
    values.push_back("V" + std::to_string(i));
    aliases.push_back("alias_" + std::to_string(i));
  }
  for (const auto& entry : {std::pair{"resolve_code by value (300 codes)", &values},
                            std::pair{"resolve_code by alias (300 codes)", &aliases}}) {
    // Named apart: a lambda may not capture a structured binding with every compiler.
    const char* const what = entry.first;
    const std::vector<std::string>* const spellings = entry.second;
    constexpr int kRounds = 20;
    std::size_t sink = 0;
    const auto [ours, peer] = best_in_turns(
        7,
        [&] {
          for (int r = 0; r < kRounds; ++r) {
            for (const std::string& spelling : *spellings) {
              sink += tessmar::fix::codes::resolve_code(text, spelling).value_or("").size();
            }
          }
        },
        [&] {
          for (int r = 0; r < kRounds; ++r) {
            for (const std::string& spelling : *spellings) sink += peer_resolve(text, spelling).value_or("").size();
          }
        });
    const double calls = static_cast<double>(kRounds) * static_cast<double>(spellings->size());
    row(what, ours * 1e9 / calls, peer * 1e9 / calls, 10.0);
    if (sink == 42) std::puts("");
  }
}

}  // namespace

int main() {
  // Further rows (the code lookups) go here, each a function of its own.
  folded_hash_row();
  tag_and_counter_row();
  resolve_code_rows();
  return 0;
}
