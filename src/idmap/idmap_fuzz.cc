// Identity maps under outside bytes. Each line is an operation: "+key=value"
// adds through check_key, "-key" removes, "&" merges the map built so far
// into a second map and back. Accepted maps stay sorted, unique and within
// the key and value bounds; a refused addition leaves the map unchanged.
#include <cstring>

#include "fuzz/fuzz.h"
#include "idmap/idmap.h"

using namespace tessmar;

namespace {

bool well_formed(const idmap::IdMap& map) {
  for (std::size_t at = 0; at < map.size(); ++at) {
    const auto [key, value] = map.at(at);
    if (key.empty() || key.size() > idmap::kKeyLimit || value.empty() || value.size() > idmap::kValueLimit) return false;
    for (const char c : key) {
      if (c < 0x20 || c > 0x7E || (c >= 'a' && c <= 'z')) return false;
    }
    if (at > 0 && !(map.at(at - 1).first < key)) return false;
  }
  return true;
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_idmap) {
  std::string_view text = fuzz::as_text(data, size);
  idmap::IdMap map;
  idmap::IdMap other;
  // At most 256 operations a run: the map's own size stays small.
  for (int step = 0; step < 256 && !text.empty(); ++step) {
    const std::size_t cut = text.find('\n');
    const std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (line.empty()) continue;
    const std::string_view body = line.substr(1);
    if (line[0] == '+') {
      const std::size_t eq = body.find('=');
      const std::string_view key = body.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : body.substr(eq + 1);
      const idmap::IdMap before = map;
      const Result<bool> added = idmap::check_key(map, key, value);
      if (!added.ok() || !added.value()) TESSMAR_FUZZ_CHECK(map == before);
      if (added.ok() && added.value()) TESSMAR_FUZZ_CHECK(map.size() == before.size() + 1 && idmap::lookup(map, key));
    } else if (line[0] == '-') {
      const std::size_t before = map.size();
      const auto removed = idmap::remove_key(map, body);
      TESSMAR_FUZZ_CHECK(map.size() == before - (removed ? 1 : 0));
      TESSMAR_FUZZ_CHECK(!idmap::lookup(map, body));
    } else if (line[0] == '&') {
      const bool added = idmap::merge_missing(other, map);
      TESSMAR_FUZZ_CHECK(well_formed(other));
      TESSMAR_FUZZ_CHECK(!idmap::merge_missing(other, map));
      (void)added;
      for (std::size_t at = 0; at < map.size(); ++at) TESSMAR_FUZZ_CHECK(idmap::search(other, map.at(at).first).found);
    }
    TESSMAR_FUZZ_CHECK(well_formed(map));
  }
  return 0;
}
