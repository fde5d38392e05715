/*
 * Maps a retired FIX tag to its built-in replacement entries and decides which rules govern a
 * field. Small helpers build the entries at compile time into constant arrays, a sorted table
 * points at those arrays, and a static assertion guards the order the lookup relies on.
 * rules_for_field puts rules from the registry or from the field's own metadata ahead of the
 * table, which it reaches through find_retired. The entries are then tested one at a time with
 * entry_applies; the actions are only described here, not carried out.
 */
#include "fix/retired/retired.h"

#include "fix/entry/entries.h"
#include "fix/registry.h"
#include "fix/replacements.h"

namespace tessmar::fix::retired {

namespace {

using A = RetiredAction;

// A fourth action fails the static assertion instead of running past action_list. The comma fold
// evaluates from left to right, so the actions keep the order in which they were written.
template <class... Actions>
constexpr RetiredEntry make_entry(RetiredMatch match, std::string_view text, Actions... actions) {
  static_assert(sizeof...(Actions) <= RetiredEntry::kMaxActions);
  RetiredEntry e;
  e.match = match;
  e.text = text;
  ((e.action_list[e.action_count++] = actions), ...);
  return e;
}
template <class... Actions>
constexpr RetiredEntry equals(std::string_view text, Actions... actions) {
  return make_entry(RetiredMatch::Equals, text, actions...);
}
template <class... Actions>
constexpr RetiredEntry contains(std::string_view text, Actions... actions) {
  return make_entry(RetiredMatch::Contains, text, actions...);
}
// An entry built here matches whatever the value is, so without a message type or group limit it
// has to close its array: entries after it would not be reached.
template <class... Actions>
constexpr RetiredEntry any(Actions... actions) {
  return make_entry(RetiredMatch::Any, {}, actions...);
}

// The occurrences the Group actions fill.
constexpr A kExecBroker[] = {A::move(448), A::set(452, "1")};
// A Group action keeps only a span over its actions, so these arrays are named constants with
// static storage; a temporary array would leave the span dangling.
constexpr A kClearingFirm[] = {A::move(448), A::set(452, "4")};
constexpr A kBrokerOfCredit[] = {A::move(448), A::set(452, "2")};
constexpr A kClientId[] = {A::move(448), A::set(452, "3")};
constexpr A kDepository[] = {A::move(448), A::set(447, "C"), A::set(452, "10")};
constexpr A kSettlementLocation[] = {A::move(448), A::set(447, "E"), A::set(452, "10")};
constexpr A kHop[] = {A::move(629), A::copy(628, 115)};
constexpr A kPartySubId[] = {A::move(523)};
// Groups can nest: the parties occurrence gets 452 set to "4", and the retired value goes one
// level deeper, to 523 in a partysubids occurrence.
constexpr A kClearingAccountSub[] = {A::set(452, "4"), A::in_group("partysubids", kPartySubId)};

// The order decides when a value holds several of these letters: "L T" satisfies both "T" and "L",
// and the "T" entry is met first. Case counts, so "a" and "d" are codes of their own.
constexpr RetiredEntry k18[] = {
    contains("T", A::set(835, "1"), A::set(840, "1"), A::set(18, "R")),
    contains("L", A::set(1094, "1")), contains("M", A::set(1094, "2")), contains("O", A::set(1094, "3")),
    contains("P", A::set(1094, "4")), contains("R", A::set(1094, "5")), contains("W", A::set(1094, "7")),
    contains("a", A::set(1094, "8")), contains("d", A::set(1094, "9")),
};
constexpr RetiredEntry k20[] = {equals("1", A::set(150, "H")), equals("2", A::set(150, "G")),
                                equals("3", A::set(150, "I"))};
constexpr RetiredEntry k37[] = {any(A::move(1369)).in({"r"})};
// An action may write the retired tag itself: "5" in 40 becomes "1" in the same tag, with 59 set
// to "7" beside it.
constexpr RetiredEntry k40[] = {
    equals("5", A::set(40, "1"), A::set(59, "7")),  equals("A", A::set(40, "1"), A::set(59, "7")),
    equals("B", A::set(40, "2"), A::set(59, "7")),  equals("C", A::set(40, "1"), A::set(460, "4")),
    equals("F", A::set(40, "2"), A::set(460, "4")), equals("H", A::set(40, "D"), A::set(460, "4")),
};
constexpr RetiredEntry k46[] = {any(A::move(55))};
// One old code splits into a value for 528 and, for some codes, one for 529. "1 3" is a single
// literal with a space in it, not two actions. G, Q and V have no entry, so a 47 with one of them
// matches nothing.
constexpr RetiredEntry k47[] = {
    equals("A", A::set(528, "A")),
    equals("B", A::set(528, "A")),
    equals("C", A::set(528, "P"), A::set(529, "1 3")),
    equals("D", A::set(528, "P"), A::set(529, "1 2")),
    equals("E", A::set(528, "P")),
    equals("F", A::set(528, "W")),
    equals("H", A::set(528, "I")),
    equals("I", A::set(528, "I")),
    equals("J", A::set(528, "I"), A::set(529, "1 2")),
    equals("K", A::set(528, "I"), A::set(529, "1 3")),
    equals("L", A::set(528, "P"), A::set(529, "4")),
    equals("M", A::set(528, "W"), A::set(529, "1 2")),
    equals("N", A::set(528, "W"), A::set(529, "1 3")),
    equals("O", A::set(528, "P"), A::set(529, "4")),
    equals("P", A::set(528, "P")),
    equals("R", A::set(528, "A"), A::set(529, "4")),
    equals("S", A::set(528, "P"), A::set(529, "5")),
    equals("T", A::set(528, "W"), A::set(529, "5")),
    equals("U", A::set(528, "A"), A::set(529, "1 2")),
    equals("W", A::set(528, "W")),
    equals("X", A::set(528, "W"), A::set(529, "4")),
    equals("Y", A::set(528, "A"), A::set(529, "1 3")),
    equals("Z", A::set(528, "A"), A::set(529, "4")),
};
constexpr RetiredEntry k63[] = {equals("A", A::set(63, "2"))};
// Both entries are held to message type "J"; in another type, or with the type unknown, neither
// applies.
constexpr RetiredEntry k71[] = {equals("0", A::set(626, "1")).in({"J"}),
                                equals("3", A::set(71, "0"), A::set(626, "2")).in({"J"})};
constexpr RetiredEntry k76[] = {any(A::in_group("parties", kExecBroker))};
constexpr RetiredEntry k92[] = {any(A::in_group("parties", kBrokerOfCredit))};
constexpr RetiredEntry k109[] = {any(A::in_group("parties", kClientId))};
constexpr RetiredEntry k111[] = {any(A::move(1138))};
constexpr RetiredEntry k119[] = {any(A::move(737)).inside("allocgrp")};
constexpr RetiredEntry k120[] = {any(A::move(736)).inside("allocgrp")};
constexpr RetiredEntry k150[] = {equals("1", A::set(150, "F")), equals("2", A::set(150, "F"))};
// The six listed names give 447 the value "C". The closing any entry takes the rest with "E", and
// would swallow those six if it stood first.
constexpr RetiredEntry k166[] = {
    equals("CED", A::in_group("parties", kDepository)), equals("DTC", A::in_group("parties", kDepository)),
    equals("EUR", A::in_group("parties", kDepository)), equals("FED", A::in_group("parties", kDepository)),
    equals("PNY", A::in_group("parties", kDepository)), equals("PTC", A::in_group("parties", kDepository)),
    any(A::in_group("parties", kSettlementLocation)),
};
constexpr RetiredEntry k167[] = {equals("UST", A::set(167, "TNOTE")), equals("USTB", A::set(167, "TBILL"))};
constexpr RetiredEntry k198[] = {any(A::move(1369)).in({"r"})};
constexpr RetiredEntry k204[] = {equals("0", A::set(528, "A")), equals("1", A::set(528, "P"))};
// The year and month come from 200 and the day from 205, both named as source tags because the
// result in 541 needs more than the retired field's own value.
constexpr RetiredEntry k205[] = {any(A::compose(541, {0, 200}, {1, 205}))};
constexpr RetiredEntry k210[] = {any(A::move(1082))};
constexpr RetiredEntry k219[] = {
    equals("1", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "INTERPOLATED")),
    equals("2", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "5Y")),
    equals("3", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "5Y-OLD")),
    equals("4", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "10Y")),
    equals("5", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "10Y-OLD")),
    equals("6", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "30Y")),
    equals("7", A::set(220, "USD"), A::set(221, "Treasury"), A::set(222, "30Y-OLD")),
    equals("8", A::set(220, "USD"), A::set(221, "LIBOR"), A::set(222, "3M")),
    equals("9", A::set(220, "USD"), A::set(221, "LIBOR"), A::set(222, "6M")),
};
// "1" stays "1" in 788 and every other value becomes "2", which holds only while the any entry
// comes second.
constexpr RetiredEntry k226[] = {equals("1", A::set(788, "1")), any(A::set(788, "2"))};
constexpr RetiredEntry k227[] = {any(A::move(44))};
constexpr RetiredEntry k239[] = {any(A::move(310))};
constexpr RetiredEntry k240[] = {any(A::move(696))};
constexpr RetiredEntry k310[] = {equals("UST", A::set(310, "TNOTE")), equals("USTB", A::set(310, "TBILL"))};
constexpr RetiredEntry k314[] = {any(A::compose(542, {0, 313}, {1, 314}))};
constexpr RetiredEntry k370[] = {any(A::in_group("hops", kHop))};
constexpr RetiredEntry k439[] = {any(A::in_group("parties", kClearingFirm))};
constexpr RetiredEntry k440[] = {any(A::in_group("parties", kClearingAccountSub))};
constexpr RetiredEntry k465[] = {equals("6", A::set(854, "1")), equals("1", A::set(854, "0")),
                                 equals("5", A::set(854, "0")), equals("8", A::set(854, "0"))};
