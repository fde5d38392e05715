#include "securityid/security_ids.h"

#include "fix/msg/message.h"
#include "fix/source_limits.h"

#include <initializer_list>

#include "isin_code/isin_code.h"

namespace tessmar {
namespace {

std::optional<SecurityId> derive(std::uint8_t source, std::string_view value) {
  auto id = SecurityId::make(SecurityIdSource::builtin(source), value);
  if (!id.ok()) return std::nullopt;
  return std::move(id).value();
}

// The national source an ISIN's country prefix (upper case) embeds. The two
// letters are read as one number: no text comparison per country.
std::optional<std::uint8_t> national_source(std::string_view isin) {
  if (isin.size() < 2) return std::nullopt;
  const auto code = [](char a, char b) {
    return static_cast<unsigned>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
  };
  switch (code(isin[0], isin[1])) {
    case code('U', 'S'):
    case code('C', 'A'): return SecurityIdSource::kCusip;
    case code('G', 'B'):
    case code('I', 'E'):
    case code('G', 'G'):
    case code('J', 'E'):
    case code('I', 'M'): return SecurityIdSource::kSedol;
    case code('D', 'E'): return SecurityIdSource::kWkn;
    case code('C', 'H'):
    case code('L', 'I'): return SecurityIdSource::kValor;
    default: return std::nullopt;
  }
}

}  // namespace

SecurityIds::Position SecurityIds::search(std::string_view source_key) const {
  std::size_t lo = 0;
  std::size_t hi = ids_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::string_view key = ids_[mid].source_key();
    if (key == source_key) return {mid, true};
    if (key < source_key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {lo, false};
}

const SecurityId* SecurityIds::get(std::string_view source) const {
  auto parsed = SecurityIdSource::parse(source);
  if (!parsed.ok()) return nullptr;
  const Position at = search(parsed->name());
  return at.found ? &ids_[at.index] : nullptr;
}

bool SecurityIds::insert(SecurityId id) {
  const Position at = search(id.source_key());
  if (at.found) return false;
  ids_.insert(at.index, std::move(id));
  return true;
}

bool SecurityIds::set(SecurityId id) {
  const Position at = search(id.source_key());
  if (!at.found) {
    ids_.insert(at.index, std::move(id));
    return true;
  }
  if (ids_[at.index] == id) return false;
  ids_[at.index] = std::move(id);
  return true;
}

bool SecurityIds::remove(std::string_view source_key) {
  const Position at = search(source_key);
  if (!at.found) return false;
  ids_.erase(at.index);
  return true;
}

std::optional<SecurityId> SecurityIds::national_number(std::string_view isin) {
  if (!IsinCode::validate(isin)) return std::nullopt;
  const std::optional<std::uint8_t> source = national_source(isin);
  if (!source) return std::nullopt;
  switch (*source) {
    case SecurityIdSource::kCusip: return derive(*source, isin.substr(2, 9));
    case SecurityIdSource::kSedol:
      if (isin.substr(2, 2) != "00") return std::nullopt;
      return derive(*source, isin.substr(4, 7));
    case SecurityIdSource::kWkn:
      if (isin.substr(2, 3) != "000") return std::nullopt;
      return derive(*source, isin.substr(5, 6));
    default: {
      std::string_view digits = isin.substr(2, 9);
      while (!digits.empty() && digits[0] == '0') digits.remove_prefix(1);
      return derive(*source, digits);
    }
  }
}

void SecurityIds::add_national_number(fix::OperationEventData& facts) {
  SecurityIds& ids = facts.securityids;
  if (ids.empty()) return;
  // An identifier under a built-in source starts with the source's number,
  // and a custom source never takes a built-in name: a look at first bytes
  // finds a built-in source without comparing names. This runs once per
  // element, where the national number is most often held already.
  const auto held_under = [&ids](std::uint8_t number) -> const SecurityId* {
    for (const SecurityId& id : ids) {
      if (static_cast<unsigned char>(id.bytes()[0]) == number) return &id;
    }
    return nullptr;
  };
  const SecurityId* isin = held_under(SecurityIdSource::kIsin);
  if (isin == nullptr) return;
  // The prefix, folded as the parse below folds it, names the source the
  // derivation would fill: once that source is held, or for a prefix that
  // embeds none, the insert could only be refused.
  const std::string_view stored = isin->value();
  if (stored.size() < 2) return;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const char prefix[2] = {upper(stored[0]), upper(stored[1])};
  const std::optional<std::uint8_t> source = national_source(std::string_view(prefix, 2));
  if (!source) return;
  if (held_under(*source) != nullptr) return;
  auto code = IsinCode::parse(stored);
  if (!code.ok()) return;
  if (auto national = national_number(code->text())) ids.insert(std::move(*national));
}

void SecurityIds::add_stated(std::vector<fix::msg::Anomaly>& anomalies, std::string_view label,
                             const SecurityIdSource& source, std::string_view value) {
  auto id = SecurityId::make(source, value);
  if (!id.ok()) {
    anomalies.push_back({SmallString(label), SmallString(id.error().display())});
    return;
  }
  const Position at = search(id->source_key());
  if (!at.found) {
    ids_.insert(at.index, std::move(id).value());
    return;
  }
  const std::string_view stored = ids_[at.index].value();
  if (stored == id->value()) return;
  std::string message = "states ";
  message.append(source.name()).append(":").append(id->value());
  message.append(" where ").append(source.name()).append(":").append(stored).append(" is already stated");
  anomalies.push_back({SmallString(label), SmallString(message)});
}

Scalar SecurityIds::to_scalar() const {
  ScalarPairs pairs;
  pairs.reserve(ids_.size());
  for (const SecurityId& id : *this) pairs.emplace_back(Scalar::utf8(id.source_key()), Scalar::utf8(id.value()));
  // One identifier per source, ascending by source name: the keys of a sorted
  // map are unique.
  return Scalar::sorted_map_from_pairs(std::move(pairs)).value();
}

}  // namespace tessmar
