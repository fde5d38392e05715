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

bool one_of(std::string_view prefix, std::initializer_list<std::string_view> list) {
  for (std::string_view p : list) {
    if (p == prefix) return true;
  }
  return false;
}

// The national source an ISIN's country prefix (upper case) embeds.
std::optional<std::uint8_t> national_source(std::string_view isin) {
  if (isin.size() < 2) return std::nullopt;
  const std::string_view prefix = isin.substr(0, 2);
  if (one_of(prefix, {"US", "CA"})) return SecurityIdSource::kCusip;
  if (one_of(prefix, {"GB", "IE", "GG", "JE", "IM"})) return SecurityIdSource::kSedol;
  if (prefix == "DE") return SecurityIdSource::kWkn;
  if (one_of(prefix, {"CH", "LI"})) return SecurityIdSource::kValor;
  return std::nullopt;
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
  static const SecurityIdSource kIsinSource = SecurityIdSource::builtin(SecurityIdSource::kIsin);
  const Position isin = ids.search(kIsinSource.name());
  if (!isin.found) return;
  // The prefix, folded as the parse below folds it, names the source the
  // derivation would fill: once that source is held, or for a prefix that
  // embeds none, the insert could only be refused.
  const std::string_view stored = ids.ids_[isin.index].value();
  if (stored.size() < 2) return;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const char prefix[2] = {upper(stored[0]), upper(stored[1])};
  const std::optional<std::uint8_t> source = national_source(std::string_view(prefix, 2));
  if (!source) return;
  if (ids.search(SecurityIdSource::builtin(*source).name()).found) return;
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
