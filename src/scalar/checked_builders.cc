#include <algorithm>
#include <string>

#include "ascii/ascii.h"
#include "datatype/layout_parameters.h"
#include "scalar/scalar.h"
#include "wkb/wkb.h"

namespace tessmar {
namespace {

Result<Scalar> code_of(ScalarKind kind, std::string_view text, std::uint64_t bound) {
  TM_ASSIGN_OR_RETURN(const std::string_view checked, ascii::check_ascii_text(text, bound));
  return Scalar::text_of(kind, checked);
}

Error not_a(std::string_view what, const Scalar& target) {
  return Error(err::InvalidRecord{"$", "expected a " + std::string(what) + ", got " + std::string(target.type_name())});
}

}  // namespace

Result<Scalar> Scalar::map_set(const Scalar& target, const Scalar& key, Scalar value) {
  const ScalarPairs* entries = target.entries();
  if (entries == nullptr) return not_a("mapping to set a key on", target);
  // Finding the entry first sizes the new storage exactly, so the builder
  // keeps it as it is instead of trimming a spare slot.
  const auto match = std::find_if(entries->begin(), entries->end(),
                                   [&](const auto& entry) { return compare(entry.first, key) == 0; });
  ScalarPairs pairs;
  pairs.reserve(entries->size() + (match == entries->end() ? 1 : 0));
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    if (it == match) {
      pairs.emplace_back(key, std::move(value));
    } else {
      pairs.push_back(*it);
    }
  }
  if (match == entries->end()) pairs.emplace_back(key, std::move(value));
  TM_ASSIGN_OR_RETURN(Scalar map, map_from_pairs(std::move(pairs)));
  TM_TRY(map.check_depth());
  return map;
}

Result<Scalar> Scalar::map_set(const Scalar& target, std::string_view key, Scalar value) {
  return map_set(target, Scalar::utf8(key), std::move(value));
}

Result<Scalar> Scalar::struct_set(const Scalar& target, std::string_view name, Scalar value) {
  const ScalarFields* fields = target.fields();
  if (fields == nullptr) return not_a("record to set a field on", target);
  std::vector<std::pair<SmallString, Scalar>> copy(fields->begin(), fields->end());
  auto at = std::lower_bound(copy.begin(), copy.end(), name,
                             [](const auto& field, std::string_view n) { return field.first.view() < n; });
  if (at != copy.end() && at->first.view() == name) {
    at->second = std::move(value);
  } else {
    copy.emplace(at, SmallString(name), std::move(value));
  }
  TM_ASSIGN_OR_RETURN(Scalar record, struct_from_pairs(std::move(copy)));
  TM_TRY(record.check_depth());
  return record;
}

ScalarPairs Scalar::map_entries_without_key(const ScalarPairs& entries, std::string_view key) {
  ScalarPairs kept;
  kept.reserve(entries.size());
  for (const auto& entry : entries) {
    const auto text = entry.first.as_text();
    if (!text || *text != key) kept.push_back(entry);
  }
  return kept;
}

Result<Scalar> Scalar::serie_concat(const ScalarList& first, const ScalarList& second) {
  ScalarList items;
  items.reserve(first.size() + second.size());
  items.insert(items.end(), first.begin(), first.end());
  items.insert(items.end(), second.begin(), second.end());
  return serie_of_items(std::move(items));
}

Result<Scalar> Scalar::country_from_text(std::string_view text) { return code_of(ScalarKind::Country, text, 2); }
Result<Scalar> Scalar::ccy_from_text(std::string_view text) { return code_of(ScalarKind::Ccy, text, 3); }
Result<Scalar> Scalar::mic_from_text(std::string_view text) { return code_of(ScalarKind::Mic, text, 4); }
Result<Scalar> Scalar::cfi_from_text(std::string_view text) { return code_of(ScalarKind::Cfi, text, 6); }
Result<Scalar> Scalar::timeinforce_from_text(std::string_view text) {
  return code_of(ScalarKind::TimeInForce, text, 8);
}
Result<Scalar> Scalar::unit_from_text(std::string_view text) { return code_of(ScalarKind::Unit, text, 32); }

Result<Scalar> Scalar::bloomberg_from_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::string_view checked, ascii::check_ascii_text(text, 32));
  if (checked.empty()) {
    return Error(err::InvalidDataType{"bloomberg", "expected a securities identifier, got \"\""});
  }
  return Scalar::text_of(ScalarKind::Bloomberg, checked);
}

Result<Scalar> Scalar::geometry_from_wkb(std::string_view bytes, bool geography) {
  TM_TRY(wkb::check_whole(bytes));
  return Scalar::bytes_of(geography ? ScalarKind::Geography : ScalarKind::Geometry, bytes);
}

Result<Scalar> Scalar::string_of_layout(std::uint8_t layout, std::uint32_t width, std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::string_view held, ascii::check_value_for_layout(layout, width, text));
  const auto kind = static_cast<ScalarKind>(static_cast<std::uint8_t>(ScalarKind::Utf8) + layout);
  return Scalar::text_of(kind, held, layout % 6 >= 4 ? width : 0);
}

Result<Scalar> Scalar::bytes_of_layout(std::uint8_t layout, std::uint32_t width, std::string_view bytes) {
  TM_TRY(BytesParameters::check_value(layout, width, bytes));
  const auto kind = static_cast<ScalarKind>(static_cast<std::uint8_t>(ScalarKind::Binary) + layout);
  return Scalar::bytes_of(kind, bytes, layout >= 4 ? width : 0);
}

}  // namespace tessmar