constexpr RetiredEntry k540[] = {any(A::move(159))};
constexpr RetiredEntry k575[] = {equals("Y", A::set(1093, "1"))};
constexpr RetiredEntry k609[] = {equals("UST", A::set(609, "TNOTE")), equals("USTB", A::set(609, "TBILL"))};
// The target depends on the message type, and a type in neither list matches nothing. The first
// list fills all seven places of msgtype_list; an eighth type would index past the array, which
// constant evaluation rejects at compile time.
constexpr RetiredEntry k687[] = {any(A::move(685)).in({"R", "AJ", "AG", "S", "AI", "AB", "8"}),
                                 any(A::move(1418)).in({"AE", "AR"})};
constexpr RetiredEntry k852[] = {equals("Y", A::set(1390, "1")), equals("N", A::set(1390, "0"))};

// Compares each row with the one before it. Since equal tags fail as well as descending ones, a
// single loop proves both the order and that no tag occurs twice.
constexpr bool sorted_and_distinct(const std::array<RetiredDefinition, kRetiredCount>& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i - 1].tag >= table[i].tag) return false;
  }
  return true;
}

}  // namespace

// A new tag needs its row in ascending position and kRetiredCount raised with it. Too many rows do
// not compile, and too few leave trailing rows with tag 0, which the order check below refuses.
constexpr std::array<RetiredDefinition, kRetiredCount> kTable = {{
    {18, k18},   {20, k20},   {37, k37},   {40, k40},   {46, k46},   {47, k47},   {63, k63},   {71, k71},
    {76, k76},   {92, k92},   {109, k109}, {111, k111}, {119, k119}, {120, k120}, {150, k150}, {166, k166},
    {167, k167}, {198, k198}, {204, k204}, {205, k205}, {210, k210}, {219, k219}, {226, k226}, {227, k227},
    {239, k239}, {240, k240}, {310, k310}, {314, k314}, {370, k370}, {439, k439}, {440, k440}, {465, k465},
    {540, k540}, {575, k575}, {609, k609}, {687, k687}, {852, k852},
}};
// find_retired halves its way through the table, so a row out of order could hide tags that are
// present.
static_assert(sorted_and_distinct(kTable));

