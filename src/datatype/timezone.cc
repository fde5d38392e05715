#include "datatype/timezone.h"

#include <cstdio>
#include <string>

namespace tessmar {

// The least form: the zone-free marker, UTC and fixed offsets. Named zones
// and the registry come with the zone tables.

Result<Timezone> Timezone::fixed_offset(int minutes) {
  if (minutes <= -1440 || minutes >= 1440) {
    return Error(err::Parse{"timezone", 0, "expected an offset within ±23:59, got " +
                                                std::to_string(minutes) + " minutes"});
  }
  if (minutes == 0) return utc();
  return Timezone(static_cast<std::uint32_t>(static_cast<int>(kZeroOffsetId) + minutes));
}

Result<Timezone> Timezone::parse(std::string_view text) {
  if (text.empty()) return Error(err::Parse{"timezone", 0, "a time zone name must not be empty"});
  if (text.size() == 5) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "naive") return naive();
  }
  if (text == "UTC") return utc();
  std::string_view rest = text;
  if (rest.substr(0, 3) == "UTC" || rest.substr(0, 3) == "utc") rest.remove_prefix(3);
  if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(rest[1]) && digit(rest[2]) && digit(rest[4]) && digit(rest[5])) {
      const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
      const int mins = (rest[4] - '0') * 10 + (rest[5] - '0');
      if (hours <= 23 && mins <= 59) return fixed_offset((rest[0] == '-' ? -1 : 1) * (hours * 60 + mins));
    }
  }
  return Error(err::Parse{"timezone", 0, "unknown time zone " + quoted_form(text)});
}

std::string Timezone::name() const {
  if (is_naive()) return "NAIVE";
  if (is_utc()) return "UTC";
  if (is_fixed_offset()) {
    const int minutes = static_cast<int>(id_) - static_cast<int>(kZeroOffsetId);
    const int a = minutes < 0 ? -minutes : minutes;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
    return buffer;
  }
  return "?";
}

std::string Timezone::debug() const { return "Timezone(" + quoted_form(name()) + ")"; }

int Timezone::compare(Timezone a, Timezone b) {
  if (a == b) return 0;
  const int c = a.name().compare(b.name());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace tessmar
