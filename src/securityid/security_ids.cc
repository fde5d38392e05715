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
  const std::string_view prefix = isin.substr(0, 2);
  if (one_of(prefix, {"US", "CA"})) return derive(SecurityIdSource::kCusip, isin.substr(2, 9));
  if (one_of(prefix, {"GB", "IE", "GG", "JE", "IM"})) {
    if (isin.substr(2, 2) != "00") return std::nullopt;
    return derive(SecurityIdSource::kSedol, isin.substr(4, 7));
  }
  if (prefix == "DE") {
    if (isin.substr(2, 3) != "000") return std::nullopt;
    return derive(SecurityIdSource::kWkn, isin.substr(5, 6));
  }
  if (one_of(prefix, {"CH", "LI"})) {
    std::string_view digits = isin.substr(2, 9);
    while (!digits.empty() && digits[0] == '0') digits.remove_prefix(1);
    return derive(SecurityIdSource::kValor, digits);
  }
  return std::nullopt;
}

void SecurityIds::add_national_number(fix::OperationEventData& facts) {
  SecurityIds& ids = facts.securityids;
  const SecurityId* isin = ids.get("ISIN");
  if (isin == nullptr) return;
  auto code = IsinCode::parse(isin->value());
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