// Holds the same rows at the same positions as kTable, so an index found in one is good for the
// other.
const std::array<RetiredDefinition, kRetiredCount> RETIRED_FIX_DEFINITIONS = kTable;

// For 204 the probes at 32 (540), 24 (239), 20 (210) and 19 (205) are too high, while 16 (167) and
// 18 (204) move the base, which ends at 18. A tag below 18 leaves the base at 0 and fails the last
// comparison. More than 64 rows would need a larger first step.
const RetiredDefinition* find_retired(std::int32_t tag) {
  // Six halving steps over positions 0..63, past-the-end steps never taken,
  // then one comparison.
  std::size_t base = 0;
  for (std::size_t step = 32; step > 0; step /= 2) {
    const std::size_t probe = base + step;
    // From base 32 the probes 48 and 40 lie past the 37 rows and are passed over, yet step 4 still
    // reaches the last row, 36. The index falls back to 0 so that it stays within the table.
    const bool forward = probe < kRetiredCount && kTable[probe < kRetiredCount ? probe : 0].tag <= tag;
    base += forward ? step : 0;
  }
  // The search reads kTable, but the pointer goes into the exported array, so callers can compare
  // it with the address of a row there.
  return kTable[base].tag == tag ? &RETIRED_FIX_DEFINITIONS[base] : nullptr;
}

