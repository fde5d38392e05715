/*
 * Rebuilds a message's three identity maps from its own fields and parties, and carries identities
 * a successor lacks over from its predecessor. The rebuild gathers into local maps through
 * add_stated and moves them into the message at the end. Both inheritance functions run
 * fill_tif_and_tradable and inherit_map and differ in the callback that adds an entry: one writes
 * fields through set_in_message, the other calls check_key on the facts alone. On each path a key
 * the target already holds keeps its value.
 */
#include "idmap/messages.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fix/idmap.h"
#include "fix/msg/facts.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "idmap/idmap.h"

namespace tessmar::fix::idmap {
namespace {

using ::tessmar::idmap::AsciiChecked;
using ::tessmar::idmap::KeyBuffer;

IdMap& map_of(OperationEventData& facts, IdMapKind kind) {
  switch (kind) {
    case IdMapKind::AccountIds: return facts.accountids;
    case IdMapKind::UserIds: return facts.userids;
    case IdMapKind::AltIds: break;
  }
  return facts.altids;
}

bool is_null_spelling(std::string_view text) { return fix::codec::is_null_spelling(text); }

// Adds one stated value under a source's key; a different value under a held
// key is answered as the anomaly's reason.
std::optional<std::string> add_stated(IdMap& map, const IdMapKey& record, std::string_view value) {
  if (is_null_spelling(value)) return std::nullopt;
  KeyBuffer buffer;
  const AsciiChecked key = ::tessmar::idmap::normalize_key(record.key, buffer);
  if (!key.ok()) return std::nullopt;
  // The map is searched by the normal form of the key, not by `record.key` as spelled. On a miss
  // `at.index` is where the entry belongs, so the insert below keeps the order as long as nothing
  // changes the map in between.
  const ::tessmar::idmap::Found at = search(map, key.text);
  if (!at.found) {
    auto checked = ::tessmar::idmap::check_value(record.key, value);
    if (checked.ok() && checked.value()) {
      map.insert_entry(at.index, ::tessmar::idmap::pack_entry(key.text, *checked.value()));
    }
    return std::nullopt;
  }
  const std::string_view stored = map.at(at.index).second;
  // A repeat of the stored text is agreement: with C1 held under ORDERID, a second C1 returns
  // nothing, while O9 returns "states ORDERID:O9 where ORDERID:C1 is already stated".
  if (stored == value) return std::nullopt;
  return "states " + record.key + ":" + std::string(value) + " where " + record.key + ":" + std::string(stored) +
         " is already stated";
}

// Copies the predecessor's entries the map lacks; `wanted` filters by key.
template <class Add, class Wanted>
bool inherit_map(const IdMap& from, const IdMap& into, Wanted&& wanted, Add&& add) {
  bool changed = false;
  for (const SmallString& entry : from) {
    const auto [key, value] = split_entry(entry);
    if (search(into, key).found || !wanted(key)) continue;
    // `add` stands left of `||` so that it runs for every entry that gets this far; the other way
    // round, the first success would skip all later additions.
    changed = add(key, value) || changed;
  }
  return changed;
}

bool fill_tif_and_tradable(OperationEventData& successor, const OperationEventData& predecessor) {
  bool changed = false;
  if (!successor.tif && predecessor.tif) {
    successor.tif = predecessor.tif;
    changed = true;
  }
  if (!successor.tradable && predecessor.tradable) {
    successor.tradable = predecessor.tradable;
    changed = true;
  }
  return changed;
}

}  // namespace

void ids_from_parties(FixMsg& message) {
  // Gathered outside the message, which is still being read below. The kind's numeric value is the
  // index, so the kinds must stay distinct and below 3.
  std::array<IdMap, 3> maps;
  std::vector<msg::Anomaly> found;
  // The parties group is read once, however many role sources there are.
  std::optional<std::vector<std::vector<std::optional<SmallString>>>> parties;
  const FixRegistry& registry = message.dictionary();
  for (const IdMapSource& source : registry.idmap_sources()) {
    IdMap& map = maps[static_cast<std::size_t>(source.record.map)];
    if (!source.record.role) {
      const std::optional<Scalar> value = message.get_by_tag(source.tag);
      const std::optional<SmallString> text = value ? msg::value_text(*value) : std::nullopt;
      if (!text) continue;
      if (auto conflict = add_stated(map, source.record, text->view())) {
        const tessmar::Field* field = registry.field_by_tag(source.tag);
        found.push_back({SmallString(field != nullptr ? field->name() : std::string_view()), SmallString(*conflict)});
      }
      continue;
    }
    // Loaded at the first source with a role; tag sources alone never read the group. The order of
    // the names fixes the positions used below: role at 0, id at 1.
    if (!parties) parties = msg::occurrence_member_texts(message, "parties", {"partyrole", "partyid"}, true);
    for (const auto& occurrence : *parties) {
      const std::optional<SmallString>& role = occurrence[0];
      const std::optional<SmallString>& id = occurrence[1];
      if (!role || !id || role->view() != *source.record.role) continue;
      if (auto conflict = add_stated(map, source.record, id->view())) {
        found.push_back({SmallString::from_static("parties"), SmallString(*conflict)});
      }
    }
  }
  message.event->accountids = std::move(maps[static_cast<std::size_t>(IdMapKind::AccountIds)]);
  message.event->userids = std::move(maps[static_cast<std::size_t>(IdMapKind::UserIds)]);
  message.event->altids = std::move(maps[static_cast<std::size_t>(IdMapKind::AltIds)]);
  // Earlier anomalies are not cleared here, so a caller that rebuilds has to drop the old ones
  // first or the same conflict is listed twice.
  message.anomalies.insert(message.anomalies.end(), found.begin(), found.end());
}

Result<bool> set_in_message(FixMsg& message, IdMapKind map, std::string_view key, std::string_view value) {
  if (lookup(map_of(*message.event, map), key)) return false;
  TM_ASSIGN_OR_RETURN(const std::uint32_t tag, message.idmap_key_tag(map, key));
  TM_TRY(message.set_by_tag(tag, Scalar::utf8(value)));
  // Writing the field may already have rebuilt the map with the entry.
  TM_ASSIGN_OR_RETURN(const bool added, check_key(map_of(*message.event, map), key, value));
  // `added` is false when the write already rebuilt the map with this entry, because check_key
  // then finds the key held; the lookup turns that case into true.
  return added || lookup(map_of(*message.event, map), key).has_value();
}

bool inherit_into_message(FixMsg& successor, const FixMsg& predecessor) {
  bool changed = fill_tif_and_tradable(*successor.event, *predecessor.event);
  if (changed) successor.carried_facts = true;
  const auto& sources = successor.dictionary().idmap_sources();
  const auto follows = [&](std::string_view key) {
    // The mark is read from the successor's registry, not the predecessor's, and one marked source
    // among several for the same key is enough.
    return std::any_of(sources.begin(), sources.end(), [&](const IdMapSource& source) {
      return source.record.follow && source.record.map == IdMapKind::AltIds && source.record.key == key;
    });
  };
  const auto any = [](std::string_view) { return true; };
  for (const IdMapKind kind : {IdMapKind::AccountIds, IdMapKind::UserIds, IdMapKind::AltIds}) {
    // A copy: writing into the successor rebuilds its maps.
    const IdMap from = map_of(*predecessor.event, kind);
    // A snapshot, so it misses entries gained during the loop; set_in_message looks in the live
    // map again before it writes.
    const IdMap into = map_of(*successor.event, kind);
    const auto add = [&](std::string_view key, std::string_view value) {
      const Result<bool> added = set_in_message(successor, kind, key, value);
      return added.ok() && added.value();
    };
    if (kind == IdMapKind::AltIds) {
      changed = inherit_map(from, into, follows, add) || changed;
    } else {
      changed = inherit_map(from, into, any, add) || changed;
    }
  }
  return changed;
}

bool inherit(OperationEventData& successor, const OperationEventData& predecessor) {
  bool changed = fill_tif_and_tradable(successor, predecessor);
  const auto followed = [](std::string_view key) {
    return std::find(kBookFollowedAltids.begin(), kBookFollowedAltids.end(), key) != kBookFollowedAltids.end();
  };
  const auto any = [](std::string_view) { return true; };
  for (const IdMapKind kind : {IdMapKind::AccountIds, IdMapKind::UserIds, IdMapKind::AltIds}) {
    IdMap& into = map_of(successor, kind);
    const auto add = [&](std::string_view key, std::string_view value) {
      const Result<bool> added = check_key(into, key, value);
      return added.ok() && added.value();
    };
    // map_of takes only mutable facts, hence the cast; the map is bound as const and only read.
    const IdMap& from = map_of(const_cast<OperationEventData&>(predecessor), kind);
    if (kind == IdMapKind::AltIds) {
      changed = inherit_map(from, into, followed, add) || changed;
    } else {
      changed = inherit_map(from, into, any, add) || changed;
    }
  }
  return changed;
}

}  // namespace tessmar::fix::idmap