bool entry_applies(std::optional<std::string_view> msgtype, const RetiredEntry& entry, const Scalar& value,
                   std::optional<std::string_view> group) {
  const auto types = entry.msgtypes();
  if (!types.empty()) {
    // An entry limited to certain message types needs a known type; a missing one counts as no
    // match, not as a wildcard.
    if (!msgtype) return false;
    bool listed = false;
    for (std::string_view type : types) listed = listed || type == *msgtype;
    if (!listed) return false;
  }
  if (!entry.group.empty() && (!group || *group != entry.group)) return false;
  // Returns before the value is looked at, so an any entry also takes booleans and values without
  // text.
  if (entry.match == RetiredMatch::Any) return true;
  if (value.kind() == ScalarKind::Boolean) return false;
  // Comparing text lets the integer 1 and the string "1" satisfy the same entry.
  const auto text = entry::scalar_text(value);
  if (!text) return false;
  if (entry.match == RetiredMatch::Equals) return *text == entry.text;
  return text->find(entry.text) != std::string::npos;
}

// Tries the sources in order of precedence and returns at the first that has rules; an empty set
// counts as none and falls through to the built-in table. The tag serves only that last lookup.
FieldRules rules_for_field(const FixRegistry& registry, const tessmar::Field& field, bool builtin, std::int32_t tag) {
  FieldRules out;
  if (const auto slot = registry.stored_position(field)) {
    // A slot beyond the vector, a null pointer and an empty set all mean that the stored field has
    // no cached rules. It then skips the metadata branch, which belongs to fields the registry
    // does not store.
    if (*slot < registry.slot_replacements.size() && registry.slot_replacements[*slot] != nullptr &&
        !registry.slot_replacements[*slot]->empty()) {
      out.kind = FieldRules::Kind::Shared;
      // Borrowed from the registry, so the result must not be used once the registry has dropped
      // these rules.
      out.compiled = registry.slot_replacements[*slot].get();
      return out;
    }
  } else if (field.metadata().get_by_key("FIX:replacements")) {
    auto compiled = std::make_shared<const FieldRules::Compiled>(replacements::field_replacements(field));
    if (!compiled->empty()) {
      out.kind = FieldRules::Kind::Owned;
      // The raw pointer is taken before the move, which leaves the local pointer null. It points
      // at the heap vector, not into the result, so it stays valid when a FieldRules is copied or
      // moved with its owner.
      out.compiled = compiled.get();
      out.owned = std::move(compiled);
      return out;
    }
  }
  // With builtin off, a field without rules of its own comes back as Kind::None with a size of 0.
  if (builtin) {
    if (const RetiredDefinition* found = find_retired(tag)) {
      out.kind = FieldRules::Kind::Retired;
      out.retired = found;
    }
  }
  return out;
}

}  // namespace tessmar::fix::retired
